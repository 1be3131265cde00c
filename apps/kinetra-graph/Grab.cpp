#include <QImage>
#include <QString>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "GraphTool.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "com/ComObject.h"
#include "com/Variant.h"
#include "dshow/Qedit.h"
#include "win32/Handle.h"
#include "win32/Synch.h"

namespace kinetra::graphtool {

namespace {

// Keeps the bytes of the wanted frame and signals that it came: the frame with the wanted
// number (from 0), or the one shown at the wanted time, which is known when the next frame
// starts later (or the stream ends). BufferCB runs on the streaming thread; the main thread
// reads after the event or after the end of the stream.
class FrameCatcher final : public ComObject<ISampleGrabberCB> {
 public:
  explicit FrameCatcher(const GrabWhich& which)
      : which_(which), caught_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

  HRESULT SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
  HRESULT BufferCB(double time, BYTE* buffer, LONG length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const long long index = seen_++;
    if (done_ || !buffer || length <= 0) return S_OK;
    if (which_.frame) {
      if (index == *which_.frame) Catch(buffer, length);
      return S_OK;
    }
    // Half a millisecond of slack: sample times are exact, the user's decimal time need not be.
    const double wanted = double(*which_.time) / 1e7 + 0.0005;
    if (time <= wanted) {
      frame_.assign(buffer, buffer + length);
    } else if (frame_.empty()) {
      Catch(buffer, length);  // the time lies before the first frame
    } else {
      done_ = true;
      SetEvent(caught_);
    }
    return S_OK;
  }

  HANDLE Caught() const { return caught_; }
  long long Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // The caught frame; when none was caught and keptWillDo, the last frame kept by time.
  bool Take(std::vector<BYTE>* frame, bool keptWillDo) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_ && (!keptWillDo || which_.frame || frame_.empty())) return false;
    *frame = std::move(frame_);
    return true;
  }

 private:
  ~FrameCatcher() override { CloseHandle(caught_); }

  // With mutex_ held.
  void Catch(const BYTE* buffer, LONG length) {
    frame_.assign(buffer, buffer + length);
    done_ = true;
    SetEvent(caught_);
  }

  const GrabWhich which_;
  const HANDLE caught_;
  std::mutex mutex_;
  long long seen_ = 0;
  bool done_ = false;
  std::vector<BYTE> frame_;
};

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  for (const ComPtr<IPin>& pin : PinsOf(filter))
    if (DirectionOf(pin.Get()) == dir) return pin;
  throw ToolError("'" + FilterName(filter) + "' has no " + (dir == PINDIR_INPUT ? "input" : "output") + " pin");
}

// Whether the media detector finds a video stream in the file (true when it cannot tell).
bool HasVideoStream(const std::string& file) {
  ComPtr<IMediaDet> detector;
  if (FAILED(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&detector)))) return true;
  BSTR name = SysAllocString(AbsolutePath(file).c_str());
  const HRESULT opened = detector->put_Filename(name);
  SysFreeString(name);
  LONG streams = 0;
  if (FAILED(opened) || FAILED(detector->get_OutputStreams(&streams))) return true;
  for (LONG i = 0; i < streams; ++i) {
    GUID major = GUID_NULL;
    if (SUCCEEDED(detector->put_CurrentStream(i)) && SUCCEEDED(detector->get_StreamType(&major)) &&
        major == MEDIATYPE_Video)
      return true;
  }
  return false;
}

// Connects an output of the source to the grabber's input through whatever decodes it
// into one of the RGB types the grabber asks for.
void ConnectToGrabber(IGraphBuilder* graph, const std::string& file, IBaseFilter* source, ISampleGrabber* grabber,
                      IPin* input) {
  HRESULT last = VFW_E_CANNOT_CONNECT;
  for (const GUID* subtype : {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32}) {
    AM_MEDIA_TYPE wanted{};
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = *subtype;
    Check(grabber->SetMediaType(&wanted), "the sample grabber refuses RGB video");
    for (const ComPtr<IPin>& out : PinsOf(source)) {
      if (DirectionOf(out.Get()) != PINDIR_OUTPUT) continue;
      last = graph->Connect(out.Get(), input);
      if (SUCCEEDED(last)) return;
    }
  }
  if (FAILED(last) && !HasVideoStream(file)) throw ToolError("'" + file + "' has no video stream");
  Check(last, "cannot decode the file's video into RGB");
}

