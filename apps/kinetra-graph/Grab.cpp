#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>

#include "GraphTool.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "com/ComObject.h"
#include "dshow/Qedit.h"
#include "win32/Handle.h"
#include "win32/Synch.h"

namespace kinetra::graphtool {

namespace {

// Keeps the bytes of the wanted sample (counted from 0) and signals that it came.
// BufferCB runs on the streaming thread; the main thread reads after the event.
class FrameCatcher final : public ComObject<ISampleGrabberCB> {
 public:
  explicit FrameCatcher(long wanted) : wanted_(wanted), caught_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {}

  HRESULT SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
  HRESULT BufferCB(double, BYTE* buffer, LONG length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (seen_++ == wanted_ && buffer && length > 0) {
      frame_.assign(buffer, buffer + length);
      SetEvent(caught_);
    }
    return S_OK;
  }

  HANDLE Caught() const { return caught_; }
  long Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<BYTE> Frame() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frame_;
  }

 private:
  ~FrameCatcher() override { CloseHandle(caught_); }

  const long wanted_;
  const HANDLE caught_;
  std::mutex mutex_;
  long seen_ = 0;
  std::vector<BYTE> frame_;
};

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION dir) {
  for (const ComPtr<IPin>& pin : PinsOf(filter))
    if (DirectionOf(pin.Get()) == dir) return pin;
  throw ToolError("'" + FilterName(filter) + "' has no " + (dir == PINDIR_INPUT ? "input" : "output") + " pin");
}

// Connects an output of the source to the grabber's input through whatever decodes it
// into one of the RGB types the grabber asks for.
void ConnectToGrabber(IGraphBuilder* graph, IBaseFilter* source, ISampleGrabber* grabber, IPin* input) {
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
  Check(last, "cannot decode the file's video into RGB");
}

void Put16(std::ostream& out, unsigned value) {
  out.put(char(value & 0xFF)).put(char((value >> 8) & 0xFF));
}
void Put32(std::ostream& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// A BMP file: file header, BITMAPINFOHEADER and the rows from the bottom up, each padded
// to four bytes (as the DIB rows the sample carries).
void WriteBitmap(const std::string& path, const BITMAPINFOHEADER& header, const std::vector<BYTE>& frame) {
  const LONG width = header.biWidth;
  const LONG height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
  const unsigned bits = header.biBitCount;
  const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
  if (width <= 0 || height <= 0 || (bits != 24 && bits != 32)) throw ToolError("the grabbed frame is not RGB");
  if (frame.size() < stride * size_t(height)) throw ToolError("the grabbed frame is shorter than its picture");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError("cannot create '" + path + "'");
  const uint32_t imageSize = uint32_t(stride * size_t(height));
  const uint32_t offset = 14 + 40;
  out.put('B').put('M');
  Put32(out, offset + imageSize);
  Put32(out, 0);
  Put32(out, offset);
  Put32(out, 40);
  Put32(out, uint32_t(width));
  Put32(out, uint32_t(height));
  Put16(out, 1);
  Put16(out, bits);
  Put32(out, BI_RGB);
  Put32(out, imageSize);
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);
  for (LONG row = 0; row < height; ++row) {
    // A top-down source (negative height) is written from its last row.
    const LONG source = header.biHeight < 0 ? height - 1 - row : row;
    out.write(reinterpret_cast<const char*>(frame.data() + size_t(source) * stride), std::streamsize(stride));
  }
  if (!out.flush()) throw ToolError("cannot write '" + path + "'");
}

BITMAPINFOHEADER PictureOf(const AM_MEDIA_TYPE& mt) {
  if ((mt.formattype == FORMAT_VideoInfo) && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
    return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  if ((mt.formattype == FORMAT_VideoInfo2) && mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
    return reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  throw ToolError("the sample grabber's connection has no picture format");
}

}  // namespace

int Grab(const std::string& file, long frame, const std::string& bitmap) {
  if (frame < 0) throw ToolError("the frame number must be 0 or more");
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
  ConnectToGrabber(graph.Get(), source.Get(), grabber.Get(), FirstPin(grabberFilter.Get(), PINDIR_INPUT).Get());
  Check(graph->ConnectDirect(FirstPin(grabberFilter.Get(), PINDIR_OUTPUT).Get(),
                             FirstPin(null.Get(), PINDIR_INPUT).Get(), nullptr),
        "cannot connect the null renderer");

  AM_MEDIA_TYPE connected{};
  Check(grabber->GetConnectedMediaType(&connected), "the sample grabber is not connected");
  BITMAPINFOHEADER picture{};
  try {
    picture = PictureOf(connected);
  } catch (...) {
    FreeMediaType(&connected);
    throw;
  }
  FreeMediaType(&connected);

  ComPtr<FrameCatcher> catcher = MakeComObject<FrameCatcher>(frame);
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
  while (failure.empty() && WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    while (failure.empty() && events->GetEvent(&code, &param1, &param2, 0) == S_OK) {
      if (code == EC_COMPLETE && WaitForSingleObject(catcher->Caught(), 0) != WAIT_OBJECT_0)
        failure = "frame " + std::to_string(frame) + " is beyond the end: the video has " +
                  std::to_string(catcher->Seen()) + " frames";
      else if (code == EC_ERRORABORT || code == EC_ERRORABORTEX || code == EC_USERABORT)
        failure = "playback failed: " + ErrorText(HRESULT(param1));
      events->FreeEventParams(code, param1, param2);
    }
    if (WaitForSingleObject(catcher->Caught(), 0) == WAIT_OBJECT_0) break;
  }
  control->Stop();
  grabber->SetCallback(nullptr, 1);
  if (!failure.empty()) throw ToolError(failure);
  WriteBitmap(bitmap, picture, catcher->Frame());
  std::cout << "frame " << frame << ": " << picture.biWidth << "x" << std::abs(picture.biHeight) << ", "
            << picture.biBitCount << " bits -> " << bitmap << "\n";
  return 0;
}

}  // namespace kinetra::graphtool
