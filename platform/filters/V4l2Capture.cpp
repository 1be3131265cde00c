// The capture filter of V4L2 cameras (CLSID_V4L2Capture), which the system device
// enumerator lists among the video input devices; binding the moniker opens the device
// node its DevicePath names. Its one pin, "Capture" (PIN_CATEGORY_CAPTURE), delivers the
// camera's frames through memory-mapped streaming buffers. The capabilities are the
// device's pixel formats that have a media type here (YUYV, UYVY, NV12, YU12, BGR24 as
// top-down RGB24, MJPEG, H.264) at each of its discrete frame sizes (or, for a stepwise
// range, its largest size and the common sizes inside the range), with its frame interval
// range; the first is the default, at its shortest interval.
//
// The device is opened and its buffers mapped when the filter pauses; capture starts when
// it runs and stops while it is paused again. A frame is stamped from the driver's
// monotonic time stamp, translated into stream time (for a driver without monotonic
// stamps, the time it was dequeued), and never before the previous frame's stop.
//
// Threads and locks: as TLiveStream. The capabilities are made by Load (filter lock,
// stopped) and read under the filter lock or by the stream thread.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "LiveSource.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "dshow/Errors.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::TLiveSource;

constexpr int kBufferCount = 4;
constexpr int kWaitMs = 50;
constexpr REFERENCE_TIME kDefaultInterval = 333333;

// A pixel format of V4L2 and its media type here.
struct TPixelFormat {
  __u32 fourcc;
  const GUID* subtype;
  DWORD compression;  // biCompression
  WORD bitCount;
  bool compressed;  // frames of varying size
};

const TPixelFormat kPixelFormats[] = {
    {V4L2_PIX_FMT_YUYV, &MEDIASUBTYPE_YUY2, MAKEFOURCC('Y', 'U', 'Y', '2'), 16, false},
    {V4L2_PIX_FMT_UYVY, &MEDIASUBTYPE_UYVY, MAKEFOURCC('U', 'Y', 'V', 'Y'), 16, false},
    {V4L2_PIX_FMT_NV12, &MEDIASUBTYPE_NV12, MAKEFOURCC('N', 'V', '1', '2'), 12, false},
    {V4L2_PIX_FMT_YUV420, &MEDIASUBTYPE_I420, MAKEFOURCC('I', '4', '2', '0'), 12, false},
    {V4L2_PIX_FMT_BGR24, &MEDIASUBTYPE_RGB24, BI_RGB, 24, false},
    {V4L2_PIX_FMT_MJPEG, &MEDIASUBTYPE_MJPG, MAKEFOURCC('M', 'J', 'P', 'G'), 24, true},
    {V4L2_PIX_FMT_H264, &MEDIASUBTYPE_H264, MAKEFOURCC('H', '2', '6', '4'), 24, true},
};

const TPixelFormat* FindPixelFormat(__u32 fourcc) {
  for (const TPixelFormat& p : kPixelFormats)
    if (p.fourcc == fourcc) return &p;
  return nullptr;
}

const TPixelFormat* FindSubtype(const GUID& subtype) {
  for (const TPixelFormat& p : kPixelFormats)
    if (*p.subtype == subtype) return &p;
  return nullptr;
}

// One capability: a pixel format at a frame size, with the intervals the device offers.
struct TCameraMode {
  const TPixelFormat* pixel;
  LONG width, height;
  REFERENCE_TIME minInterval, maxInterval;
  std::vector<REFERENCE_TIME> intervals;  // the discrete ones, shortest first; empty for a range
};

struct TCameraFormat {
  const TPixelFormat* pixel = nullptr;
  LONG width = 0, height = 0;
  REFERENCE_TIME interval = kDefaultInterval;
};

int Xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

REFERENCE_TIME IntervalOf(const v4l2_fract& f) {
  if (f.denominator == 0) return kDefaultInterval;
  return static_cast<REFERENCE_TIME>(10000000ULL * f.numerator / f.denominator);
}

