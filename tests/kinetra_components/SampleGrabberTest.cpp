// TSampleGrabber in real graphs: OnBuffer once per frame of an ffmpeg-made clip (against
// ffprobe's frame count) on the streaming thread and never two at once, GetBitmap of the
// paused frame against ffmpeg's decode, bottom-up and top-down pictures of the test
// camera, buffers longer and shorter than the picture, bitmap-compatible types from short
// and damaged format blocks, and exceptions of OnBuffer kept off the streaming thread.
#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Clips.h"
#include "Kinetra/DSUtil/FilterList.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "TestComponents.h"
#include "dshow/Errors.h"
#include "dshow/MediaTypes.h"
#include "dshow/Uuids.h"
#include "vcl/Forms.h"
#include "win32/Unicode.h"

namespace components_test {
namespace {

class SampleGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graph = std::make_unique<TFilterGraph>(nullptr);
    grabber = std::make_unique<TSampleGrabber>(nullptr);
    grabber->SetName("Grabber");
    renderer = std::make_unique<TTestContributor>(nullptr);
    renderer->SetName("Null");
    renderer->Class = CLSID_NullRenderer;
    grabber->SetFilterGraph(graph.get());
    renderer->SetFilterGraph(graph.get());
  }
  void TearDown() override {
    if (graph->GetActive()) graph->Stop();
    graph->SetActive(false);
  }

  // Without a clock the graph runs as fast as the filters go.
  void RemoveClock() {
    ComPtr<IMediaFilter> filter;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaFilter, filter.AsOut()), S_OK);
    ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
  }

  // The clip's source into the grabber (through the splitter and decoder intelligent
  // connect adds) and the grabber into the null renderer.
  void BuildClipGraph(const std::string& clip) {
    ASSERT_FALSE(clip.empty());
    graph->SetActive(true);
    ComPtr<IGraphBuilder> builder;
    ASSERT_EQ(graph->QueryInterface(IID_IGraphBuilder, builder.AsOut()), S_OK);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(builder->AddSourceFilter(kinetra::Utf8ToUtf16(clip).c_str(), u"Clip", &source), S_OK);
    const TPinList pins(grabber->GetFilter().Get());
    ASSERT_TRUE(SUCCEEDED(builder->Connect(TPinList(source.Get()).First().Get(), pins.GetPin(0).Get())));
    ASSERT_TRUE(
        SUCCEEDED(builder->Connect(pins.GetPin(1).Get(), TPinList(renderer->GetFilter().Get()).First().Get())));
  }

  // The test camera, delivering `subtype` pictures of width x height (negative: top-down),
  // through the grabber into the null renderer.
  void BuildCameraGraph(TTestContributor& camera, const GUID& subtype, LONG width, LONG height) {
    camera.SetName("Camera");
    camera.Class = CLSID_KinetraTestCamera;
    camera.SetFilterGraph(graph.get());
    grabber->GetMediaType()->SetSubType(subtype);
    graph->SetActive(true);
    ComPtr<IPin> output = TPinList(camera.GetFilter().Get()).First();
    ComPtr<IAMStreamConfig> config = output.As<IAMStreamConfig>();
    ASSERT_TRUE(config);
    AM_MEDIA_TYPE* format = nullptr;
    ASSERT_EQ(config->GetFormat(&format), S_OK);
    format->subtype = subtype;
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(format->pbFormat);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    const bool yuv = subtype == MEDIASUBTYPE_YUY2;
    vih->bmiHeader.biBitCount = subtype == MEDIASUBTYPE_RGB32 ? 32 : yuv ? 16 : 24;
    vih->bmiHeader.biCompression = yuv ? 0x32595559 /* 'YUY2' */ : BI_RGB;
    vih->bmiHeader.biSizeImage = 0;
    const HRESULT set = config->SetFormat(format);
    DeleteMediaType(format);
    ASSERT_EQ(set, S_OK);
    ComPtr<IGraphBuilder> builder;
    ASSERT_EQ(graph->QueryInterface(IID_IGraphBuilder, builder.AsOut()), S_OK);
    const TPinList pins(grabber->GetFilter().Get());
    ASSERT_EQ(builder->Connect(output.Get(), pins.GetPin(0).Get()), S_OK);
    ASSERT_EQ(builder->Connect(pins.GetPin(1).Get(), TPinList(renderer->GetFilter().Get()).First().Get()), S_OK);
  }

  std::unique_ptr<TFilterGraph> graph;
  std::unique_ptr<TSampleGrabber> grabber;
  std::unique_ptr<TTestContributor> renderer;
};