void Put16(std::ostream& out, unsigned value) {
  out.put(char(value & 0xFF)).put(char((value >> 8) & 0xFF));
}
void Put32(std::ostream& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// The grabbed picture: the rows of the sample as the DIB header describes them, bottom-up
// for a positive height, each padded to four bytes.
struct Picture {
  LONG width = 0, height = 0;
  unsigned bits = 0;
  size_t stride = 0;
  bool topDown = false;
  const BYTE* bits0 = nullptr;

  Picture(const BITMAPINFOHEADER& header, const std::vector<BYTE>& frame)
      : width(header.biWidth),
        height(header.biHeight < 0 ? -header.biHeight : header.biHeight),
        bits(header.biBitCount),
        stride((size_t(width) * bits + 31) / 32 * 4),
        topDown(header.biHeight < 0),
        bits0(frame.data()) {
    if (width <= 0 || height <= 0 || (bits != 24 && bits != 32)) throw ToolError("the grabbed frame is not RGB");
    if (frame.size() < stride * size_t(height)) throw ToolError("the grabbed frame is shorter than its picture");
  }
  // Row y counted from the top.
  const BYTE* Row(LONG y) const { return bits0 + size_t(topDown ? y : height - 1 - y) * stride; }
};

// A BMP file: file header, BITMAPINFOHEADER and the rows from the bottom up.
void WriteBitmap(const std::string& path, const Picture& picture) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot create '" + path + "'");
  const uint32_t imageSize = uint32_t(picture.stride * size_t(picture.height));
  const uint32_t offset = 14 + 40;
  out.put('B').put('M');
  Put32(out, offset + imageSize);
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, uint32_t(picture.width));
  Put32(out, uint32_t(picture.height));
  Put16(out, 1);
  Put16(out, picture.bits);
  Put32(out, BI_RGB);
  Put32(out, imageSize);
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (LONG row = picture.height - 1; row >= 0; --row)
    out.write(reinterpret_cast<const char*>(picture.Row(row)), std::streamsize(picture.stride));
  if (!out.flush()) throw ToolError("cannot write '" + path + "'");
}

// A PNG file with 8-bit RGB samples, written by Qt's image writer.
void WritePng(const std::string& path, const Picture& picture) {
  QImage image(int(picture.width), int(picture.height), QImage::Format_RGB888);
  for (LONG y = 0; y < picture.height; ++y) {
    const BYTE* from = picture.Row(y);
    uchar* to = image.scanLine(int(y));
    const size_t step = picture.bits / 8;
    for (LONG x = 0; x < picture.width; ++x, from += step, to += 3) {
      to[0] = from[2];  // DIB pixels are blue, green, red
      to[1] = from[1];
      to[2] = from[0];
    }
  }
  if (!image.save(QString::fromStdString(path), "PNG")) throw ToolError("cannot write '" + path + "'");
}