DWORD ImageSize(const TCameraFormat& f) {
  const auto pixels = static_cast<DWORD>(f.width) * static_cast<DWORD>(f.height);
  // A compressed frame is bounded by the raw 4:2:2 picture.
  if (f.pixel->compressed) return std::max<DWORD>(pixels * 2, 65536);
  if (f.pixel->bitCount == 24) return static_cast<DWORD>(((f.width * 3 + 3) & ~3) * f.height);
  return pixels * f.pixel->bitCount / 8;
}

bool MakeType(const TCameraFormat& f, AM_MEDIA_TYPE* mt) {
  *mt = AM_MEDIA_TYPE{};
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return false;
  *vih = VIDEOINFOHEADER{};
  BITMAPINFOHEADER& h = vih->bmiHeader;
  h.biSize = sizeof(BITMAPINFOHEADER);
  h.biWidth = f.width;
  // V4L2's RGB is top-down.
  h.biHeight = f.pixel->compression == BI_RGB ? -f.height : f.height;
  h.biPlanes = 1;
  h.biBitCount = f.pixel->bitCount;
  h.biCompression = f.pixel->compression;
  h.biSizeImage = ImageSize(f);
  vih->AvgTimePerFrame = f.interval;
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = *f.pixel->subtype;
  mt->bFixedSizeSamples = f.pixel->compressed ? FALSE : TRUE;
  mt->bTemporalCompression = f.pixel->fourcc == V4L2_PIX_FMT_H264 ? TRUE : FALSE;
  mt->lSampleSize = f.pixel->compressed ? 0 : h.biSizeImage;
  mt->formattype = FORMAT_VideoInfo;
  mt->cbFormat = sizeof(VIDEOINFOHEADER);
  mt->pbFormat = reinterpret_cast<BYTE*>(vih);
  return true;
}

// The frame intervals of one format and size.
void ProbeIntervals(int fd, TCameraMode* mode) {
  v4l2_frmivalenum e{};
  e.pixel_format = mode->pixel->fourcc;
  e.width = static_cast<__u32>(mode->width);
  e.height = static_cast<__u32>(mode->height);
  for (e.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) == 0; ++e.index) {
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      mode->intervals.push_back(IntervalOf(e.discrete));
      continue;
    }
    mode->minInterval = IntervalOf(e.stepwise.min);
    mode->maxInterval = IntervalOf(e.stepwise.max);
    return;
  }
  if (mode->intervals.empty()) {
    // No list: the driver's current interval is the only one known.
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const REFERENCE_TIME current =
        Xioctl(fd, VIDIOC_G_PARM, &parm) == 0 ? IntervalOf(parm.parm.capture.timeperframe) : kDefaultInterval;
    mode->intervals.push_back(current);
  }
  std::sort(mode->intervals.begin(), mode->intervals.end());
  mode->minInterval = mode->intervals.front();
  mode->maxInterval = mode->intervals.back();
}

std::vector<TCameraMode> ProbeModes(int fd) {
  std::vector<TCameraMode> modes;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; Xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    const TPixelFormat* pixel = FindPixelFormat(desc.pixelformat);
    if (!pixel) continue;
    std::vector<std::pair<LONG, LONG>> sizes;
    v4l2_frmsizeenum s{};
    s.pixel_format = desc.pixelformat;
    for (s.index = 0; Xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &s) == 0; ++s.index) {
      if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(s.discrete.width, s.discrete.height);
        continue;
      }
      const v4l2_frmsize_stepwise& w = s.stepwise;
      sizes.emplace_back(w.max_width, w.max_height);
      constexpr std::pair<LONG, LONG> kCommon[] = {{1920, 1080}, {1280, 720}, {640, 480}, {320, 240}};
      for (const auto& [cx, cy] : kCommon)
        if (cx < LONG(w.max_width) && cy < LONG(w.max_height) && cx >= LONG(w.min_width) && cy >= LONG(w.min_height) &&
            (cx - LONG(w.min_width)) % LONG(std::max<__u32>(w.step_width, 1)) == 0 &&
            (cy - LONG(w.min_height)) % LONG(std::max<__u32>(w.step_height, 1)) == 0)
          sizes.emplace_back(cx, cy);
      break;
    }
    for (const auto& [cx, cy] : sizes) {
      if (cx <= 0 || cy <= 0 || cx > 16384 || cy > 16384) continue;
      // A bitmap's RGB lines are whole 32-bit words; V4L2's are packed.
      if (pixel->compression == BI_RGB && (cx * 3) % 4 != 0) continue;
      TCameraMode mode{pixel, cx, cy, kDefaultInterval, kDefaultInterval, {}};
      ProbeIntervals(fd, &mode);
      modes.push_back(std::move(mode));
    }
  }
  return modes;
}