// Counts OnBuffer calls for a waiting thread.
class TFrameCounter {
 public:
  void Add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool WaitFor(int count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Peak signal-to-noise ratio of two pictures of packed bytes, in decibels.
double Psnr(const std::vector<uint8_t>& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(static_cast<uint8_t>(b[i]));
    sum += d * d;
  }
  return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The bitmap's pixels (24 bits) as packed BGR bytes, top row first.
std::vector<uint8_t> PackedRows(TBitmap& bitmap) {
  std::vector<uint8_t> out;
  for (int y = 0; y < bitmap.GetHeight(); ++y)
    out.insert(out.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.GetWidth() * 3);
  return out;
}

TEST_F(SampleGrabberTest, OnBufferSeesEveryFrameOnceOnTheStreamingThread) {
  const std::string clip = ClipPath(Clip::Odd);
  ASSERT_FALSE(clip.empty());
  const long long expected = ProbeFrameCount(clip);
  ASSERT_GT(expected, 0);
  std::atomic<int> calls{0}, inside{0}, overlaps{0}, onUiThread{0}, wrongLength{0};
  QThread* const ui = QThread::currentThread();
  grabber->SetOnBuffer([&](TObject* sender, double, void* buffer, LONG length) {
    if (inside.fetch_add(1) != 0) ++overlaps;
    if (sender != grabber.get() || !buffer) ++wrongLength;
    // 147 pixels of 3 bytes in rows of 444 bytes, 83 rows.
    if (length != 444 * 83) ++wrongLength;
    if (QThread::currentThread() == ui) ++onUiThread;
    ++calls;
    --inside;
  });
  bool complete = false;
  graph->OnGraphComplete = [&](TObject*, HRESULT, IBaseFilter*) { complete = true; };
  BuildClipGraph(clip);
  RemoveClock();
  ASSERT_TRUE(graph->Play());
  ASSERT_TRUE(PumpUntil([&] { return complete; }, 20000));
  graph->Stop();
  EXPECT_EQ(calls.load(), expected);
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(onUiThread.load(), 0);
  EXPECT_EQ(wrongLength.load(), 0);
  // Deactivated, the grabber has no filter and calls nothing.
  graph->SetActive(false);
  EXPECT_FALSE(grabber->GetFilter());
  TBitmap bitmap;
  EXPECT_FALSE(grabber->GetBitmap(&bitmap));
}

TEST_F(SampleGrabberTest, CallsFromSeveralThreadsNeverOverlap) {
  std::atomic<int> inside{0}, overlaps{0};
  int calls = 0;  // guarded by the component's lock alone
  grabber->SetOnBuffer([&](TObject*, double, void*, LONG) {
    if (inside.fetch_add(1) != 0) ++overlaps;
    ++calls;
    std::this_thread::yield();
    --inside;
  });
  BYTE byte = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) EXPECT_EQ(grabber->BufferCB(i * 0.04, &byte, 1), S_OK);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(calls, 2000);
}

TEST_F(SampleGrabberTest, GetBitmapWhilePausedEqualsFfmpegsFrame) {
  const std::string clip = ClipPath(Clip::Odd);
  ASSERT_FALSE(clip.empty());
  BuildClipGraph(clip);
  TBitmap bitmap;
  EXPECT_FALSE(grabber->GetBitmap(&bitmap));  // no sample yet
  graph->Pause();
  ASSERT_TRUE(PumpUntil([&] { return graph->GetState() == gsPaused; }));
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, seeking.AsOut()), S_OK);
  for (const double seconds : {1.2, 0.4}) {
    SCOPED_TRACE(seconds);
    LONGLONG at = std::llround(seconds * 1e7);
    ASSERT_TRUE(SUCCEEDED(seeking->SetPositions(&at, AM_SEEKING_AbsolutePositioning, nullptr, 0)));
    OAFilterState state = State_Stopped;
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph->QueryInterface(IID_IMediaControl, control.AsOut()), S_OK);
    ASSERT_EQ(control->GetState(5000, &state), S_OK);
    ASSERT_TRUE(grabber->GetBitmap(&bitmap));
    ASSERT_EQ(bitmap.GetWidth(), 147);
    ASSERT_EQ(bitmap.GetHeight(), 83);
    ASSERT_EQ(bitmap.GetPixelFormat(), pf24bit);
    const std::vector<uint8_t> shown = PackedRows(bitmap);
    const std::string decoded = DecodedFrameBgr(clip, seconds);
    ASSERT_EQ(decoded.size(), shown.size());
    const double psnr = Psnr(shown, decoded);
    EXPECT_GE(psnr, 35.0) << psnr;
    // And it is that frame, not a neighbour.
    EXPECT_GT(psnr, Psnr(shown, DecodedFrameBgr(clip, seconds - 0.04)) + 3);
    EXPECT_GT(psnr, Psnr(shown, DecodedFrameBgr(clip, seconds + 0.04)) + 3);
  }
}

