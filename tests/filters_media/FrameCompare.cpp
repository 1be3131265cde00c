/*
 * Plays a file through a filter graph into a test sink and measures how near the frames come to
 * reference pictures. DecodeFile connects source, splitter and sink, runs without a clock and
 * gathers frames, events and the connected format. The table of OutputLayouts links each media
 * subtype to the tool's pixel format and its byte layout. DecodeFile uses it to crop padded 4:2:0
 * frames, and PictureDb to read the pixels, so a new output format must be entered there first.
 */
#include "FrameCompare.h"

#include <cmath>
#include <cstdlib>
#include <set>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "MediaUtil.h"
#include "TestSink.h"
#include "dshow/Control.h"
#include "dshow/Evcode.h"

namespace media_test {
namespace {

// A pixel's channels as 8-bit values.
int Channels(const BYTE* p, const OutputLayout& layout, int out[4]) {
  // Compares addresses, not GUID values, so a layout must point at the same global constants as
  // the table does.
  if (layout.subtype == &MEDIASUBTYPE_RGB555 || layout.subtype == &MEDIASUBTYPE_RGB565) {
    const int v = p[0] | p[1] << 8;
    const bool six = layout.subtype == &MEDIASUBTYPE_RGB565;
    // The low bits stay zero after the shift: pure red in RGB565, 0xF800, gives 31 << 3 = 248, not
    // 255. Frame and reference go through the same conversion, so this adds no difference.
    out[0] = (v & 31) << 3;
    out[1] = six ? ((v >> 5) & 63) << 2 : ((v >> 5) & 31) << 3;
    out[2] = six ? ((v >> 11) & 31) << 3 : ((v >> 10) & 31) << 3;
    return 3;
  }
  // The other layouts count each byte as a channel, so the fourth byte of RGB32 takes part in the
  // comparison.
  for (int i = 0; i < layout.bytesPerPixel; ++i) out[i] = p[i];
  return layout.bytesPerPixel;
}

// The picture of a frame in a 4:2:0 layout whose header is larger than the picture
// (stride biWidth, biHeight rows, the picture width x height in the top-left corner, as
// rcSource says) with its planes unpadded, as the tool writes it.
std::vector<BYTE> Unpadded420(const std::vector<BYTE>& frame, const BITMAPINFOHEADER& header, int width, int height,
                              const OutputLayout& layout) {
  const bool interleaved = layout.subtype == &MEDIASUBTYPE_NV12 || layout.subtype == &MEDIASUBTYPE_P010;
  const size_t bpp = size_t(layout.bytesPerPixel), stride = size_t(header.biWidth) * bpp;
  const size_t rows = size_t(std::abs(header.biHeight));
  struct Plane {
    size_t offset, stride, row, rows;
  };
  // In I420 with a 336x256 header and a 320x240 picture, the luma stride is 336, the second plane
  // starts at 86,016 and the third at 107,520. The copied rows add up to 115,200 bytes.
  std::vector<Plane> planes = {{0, stride, size_t(width) * bpp, size_t(height)}};
  if (interleaved) {
    // Both chroma values alternate in one plane, so a row is as long as a luma row and only the
    // number of rows is halved.
    planes.push_back({stride * rows, stride, size_t(width) * bpp, size_t(height) / 2});
  } else {
    planes.push_back({stride * rows, stride / 2, size_t(width) / 2 * bpp, size_t(height) / 2});
    planes.push_back({stride * rows + stride * rows / 4, stride / 2, size_t(width) / 2 * bpp, size_t(height) / 2});
  }
  std::vector<BYTE> picture;
  for (const Plane& p : planes)
    for (size_t y = 0; y < p.rows; ++y) {
      const size_t at = p.offset + y * p.stride;
      // A frame too short for its header yields an empty picture, which PictureDb then scores 0
      // because the size is wrong.
      if (at + p.row > frame.size()) return {};
      picture.insert(picture.end(), frame.begin() + ptrdiff_t(at), frame.begin() + ptrdiff_t(at + p.row));
    }
  return picture;
}

}  // namespace

// The vector is built once and not changed afterwards, so DecodeFile can keep a pointer to an
// entry.
const std::vector<OutputLayout>& OutputLayouts() {
  static const std::vector<OutputLayout> layouts = {
      {&MEDIASUBTYPE_RGB32, "RGB32", "bgra", 4, true},      {&MEDIASUBTYPE_RGB24, "RGB24", "bgr24", 3, true},
      {&MEDIASUBTYPE_RGB555, "RGB555", "rgb555le", 2, true}, {&MEDIASUBTYPE_RGB565, "RGB565", "rgb565le", 2, true},
      {&MEDIASUBTYPE_YUY2, "YUY2", "yuyv422", 2, false},     {&MEDIASUBTYPE_I420, "I420", "yuv420p", 1, false, true},
      {&MEDIASUBTYPE_NV12, "NV12", "nv12", 1, false, true},      {&MEDIASUBTYPE_P010, "P010", "p010le", 2, false, true},
  };
  return layouts;
}

// 4:2:0 chroma adds half the luma size: 320x240 takes 115,200 bytes in NV12 and 230,400 in P010,
// which has two bytes a value.
size_t PictureBytes(const OutputLayout& layout, int width, int height) {
  const size_t luma = size_t(width) * size_t(height) * size_t(layout.bytesPerPixel);
  return layout.chroma420 ? luma + luma / 2 : luma;
}

bool RunTool(const std::string& args) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Each failed step returns what was gathered so far, so a caller checks built before it trusts the
// other fields.
Decoded DecodeFile(const std::string& path, REFGUID subtype) {
  Decoded d;
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.AsOut())))
    return d;
  ComPtr<IBaseFilter> source;
  ComPtr<IBaseFilter> splitter = Create(CLSID_Splitter);
  if (FAILED(graph->AddSourceFilter(Utf8ToUtf16(path).c_str(), u"Source", &source)) || !splitter ||
      FAILED(graph->AddFilter(splitter.Get(), u"Splitter")))
    return d;
  // ConnectDirect adds no filters of its own, so the source feeds this splitter and no other. The
  // sink is joined with Connect below, which may insert a decoder.
  d.built = graph->ConnectDirect(PinsOf(source.Get(), PINDIR_OUTPUT).at(0).Get(),
                                 PinsOf(splitter.Get(), PINDIR_INPUT).at(0).Get(), nullptr);
  if (FAILED(d.built)) return d;
  auto* sink = new TTestSink(subtype != MEDIASUBTYPE_PCM, subtype, true);
  ComPtr<IBaseFilter> sinkFilter;
  // The query takes the reference that keeps the sink alive; the raw pointer is valid only as long
  // as sinkFilter or the graph holds it.
  sink->NonDelegatingQueryInterface(IID_IBaseFilter, sinkFilter.AsOut());
  graph->AddFilter(sinkFilter.Get(), u"Sink");
  ComPtr<IMediaFilter> timing;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  if (FAILED(Query(graph.Get(), std::addressof(timing))) || FAILED(Query(graph.Get(), std::addressof(control))) ||
      FAILED(Query(graph.Get(), std::addressof(events))))
    return d;
  // Without a reference clock samples are not held back until their times, so the run goes as fast
  // as decoding allows.
  timing->SetSyncSource(nullptr);
  // Taken before the connection, so it shows what the splitter offers. The fields needed are
  // copied out before the type's format block is freed.
  AM_MEDIA_TYPE announced = FirstType(PinsOf(splitter.Get(), PINDIR_OUTPUT).at(0).Get());
  d.announced = announced.subtype;
  d.announcedFormatSize = announced.cbFormat;
  if (announced.formattype == FORMAT_VideoInfo && announced.cbFormat >= sizeof(VIDEOINFOHEADER))
    d.announcedHeader = reinterpret_cast<const VIDEOINFOHEADER*>(announced.pbFormat)->bmiHeader;
  FreeMediaTypeContents(announced);
  d.built = graph->Connect(PinsOf(splitter.Get(), PINDIR_OUTPUT).at(0).Get(),
                           PinsOf(sinkFilter.Get(), PINDIR_INPUT).at(0).Get());
  if (FAILED(d.built)) return d;
  if (FAILED(control->Run())) return d;
  d.ended = sink->WaitForEnd(120);
  // The first completion event: EC_COMPLETE, or the error that ended the run.
  LONG code = 0;
  LONG_PTR param1 = 0, param2 = 0;
  // Other events are passed over until a completion code arrives or 10 seconds go by without an
  // event. Parameters are freed for each event, wanted or not.
  while (!d.completion && events->GetEvent(&code, &param1, &param2, 10000) == S_OK) {
    if (code == EC_COMPLETE || code == EC_ERRORABORT) {
      d.completion = code;
      d.completionParam = param1;
    }
    events->FreeEventParams(code, param1, param2);
  }
  d.frames = sink->EverySample();
  std::set<const BYTE*> buffers;
  for (const SampleRecord& r : sink->Samples()) {
    // Counting distinct data pointers shows how many different buffers delivered the samples.
    buffers.insert(r.data);
    d.readOnly = r.readOnly;
  }
  d.buffers = buffers.size();
  const AM_MEDIA_TYPE connected = sink->ConnectedType();
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
  bool rgb = false;
  const OutputLayout* connectedLayout = nullptr;
  for (const OutputLayout& l : OutputLayouts())
    if (*l.subtype == connected.subtype) {
      rgb = l.rgb;
      connectedLayout = &l;
    }
  // A positive biHeight means bottom-up rows for RGB only; YUV pictures are top-down whatever the
  // sign.
  d.bottomUp = rgb && vih && vih->bmiHeader.biHeight > 0;
  if (vih && connectedLayout && connectedLayout->chroma420) {
    d.connectedHeader = vih->bmiHeader;
    const RECT visible = GetSourceRectFromMediaType(connected);
    d.visibleWidth = visible.right - visible.left;
    d.visibleHeight = visible.bottom - visible.top;
    // Frames whose header matches the visible rectangle are already in the tool's form and stay as
    // they are.
    if (d.visibleWidth != vih->bmiHeader.biWidth || d.visibleHeight != std::abs(vih->bmiHeader.biHeight))
      for (std::vector<BYTE>& frame : d.frames)
        frame = Unpadded420(frame, vih->bmiHeader, d.visibleWidth, d.visibleHeight, *connectedLayout);
  }
  control->Stop();
  return d;
}