bool EndsWithPng(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

BITMAPINFOHEADER PictureOf(const AM_MEDIA_TYPE& mt) {
  if ((mt.formattype == FORMAT_VideoInfo) && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if ((mt.formattype == FORMAT_VideoInfo2) && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  throw ToolError("the sample grabber's connection has no picture format");
}

// "frame 10", "the frame at 1.500 s".
std::string Which(const GrabWhich& which) {
  char text[64];
  if (which.frame)
    std::snprintf(text, sizeof text, "frame %lld", *which.frame);
  else
    std::snprintf(text, sizeof text, "the frame at %.3f s", double(*which.time) / 1e7);
  return text;
}

}  // namespace

int Grab(const std::string& file, const GrabWhich& which, const std::string& output) {
  CheckInputFile(file);
  ComPtr<IGraphBuilder> graph = NewGraph();
  ComPtr<IBaseFilter> source;
  Check(graph->AddSourceFilter(AbsolutePath(file).c_str(), u"Source", &source), "cannot open '" + file + "'");
  ComPtr<IBaseFilter> grabberFilter, null;
  Check(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter)),
        "cannot create the sample grabber");
  Check(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&null)),
        "cannot create the null renderer");
  ComPtr<ISampleGrabber> grabber;
  Check(Query(grabberFilter.Get(), std::addressof(grabber)), "the sample grabber has no ISampleGrabber");
  Check(graph->AddFilter(grabberFilter.Get(), u"Sample Grabber"), "cannot add the sample grabber");
  Check(graph->AddFilter(null.Get(), u"Null Renderer"), "cannot add the null renderer");
  ConnectToGrabber(graph.Get(), file, source.Get(), grabber.Get(), FirstPin(grabberFilter.Get(), PINDIR_INPUT).Get());
  Check(graph->ConnectDirect(FirstPin(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                             FirstPin(null.Get(), PINDIR_INPUT).Get(), nullptr),
        "cannot connect the null renderer");

  AM_MEDIA_TYPE connected{};
  Check(grabber->GetConnectedMediaType(&connected), "the sample grabber is not connected");
  BITMAPINFOHEADER header{};
  try {
    header = PictureOf(connected);
  } catch (...) {
    FreeMediaType(&connected);
    throw;
  }
  FreeMediaType(&connected);

  ComPtr<FrameCatcher> catcher = MakeComObject<FrameCatcher>(which);
  Check(grabber->SetBufferSamples(FALSE), "cannot configure the sample grabber");
  Check(grabber->SetOneShot(FALSE), "cannot configure the sample grabber");
  Check(grabber->SetCallback(catcher.Get(), 1), "cannot set the sample grabber's callback");
  ComPtr<IMediaFilter> mediaFilter;
  Check(Query(graph.Get(), std::addressof(mediaFilter)), "the graph has no IMediaFilter");
  Check(mediaFilter->SetSyncSource(nullptr), "cannot run the graph without a clock");
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  Check(Query(graph.Get(), std::addressof(control)), "the graph has no IMediaControl");
  Check(Query(graph.Get(), std::addressof(events)), "the graph has no IMediaEventEx");
  OAEVENT handle = 0;
  Check(events->GetEventHandle(&handle), "the graph has no event handle");

  Check(control->Run(), "cannot run the graph");
  const HANDLE waits[2] = {catcher->Caught(), reinterpret_cast<HANDLE>(handle)};
  std::string failure;
  bool ended = false;
  while (!ended && failure.empty() && WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (failure.empty() && events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      if (code == EC_COMPLETE)
        ended = true;
      else if (code == EC_ERRORABORT || code == EC_ERRORABORTEX || code == EC_USERABORT)
        failure = "playback failed: " + ErrorText(HRESULT(param1));
      events->FreeEventParams(code, param1, param2);
    }
  }
  LONGLONG duration = 0;
  ComPtr<IMediaSeeking> seeking;
  if (SUCCEEDED(Query(graph.Get(), std::addressof(seeking)))) seeking->GetDuration(&duration);
  control->Stop();
  grabber->SetCallback(nullptr, 1);
  if (!failure.empty()) throw ToolError(failure);
  std::vector<BYTE> frame;
  // By time, the last frame is shown up to the end of the stream.
  if (!catcher->Take(&frame, which.time && *which.time < duration)) {
    throw ToolError(Which(which) + " is beyond the end: the video has " + std::to_string(catcher->Seen()) +
                    " frames");
  }
  const Picture picture(header, frame);
  const bool png = EndsWithPng(output);
  if (png)
    WritePng(output, picture);
  else
    WriteBitmap(output, picture);
  std::printf("%s: %dx%d, %u bits -> %s (%s)\n", Which(which).c_str(), picture.width, picture.height, picture.bits,
              output.c_str(), png ? "PNG" : "BMP");
  return 0;
}

}  // namespace kinetra::graphtool