// The test pattern's moving square lies in the lower quarter: a row there differs from the
// top row once the square has left the white bar, a row of the upper half never does.
void ExpectUprightPattern(TBitmap& bitmap) {
  const int h = bitmap.GetHeight();
  const size_t row = static_cast<size_t>(bitmap.BytesPerRow());
  EXPECT_EQ(std::memcmp(bitmap.ScanLine(0), bitmap.ScanLine(h / 2), row), 0);
  EXPECT_NE(std::memcmp(bitmap.ScanLine(0), bitmap.ScanLine(h * 3 / 4 + 2), row), 0);
  // The first bar is white.
  EXPECT_EQ(bitmap.ScanLine(0)[0], 255);
  EXPECT_EQ(bitmap.ScanLine(h - 1)[2], 255);
}

TEST_F(SampleGrabberTest, GetBitmapKeepsBottomUpAndTopDownPicturesUpright) {
  struct Case {
    const GUID* subtype;
    LONG height;
    TPixelFormat format;
  };
  for (const Case c : {Case{&MEDIASUBTYPE_RGB24, 90, pf24bit}, Case{&MEDIASUBTYPE_RGB24, -90, pf24bit},
                       Case{&MEDIASUBTYPE_RGB32, -90, pf32bit}}) {
    SCOPED_TRACE(testing::Message() << "height " << c.height << (c.format == pf24bit ? " RGB24" : " RGB32"));
    TTestContributor camera(nullptr);
    TFrameCounter frames;
    grabber->SetOnBuffer([&](TObject*, double, void*, LONG) { frames.Add(); });
    BuildCameraGraph(camera, *c.subtype, 161, c.height);
    ASSERT_TRUE(graph->Play());
    ASSERT_TRUE(frames.WaitFor(12));
    TBitmap bitmap;
    ASSERT_TRUE(grabber->GetBitmap(&bitmap));
    EXPECT_EQ(bitmap.GetWidth(), 161);
    EXPECT_EQ(bitmap.GetHeight(), 90);
    EXPECT_EQ(bitmap.GetPixelFormat(), c.format);
    ExpectUprightPattern(bitmap);
    graph->Stop();
    graph->SetActive(false);
    camera.SetFilterGraph(nullptr);
  }
}