// Returns the peak signal-to-noise ratio in decibels, higher being closer. The reference has
// unpadded rows from the top down. A wrong frame size gives 0 and an exact match 1000, since the
// formula would divide by zero there.
double PictureDb(const std::vector<BYTE>& frame, const BYTE* reference, int width, int height,
                 const OutputLayout& layout, bool bottomUp) {
  if (layout.chroma420) {
    // All planes as rows of single bytes.
    const OutputLayout bytes{layout.subtype, layout.name, layout.toolFormat, 1, false};
    // A 320x240 NV12 picture becomes 360 rows of 320 bytes, a P010 one 360 rows of 640. The new
    // layout leaves chroma420 unset, which stops the recursion after one step.
    return PictureDb(frame, reference, width * layout.bytesPerPixel, height * 3 / 2, bytes, false);
  }
  const size_t row = size_t(width) * size_t(layout.bytesPerPixel);
  // RGB rows in the frame are padded to a multiple of four bytes: 321 pixels of RGB24 take 963
  // bytes and a stride of 964.
  const size_t stride = layout.rgb ? (row + 3) & ~size_t(3) : row;
  if (frame.size() != stride * size_t(height)) return 0;
  double squares = 0;
  size_t count = 0;
  for (int y = 0; y < height; ++y) {
    // For a bottom-up frame the top row of the picture is the last one in memory.
    const BYTE* got = frame.data() + size_t(bottomUp ? height - 1 - y : y) * stride;
    const BYTE* want = reference + size_t(y) * row;
    for (int x = 0; x < width; ++x) {
      int a[4], b[4];
      const int n = Channels(got + size_t(x) * size_t(layout.bytesPerPixel), layout, a);
      Channels(want + size_t(x) * size_t(layout.bytesPerPixel), layout, b);
      for (int i = 0; i < n; ++i) squares += double(a[i] - b[i]) * double(a[i] - b[i]);
      count += size_t(n);
    }
  }
  if (squares == 0) return 1000;
  // The mean is taken over channels, not pixels: if each is off by 5, the mean square is 25 and
  // the result about 34 dB.
  return 10 * std::log10(255.0 * 255.0 * double(count) / squares);
}

}  // namespace media_test