int OpenNode(const std::string& path) { return open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

bool IsStreamingCamera(int fd) {
  v4l2_capability cap{};
  if (Xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return false;
  const __u32 caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

REFERENCE_TIME MonotonicNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<REFERENCE_TIME>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

class TV4l2Stream final : public kinetra::TLiveStream {
 public:
  TV4l2Stream(HRESULT* hr, TLiveSource* source) : TLiveStream("V4L2 capture stream", hr, source, u"Capture") {}
  ~TV4l2Stream() override { CloseDevice(); }

  // Filter lock held, stopped: the device and its modes; the first becomes current.
  HRESULT Open(const std::string& path) {
    const int fd = OpenNode(path);
    if (fd < 0) return VFW_E_NO_CAPTURE_HARDWARE;
    std::vector<TCameraMode> modes;
    if (IsStreamingCamera(fd)) modes = ProbeModes(fd);
    close(fd);
    if (modes.empty()) return VFW_E_NO_CAPTURE_HARDWARE;
    FPath = path;
    FModes = std::move(modes);
    const TCameraMode& first = FModes.front();
    AM_MEDIA_TYPE type;
    if (!MakeType({first.pixel, first.width, first.height, first.minInterval}, &type)) return E_OUTOFMEMORY;
    SetCurrentFormat(type);
    FreeMediaType(&type);
    return S_OK;
  }

 protected:
  int CapabilityCount() override { return static_cast<int>(FModes.size()); }
  int CapabilitySize() override { return sizeof(VIDEO_STREAM_CONFIG_CAPS); }

  HRESULT GetCapability(int index, AM_MEDIA_TYPE* mt, BYTE* caps) override {
    const TCameraMode& m = FModes[static_cast<size_t>(index)];
    const TCameraFormat f{m.pixel, m.width, m.height, m.minInterval};
    if (!MakeType(f, mt)) return E_OUTOFMEMORY;
    if (!caps) return S_OK;
    const LONGLONG bits = ImageSize(f) * 8LL;
    const VIDEO_STREAM_CONFIG_CAPS c = kinetra::FixedSizeVideoCaps(
        {m.width, m.height}, m.minInterval, m.maxInterval, bits * 10000000 / m.maxInterval,
        bits * 10000000 / m.minInterval);
    std::memcpy(caps, &c, sizeof c);
    return S_OK;
  }

  // A type of one of the modes; its interval (0: the shortest) is moved to the nearest
  // the device offers.
  HRESULT ParseFormat(const AM_MEDIA_TYPE* requested, AM_MEDIA_TYPE* canonical) override {
    TCameraFormat f;
    if (!Parse(requested, &f)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (canonical && !MakeType(f, canonical)) return E_OUTOFMEMORY;
    return S_OK;
  }

  void FormatChanged(const AM_MEDIA_TYPE& format) override { Parse(&format, &FFormat); }

  void BufferNeeds(LONG* buffers, LONG* bytes) override {
    *buffers = 4;
    *bytes = static_cast<LONG>(ImageSize(FFormat));
  }

  HRESULT OnThreadCreate() override {
    if (FPath.empty() || !FFormat.pixel) return VFW_E_NO_CAPTURE_HARDWARE;
    FFd = OpenNode(FPath);
    if (FFd < 0) return VFW_E_NO_CAPTURE_HARDWARE;
    const HRESULT hr = StartDevice();
    if (FAILED(hr)) CloseDevice();
    FNextStart = 0;
    FFailure = S_OK;
    return hr;
  }

  HRESULT OnThreadDestroy() override {
    CloseDevice();
    return S_OK;
  }

  // Capture stops while paused: the frames of the pause are not delivered.
  void WaitingForRun() override {
    if (!FStreaming) return;
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Xioctl(FFd, VIDIOC_STREAMOFF, &type);  // dequeues every buffer
    FStreaming = false;
    FReady = -1;
    for (int i = 0; i < int(FBuffers.size()); ++i)
      if (!Queue(i)) FFailure = E_FAIL;
  }

  HRESULT WaitForSample() override {
    if (FAILED(FFailure)) return S_OK;
    if (!FStreaming) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (Xioctl(FFd, VIDIOC_STREAMON, &type) < 0) {
        FFailure = E_FAIL;
        return S_OK;
      }
      FStreaming = true;
    }
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, kWaitMs) <= 0) return S_FALSE;
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(FFd, VIDIOC_DQBUF, &b) < 0) {
      if (errno == EAGAIN) return S_FALSE;
      FFailure = E_FAIL;  // the camera went away
      return S_OK;
    }
    if ((b.flags & V4L2_BUF_FLAG_ERROR) || b.index >= FBuffers.size()) {
      if (b.index < FBuffers.size() && !Queue(int(b.index))) FFailure = E_FAIL;
      return S_FALSE;
    }
    FReady = int(b.index);
    FReadyBytes = std::min<size_t>(b.bytesused, FBuffers[b.index].size);
    FReadyKey = !FFormat.pixel->compressed || FFormat.pixel->fourcc == V4L2_PIX_FMT_MJPEG ||
                (b.flags & V4L2_BUF_FLAG_KEYFRAME);
    const REFERENCE_TIME streamNow = FLiveSource->CurrentStreamTime();
    REFERENCE_TIME age = 0;
    if ((b.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) == V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC) {
      const REFERENCE_TIME stamp = static_cast<REFERENCE_TIME>(b.timestamp.tv_sec) * 10000000 + b.timestamp.tv_usec * 10;
      age = std::max<REFERENCE_TIME>(0, MonotonicNow() - stamp);
    }
    FReadyStart = std::max(FNextStart, streamNow - age);
    return S_OK;
  }

  HRESULT FillSampleData(IMediaSample* sample) override {
    if (FAILED(FFailure)) return FFailure;
    if (FReady < 0) return E_UNEXPECTED;
    const int index = FReady;
    FReady = -1;
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    const bool raw = !FFormat.pixel->compressed;
    if (SUCCEEDED(hr) && (static_cast<size_t>(sample->GetSize()) < FReadyBytes ||
                          (raw && FReadyBytes < ImageSize(FFormat))))
      hr = E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
      std::memcpy(data, FBuffers[size_t(index)].data, FReadyBytes);
      REFERENCE_TIME start = FReadyStart;
      REFERENCE_TIME stop = start + FFormat.interval;
      FNextStart = stop;
      sample->SetTime(&start, &stop);
      sample->SetActualDataLength(static_cast<LONG>(raw ? ImageSize(FFormat) : FReadyBytes));
      sample->SetSyncPoint(FReadyKey ? TRUE : FALSE);
    }
    if (!Queue(index)) return E_FAIL;
    return hr;
  }

 private:
  struct TMapped {
    void* data = MAP_FAILED;
    size_t size = 0;
  };

  bool Parse(const AM_MEDIA_TYPE* mt, TCameraFormat* out) const {
    if (!mt || mt->majortype != MEDIATYPE_Video || mt->formattype != FORMAT_VideoInfo ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER) || !mt->pbFormat)
      return false;
    const TPixelFormat* pixel = FindSubtype(mt->subtype);
    if (!pixel) return false;
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt->pbFormat, sizeof vih);
    const BITMAPINFOHEADER& h = vih.bmiHeader;
    if (h.biCompression != pixel->compression || (pixel->compression == BI_RGB && h.biHeight > 0)) return false;
    const LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const auto mode = std::find_if(FModes.begin(), FModes.end(), [&](const TCameraMode& m) {
      return m.pixel == pixel && m.width == h.biWidth && m.height == height;
    });
    if (mode == FModes.end()) return false;
    REFERENCE_TIME interval = vih.AvgTimePerFrame == 0 ? mode->minInterval : vih.AvgTimePerFrame;
    if (interval < mode->minInterval || interval > mode->maxInterval) return false;
    if (!mode->intervals.empty())
      interval = *std::min_element(mode->intervals.begin(), mode->intervals.end(),
                                   [&](REFERENCE_TIME a, REFERENCE_TIME b) {
                                     return std::abs(a - interval) < std::abs(b - interval);
                                   });
    *out = TCameraFormat{pixel, mode->width, mode->height, interval};
    return true;
  }

  bool Queue(int index) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = static_cast<__u32>(index);
    return Xioctl(FFd, VIDIOC_QBUF, &b) == 0;
  }

  // The format, the rate and the mapped buffers, all queued.
  HRESULT StartDevice() {
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.pixelformat = FFormat.pixel->fourcc;
    fmt.fmt.pix.width = static_cast<__u32>(FFormat.width);
    fmt.fmt.pix.height = static_cast<__u32>(FFormat.height);
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (Xioctl(FFd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != FFormat.pixel->fourcc ||
        LONG(fmt.fmt.pix.width) != FFormat.width || LONG(fmt.fmt.pix.height) != FFormat.height)
      return VFW_E_TYPE_NOT_ACCEPTED;
    // A driver padding its lines cannot be copied as a packed picture.
    const LONG line = FFormat.pixel->bitCount == 12 ? FFormat.width : FFormat.width * FFormat.pixel->bitCount / 8;
    if (!FFormat.pixel->compressed && fmt.fmt.pix.bytesperline != 0 && LONG(fmt.fmt.pix.bytesperline) != line)
      return VFW_E_TYPE_NOT_ACCEPTED;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = {static_cast<__u32>(FFormat.interval), 10000000};
    Xioctl(FFd, VIDIOC_S_PARM, &parm);  // not every driver sets its rate
    v4l2_requestbuffers req{};
    req.count = kBufferCount;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (Xioctl(FFd, VIDIOC_REQBUFS, &req) < 0 || req.count == 0) return E_FAIL;
    for (__u32 i = 0; i < req.count; ++i) {
      v4l2_buffer b{};
      b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      b.memory = V4L2_MEMORY_MMAP;
      b.index = i;
      if (Xioctl(FFd, VIDIOC_QUERYBUF, &b) < 0) return E_FAIL;
      TMapped m;
      m.data = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, b.m.offset);
      if (m.data == MAP_FAILED) return E_OUTOFMEMORY;
      m.size = b.length;
      FBuffers.push_back(m);
      if (!Queue(int(i))) return E_FAIL;
    }
    return S_OK;
  }

  void CloseDevice() {
    if (FFd < 0) return;
    if (FStreaming) {
      int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Xioctl(FFd, VIDIOC_STREAMOFF, &type);
    }
    for (const TMapped& m : FBuffers) munmap(m.data, m.size);
    FBuffers.clear();
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    Xioctl(FFd, VIDIOC_REQBUFS, &req);
    close(FFd);
    FFd = -1;
    FStreaming = false;
    FReady = -1;
  }

  // Filter lock, stopped (Open).
  std::string FPath;
  std::vector<TCameraMode> FModes;
  TCameraFormat FFormat;  // the current format, as the base's notes say
  // Stream thread.
  int FFd = -1;
  bool FStreaming = false;
  std::vector<TMapped> FBuffers;
  int FReady = -1;  // the dequeued buffer WaitForSample found
  size_t FReadyBytes = 0;
  bool FReadyKey = true;
  REFERENCE_TIME FReadyStart = 0;
  REFERENCE_TIME FNextStart = 0;
  HRESULT FFailure = S_OK;
};

class TV4l2CaptureFilter final : public kinetra::TLiveDeviceSource {
 public:
  TV4l2CaptureFilter(TBCClassFactory* factory, IUnknown* controller)
      : TLiveDeviceSource(factory->FName, controller, CLSID_V4L2Capture) {
    HRESULT hr = S_OK;
    FStream = new TV4l2Stream(&hr, this);  // joins the source, which frees it
  }

 protected:
  HRESULT OpenDevice(const std::string& path) override { return FStream->Open(path); }

 private:
  TV4l2Stream* FStream;
};

const REGPINTYPES kVideoType = {&MEDIATYPE_Video, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Capture"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kVideoType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TV4l2CaptureFilter>, "V4L2 Video Capture", CLSID_V4L2Capture,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1, kPins);

}  // namespace