TEST_F(SampleGrabberTest, GivenBuffersCopyAtMostThePicture) {
  TTestContributor camera(nullptr);
  BuildCameraGraph(camera, MEDIASUBTYPE_RGB24, 161, -90);
  const size_t image = 484 * 90;  // 161 pixels of 3 bytes in rows of 484 bytes
  auto bits = [](TBitmap& bitmap) {
    BITMAP bm{};
    GetObject(bitmap.GetHandle(), sizeof bm, &bm);
    return static_cast<const uint8_t*>(bm.bmBits);
  };
  std::vector<uint8_t> longer(image + 4096, 0xAB);
  TBitmap bitmap;
  ASSERT_TRUE(grabber->GetBitmap(&bitmap, longer.data(), static_cast<LONG>(longer.size())));
  EXPECT_EQ(bitmap.GetHeight(), 90);
  EXPECT_EQ(std::vector<uint8_t>(bits(bitmap), bits(bitmap) + image), std::vector<uint8_t>(image, 0xAB));
  ASSERT_TRUE(grabber->GetBitmap(&bitmap, longer.data(), 100));
  EXPECT_EQ(bits(bitmap)[99], 0xAB);
  EXPECT_EQ(std::vector<uint8_t>(bits(bitmap) + 100, bits(bitmap) + image), std::vector<uint8_t>(image - 100, 0));
  // Length 0 changes nothing; no bitmap is refused.
  const HBITMAP held = bitmap.GetHandle();
  EXPECT_FALSE(grabber->GetBitmap(&bitmap, longer.data(), 0));
  EXPECT_EQ(bitmap.GetHandle(), held);
  EXPECT_FALSE(grabber->GetBitmap(nullptr, longer.data(), 100));
  // Connected as YUY2 the picture is no bitmap.
  graph->SetActive(false);
  camera.SetFilterGraph(nullptr);
  TTestContributor yuvCamera(nullptr);
  BuildCameraGraph(yuvCamera, MEDIASUBTYPE_YUY2, 160, 90);
  EXPECT_FALSE(grabber->GetBitmap(&bitmap, longer.data(), 100));
  EXPECT_EQ(bitmap.GetHandle(), held);
  graph->SetActive(false);
  yuvCamera.SetFilterGraph(nullptr);
}

// An output pin that offers whatever type it is given: enough to connect the grabber's
// input with a format no filter of the system would produce.
class TOfferingPin final : public IPin {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
      *ppv = static_cast<IPin*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Disconnect() override { return S_OK; }
  HRESULT ConnectedTo(IPin** pin) override {
    *pin = nullptr;
    return VFW_E_NOT_CONNECTED;
  }
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT QueryDirection(PIN_DIRECTION* dir) override {
    *dir = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT QueryAccept(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
};

TEST_F(SampleGrabberTest, ConnectedHeadersAreCheckedAgainstThePictureTheyDescribe) {
  // Any video type is accepted.
  grabber->GetMediaType()->SetSubType(GUID_NULL);
  grabber->GetMediaType()->SetFormatType(GUID_NULL);
  graph->SetActive(true);
  const ComPtr<IPin> input = TPinList(grabber->GetFilter().Get()).GetPin(0);
  struct Case {
    const char* what;
    GUID formatType;
    size_t blockSize;
    size_t headerOffset;
    BITMAPINFOHEADER header;
    bool converts;
    int rowBytes;
  };
  const auto header = [](LONG width, LONG height, WORD bits, DWORD sizeImage) {
    return BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, height, 1, bits, BI_RGB, sizeImage, 0, 0, 0, 0};
  };
  const Case cases[] = {
      {"an image size far beyond the picture", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER),
       offsetof(VIDEOINFOHEADER, bmiHeader), header(33, -7, 24, 1u << 20), true, 100},
      {"a second header of a top-down picture", FORMAT_VideoInfo2, sizeof(VIDEOINFOHEADER2),
       offsetof(VIDEOINFOHEADER2, bmiHeader), header(5, -3, 32, 0), true, 20},
      {"a colour table behind the header", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) + 1024,
       offsetof(VIDEOINFOHEADER, bmiHeader), header(8, 8, 8, 0), false, 0},
      {"masks the block does not hold", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER),
       offsetof(VIDEOINFOHEADER, bmiHeader),
       BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 8, 8, 1, 16, BI_BITFIELDS, 0, 0, 0, 0, 0}, false, 0},
      {"a block one byte short", FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER) - 1, offsetof(VIDEOINFOHEADER, bmiHeader),
       header(8, 8, 24, 0), false, 0},
  };
  std::vector<uint8_t> buffer(size_t{1} << 20, 0xCD);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A heap block of exactly the given size, so that reading beyond it would be caught.
    std::unique_ptr<BYTE[]> block(new BYTE[c.blockSize]());
    std::memcpy(block.get() + c.headerOffset, &c.header,
                std::min(sizeof c.header, c.blockSize - c.headerOffset));
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = c.formatType;
    type.cbFormat = static_cast<ULONG>(c.blockSize);
    type.pbFormat = block.get();
    TOfferingPin pin;
    ASSERT_EQ(input->ReceiveConnection(&pin, &type), S_OK);
    TBitmap bitmap;
    EXPECT_EQ(grabber->GetBitmap(&bitmap, buffer.data(), static_cast<LONG>(buffer.size())), c.converts);
    if (c.converts) {
      const LONG rows = -c.header.biHeight;
      EXPECT_EQ(bitmap.GetWidth(), c.header.biWidth);
      EXPECT_EQ(bitmap.GetHeight(), rows);
      EXPECT_EQ(bitmap.BytesPerRow(), c.rowBytes);
      for (int y = 0; y < rows; ++y) EXPECT_EQ(bitmap.ScanLine(y)[c.rowBytes - 1], 0xCD) << y;
    }
    EXPECT_FALSE(grabber->GetBitmap(&bitmap));  // no sample has passed
    input->Disconnect();
  }
}

TEST_F(SampleGrabberTest, BitmapCompatibleTypes) {
  auto subtypeFor = [&](const AM_MEDIA_TYPE* source, DWORD depth) {
    grabber->SetBMPCompatible(source, depth);
    return grabber->GetMediaType()->GetSubType();
  };
  EXPECT_EQ(subtypeFor(nullptr, 12), MEDIASUBTYPE_RGB555);
  EXPECT_EQ(subtypeFor(nullptr, 32), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(subtypeFor(nullptr, 0), MEDIASUBTYPE_RGB24);
  EXPECT_EQ(subtypeFor(nullptr, 40), MEDIASUBTYPE_RGB32);
  EXPECT_EQ(subtypeFor(nullptr, 1), MEDIASUBTYPE_RGB1);
  EXPECT_EQ(subtypeFor(nullptr, 3), MEDIASUBTYPE_RGB4);
  EXPECT_EQ(subtypeFor(nullptr, 7), MEDIASUBTYPE_RGB8);

  // An RGB source keeps its subtype; another takes the depth of its video header.
  AM_MEDIA_TYPE source{};
  source.majortype = MEDIATYPE_Video;
  source.subtype = MEDIASUBTYPE_RGB8;
  EXPECT_EQ(subtypeFor(&source, 32), MEDIASUBTYPE_RGB8);
  source.subtype = MEDIASUBTYPE_YUY2;
  VIDEOINFOHEADER vih{};
  vih.bmiHeader.biBitCount = 16;
  source.formattype = FORMAT_VideoInfo;
  source.cbFormat = sizeof vih;
  source.pbFormat = reinterpret_cast<BYTE*>(&vih);
  EXPECT_EQ(subtypeFor(&source, 32), MEDIASUBTYPE_RGB555);
  // A block too short for the header it names is not read: the default depth counts.
  // (A heap block of the short length, so that reading beyond it would be caught.)
  for (const GUID* format : {&FORMAT_VideoInfo, &FORMAT_VideoInfo2, &FORMAT_MPEGVideo, &FORMAT_MPEG2Video}) {
    std::unique_ptr<BYTE[]> shortBlock(new BYTE[20]());
    source.formattype = *format;
    source.cbFormat = 20;
    source.pbFormat = shortBlock.get();
    EXPECT_EQ(subtypeFor(&source, 32), MEDIASUBTYPE_RGB32);
  }
  source.pbFormat = nullptr;

  // The record is cleared whole: the format block is freed, the object reference released.
  TMediaType* type = grabber->GetMediaType();
  ASSERT_NE(type->AllocFormatBuffer(64), nullptr);
  type->SetSampleSize(1234);
  struct TCounted : IUnknown {
    int refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
  } counted;
  counted.AddRef();
  type->MediaTypeRec->pUnk = &counted;
  grabber->SetBMPCompatible(nullptr, 24);
  EXPECT_EQ(counted.refs, 1);
  EXPECT_EQ(type->FormatLength(), 0u);
  EXPECT_EQ(type->Format(), nullptr);
  EXPECT_EQ(type->MediaTypeRec->lSampleSize, 0u);
  EXPECT_EQ(type->GetMajorType(), MEDIATYPE_Video);
  EXPECT_EQ(type->GetFormatType(), FORMAT_VideoInfo);
  EXPECT_EQ(type->GetSubType(), MEDIASUBTYPE_RGB24);
}

TEST_F(SampleGrabberTest, ANewTypeDisconnectsBothEndsAndRendersAgain) {
  BuildClipGraph(ClipPath(Clip::Odd));
  const TPinList pins(grabber->GetFilter().Get());
  ComPtr<IPin> upstream;
  ASSERT_EQ(pins.GetPin(0)->ConnectedTo(&upstream), S_OK);
  grabber->SetBMPCompatible(nullptr, 32);
  ComPtr<IPin> peer;
  EXPECT_EQ(pins.GetPin(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(upstream->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);  // no half connection left
  // The decoder connects again, now in RGB32.
  ComPtr<IGraphBuilder> builder;
  ASSERT_EQ(graph->QueryInterface(IID_IGraphBuilder, builder.AsOut()), S_OK);
  ASSERT_TRUE(SUCCEEDED(builder->Connect(upstream.Get(), pins.GetPin(0).Get())));
  AM_MEDIA_TYPE connected{};
  ComPtr<ISampleGrabber> sampleGrabber;
  ASSERT_EQ(grabber->QueryInterface(IID_ISampleGrabber, sampleGrabber.AsOut()), S_OK);  // through the component
  ASSERT_EQ(sampleGrabber->GetConnectedMediaType(&connected), S_OK);
  EXPECT_EQ(connected.subtype, MEDIASUBTYPE_RGB32);
  FreeMediaType(&connected);
}

TEST_F(SampleGrabberTest, ExceptionsOfOnBufferReachTheApplicationOnTheUiThread) {
  // Called directly from a thread of its own, the callback answers S_OK.
  grabber->SetOnBuffer([](TObject*, double, void*, LONG) { throw std::runtime_error("not from here"); });
  HRESULT fromThread = E_FAIL;
  std::thread([&] { fromThread = grabber->BufferCB(0, nullptr, 0); }).join();
  EXPECT_EQ(fromThread, S_OK);

  std::vector<std::string> handled;
  std::vector<QThread*> threads;
  auto previous = Application->OnException;
  Application->OnException = [&](TObject* sender, const std::exception& e) {
    EXPECT_EQ(sender, grabber.get());
    handled.push_back(e.what());
    threads.push_back(QThread::currentThread());
  };
  ASSERT_TRUE(PumpUntil([&] { return !handled.empty(); }));
  EXPECT_EQ(handled, std::vector<std::string>{"not from here"});

  // In a running graph every call throws, and the frames keep coming.
  const std::string clip = ClipPath(Clip::Odd);
  std::atomic<int> calls{0};
  grabber->SetOnBuffer([&](TObject*, double, void*, LONG) {
    ++calls;
    throw std::runtime_error("frame");
  });
  bool complete = false;
  graph->OnGraphComplete = [&](TObject*, HRESULT, IBaseFilter*) { complete = true; };
  BuildClipGraph(clip);
  RemoveClock();
  ASSERT_TRUE(graph->Play());
  EXPECT_TRUE(PumpUntil([&] { return complete && handled.size() >= 2; }, 20000));
  EXPECT_EQ(calls.load(), ProbeFrameCount(clip));
  Application->OnException = previous;
  ASSERT_GE(handled.size(), 2u);
  EXPECT_EQ(handled[1], "frame");
  for (QThread* t : threads) EXPECT_EQ(t, QThread::currentThread());
}

TEST_F(SampleGrabberTest, ComponentAnswersTheGrabbersInterfacesWhileActive) {
  ComPtr<ISampleGrabber> sampleGrabber;
  EXPECT_EQ(grabber->QueryInterface(IID_ISampleGrabber, sampleGrabber.AsOut()), E_NOINTERFACE);
  EXPECT_TRUE(TSampleGrabber::CheckFilter());
  graph->SetActive(true);
  EXPECT_EQ(grabber->QueryInterface(IID_ISampleGrabber, sampleGrabber.AsOut()), S_OK);
  ComPtr<IFilter> filter;
  EXPECT_EQ(grabber->QueryInterface(IID_IFilter, filter.AsOut()), S_OK);
  EXPECT_EQ(filter.Get(), static_cast<IFilter*>(grabber.get()));
  // The filter is in the graph under the component's name.
  FILTER_INFO info{};
  ASSERT_EQ(grabber->GetFilter()->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Grabber");
  if (info.pGraph) info.pGraph->Release();
}

}  // namespace
}  // namespace components_test
