// A tour of Kinetra: media type records, result texts, time arithmetic, the memory
// allocator created by class identifier, a compound file written and read back, the
// capture devices, a capture graph whose sample grabber sees every frame, and the
// components playing a file given on the command line.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "Kinetra/DSUtil/DSUtil.h"
#include "com/Com.h"
#include "com/ComObject.h"
#include "dshow/Control.h"
#include "dshow/Errors.h"
#include "dshow/Qedit.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"
#include "win32/Synch.h"

// Runs a series of independent console demonstrations one after another on the main thread,
// between CoInitialize and CoUninitialize. They share no variables: each builds its own objects,
// prints what it finds and releases them before the next starts. A section that cannot create what
// it needs returns early, so the rest still run and the exit status stays 0. The capture section
// is the one that receives calls on another thread; there a callback object counts frames and
// signals an event on which the main thread waits.
void ShowComponents(int& argc, char** argv);  // Components.cpp

namespace {

// Meant for ASCII names: each UTF-16 unit is cut down to one char, with no conversion to UTF-8.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

void ShowMediaType() {
  std::printf("== Media types\n");
  VIDEOINFOHEADER vih{};
  // In units of 100 ns: 400000 is 40 ms, or 25 frames a second.
  vih.AvgTimePerFrame = 400000;
  // The negative height marks a top-down bitmap. At 32 bits a pixel a frame takes 320 * 240 * 4 =
  // 307200 bytes.
  vih.bmiHeader = {sizeof(BITMAPINFOHEADER), 320, -240, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  AM_MEDIA_TYPE source{};
  source.majortype = MEDIATYPE_Video;
  source.subtype = GetBitmapSubtype(&vih.bmiHeader);
  source.formattype = FORMAT_VideoInfo;
  source.bFixedSizeSamples = -1;
  source.lSampleSize = GetBitmapSize(&vih.bmiHeader);
  source.cbFormat = sizeof vih;
  // The format block is the local vih, so source must never go to DeleteMediaType, which would
  // hand stack memory to the task allocator. The copy gets its own block and is the one deleted.
  source.pbFormat = reinterpret_cast<BYTE*>(&vih);

  // Counted before the copy exists, so the two numbers printed at the end match when the structure
  // and its format block have both been freed.
  size_t before = CoTaskMemLiveBlocks();
  AM_MEDIA_TYPE* copy = CreateMediaType(&source);
  RECT src = GetSourceRectFromMediaType(*copy);
  RECT fit = StretchRect(RECT{0, 0, 800, 450}, src);
  std::printf("subtype %s (RGB32: %s), %u bytes a frame, source %dx%d, fitted into 800x450 at (%d,%d)-(%d,%d)\n",
              kinetra::GuidToString(copy->subtype).c_str(), copy->subtype == MEDIASUBTYPE_RGB32 ? "yes" : "no",
              copy->lSampleSize, src.right, src.bottom, fit.left, fit.top, fit.right, fit.bottom);
  std::printf("format block size for this header: %d bytes; FOURCC 0x32595559 reads \"%s\"\n",
              GetBitmapFormatSize(vih.bmiHeader), GetFOURCC(0x32595559).c_str());
  DeleteMediaType(copy);
  std::printf("task allocator blocks: %zu before the copy, %zu after deleting it\n", before, CoTaskMemLiveBlocks());
}

void ShowResults() {
  std::printf("== Result codes\n");
  // Two success codes and two failures. S_FALSE is 1, so it has the severity bit clear and counts
  // as a success. The try block lies inside the loop so that a raised code does not stop the ones
  // after it.
  for (HRESULT hr : {S_OK, S_FALSE, VFW_E_NOT_CONNECTED, E_OUTOFMEMORY}) {
    try {
      CheckDSError(hr);
      std::printf("0x%08X passes\n", static_cast<unsigned>(hr));
    } catch (const EDirectShowException& e) {
      std::printf("0x%08X raises: %s\n", static_cast<unsigned>(e.ErrorCode), e.Message.c_str());
    }
  }
  // 2^62 * 3 does not fit in 64 signed bits, so the product needs a wider intermediate; the
  // quotient, 3 * 2^60 = 3458764513820540928, fits again.
  std::printf("volume 5000 -> %d/100 dB -> %d; 2^62 * 3 / 4 = %lld\n", SetBasicAudioVolume(5000),
              GetBasicAudioVolume(SetBasicAudioVolume(5000)),
              static_cast<long long>(llMulDiv(LONGLONG(1) << 62, 3, 4, 0)));
}

// Follows the order an allocator demands: properties are set while it is decommitted, Commit
// provides the memory, and GetBuffer works only after that.
void ShowAllocator() {
  std::printf("== Memory allocator\n");
  ComPtr<IMemAllocator> allocator;
  HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&allocator));
  if (FAILED(hr)) {
    std::printf("cannot create it: %s\n", GetErrorString(hr).c_str());
    return;
  }
  // Asks for 4 buffers of 307200 bytes, aligned to 16, with no prefix. The allocator may settle on
  // other values, so the ones printed come from got.
  ALLOCATOR_PROPERTIES want{4, 320 * 240 * 4, 16, 0}, got{};
  allocator->SetProperties(&want, &got);
  allocator->Commit();
  ComPtr<IMediaSample> sample;
  hr = allocator->GetBuffer(&sample, nullptr, nullptr, 0);
  REFERENCE_TIME start = 0, stop = 0;
  // Without a sample there is nothing to ask, so E_POINTER stands in for the result. A sample that
  // nobody has stamped has no time, so a failure text here is the normal outcome.
  HRESULT timeResult = sample ? sample->GetTime(&start, &stop) : E_POINTER;
  std::printf("%d buffers of %d bytes; GetBuffer: %s; a fresh sample's time: %s\n", got.cBuffers, got.cbBuffer,
              SUCCEEDED(hr) ? "ok" : GetErrorString(hr).c_str(), GetErrorString(timeResult).c_str());
  // The buffer goes back before Decommit, as the allocator cannot free its memory while a sample
  // is still held.
  sample.Reset();
  allocator->Decommit();
}

void ShowCompoundFile() {
  std::printf("== Compound file\n");
  std::filesystem::path path = std::filesystem::temp_directory_path() / "kinetra-demo.grf";
  std::u16string name = path.u16string();
  const char graph[] = "a saved graph would go here";
  {
    // The inner scope releases the stream and the storage at its end. Both were opened for
    // exclusive use, so the file must be closed before it is examined and opened again below.
    ComPtr<IStorage> storage;
    HRESULT hr = StgCreateDocfile(name.c_str(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &storage);
    if (FAILED(hr)) {
      std::printf("cannot create %s: %s\n", path.c_str(), GetErrorString(hr).c_str());
      return;
    }
    ComPtr<IStream> stream;
    storage->CreateStream(u"ActiveMovieGraph", STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, &stream);
    // sizeof counts the terminating zero, so 27 characters are stored as 28 bytes, the size listed
    // later.
    if (stream) stream->Write(graph, sizeof graph, nullptr);
    storage->Commit(STGC_DEFAULT);
  }
  // Compared with S_OK because a file that is not a compound file gives S_FALSE, which SUCCEEDED
  // would accept.
  std::printf("%s is a compound file: %s\n", path.c_str(), StgIsStorageFile(name.c_str()) == S_OK ? "yes" : "no");
  ComPtr<IStorage> storage;
  if (FAILED(StgOpenStorage(name.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage))) return;
  ComPtr<IEnumSTATSTG> elements;
  storage->EnumElements(0, nullptr, 0, &elements);
  STATSTG stat{};
  // Next returns S_FALSE once no element is left, which ends the loop; the null test covers a
  // failed EnumElements.
  while (elements && elements->Next(1, &stat, nullptr) == S_OK) {
    std::printf("  stream \"%s\", %llu bytes\n", Narrow(stat.pwcsName).c_str(),
                static_cast<unsigned long long>(stat.cbSize.QuadPart));
    // Next allocates the name with the task allocator and leaves it to the caller, so it is freed
    // for every element once printed.
    CoTaskMemFree(stat.pwcsName);
  }
  std::filesystem::remove(path);
}

void ShowDevices() {
  std::printf("== Capture devices\n");
  ComPtr<ICreateDevEnum> devices;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devices)))) return;
  for (const GUID* category : {&CLSID_VideoInputDeviceCategory, &CLSID_AudioInputDeviceCategory}) {
    ComPtr<IEnumMoniker> monikers;
    // An empty category gives S_FALSE and no enumerator, so testing with FAILED would let a null
    // pointer through to Next.
    if (devices->CreateClassEnumerator(*category, &monikers, 0) != S_OK) continue;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
      ComPtr<IPropertyBag> bag;
      VARIANT name;
      // Makes the variant empty first, so that the VariantClear below is valid even when binding
      // fails and Read is never called.
      VariantInit(&name);
      if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) &&
          SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR)
        std::printf("  %s: %s\n", category == &CLSID_VideoInputDeviceCategory ? "video" : "audio",
                    Narrow(name.bstrVal).c_str());
      VariantClear(&name);
    }
  }
}

// Counts the frames the sample grabber hands over on the streaming thread.
class FrameCounter final : public kinetra::ComObject<ISampleGrabberCB> {
 public:
  // Not used with the callback mode chosen in ShowCapture, but the interface requires it.
  HRESULT SampleCB(double, IMediaSample*) override { return S_OK; }
  // The time and size are stored before the count is raised and the event set, so the thread woken
  // by frame 25 finds them filled in. The test is for equality, so the event is set once while
  // later frames go on being counted.
  HRESULT BufferCB(double time, BYTE*, LONG length) override {
    last_time = time;
    bytes = length;
    if (++frames == 25) SetEvent(enough);
    return S_OK;
  }
  // Atomic because the streaming thread writes these fields while the main thread may read them.
  std::atomic<int> frames{0};
  std::atomic<double> last_time{0};
  std::atomic<LONG> bytes{0};
  // A manual-reset event that starts unsignalled: once set it stays set, so a wait that begins
  // after frame 25 still succeeds.
  HANDLE enough = CreateEvent(nullptr, TRUE, FALSE, nullptr);

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; its life is left
  // to reference counting.
  ~FrameCounter() override { CloseHandle(enough); }
};

void ShowCapture() {
  std::printf("== Capture graph: test camera -> sample grabber -> null renderer\n");
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> camera, grabberFilter, renderer;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph))) ||
      FAILED(CoCreateInstance(CLSID_KinetraTestCamera, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&camera))) ||
      FAILED(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter))) ||
      FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer)))) {
    std::printf("the system filters are not available\n");
    return;
  }
  graph->AddFilter(camera.Get(), u"Test Camera");
  graph->AddFilter(grabberFilter.Get(), u"Sample Grabber");
  graph->AddFilter(renderer.Get(), u"Null Renderer");
  ComPtr<ISampleGrabber> grabber = grabberFilter.As<ISampleGrabber>();
  AM_MEDIA_TYPE rgb32{};
  rgb32.majortype = MEDIATYPE_Video;
  rgb32.subtype = MEDIASUBTYPE_RGB32;
  // Must precede the connection made by RenderStream, since it limits what the grabber's input
  // accepts. Fields left zero in the type do not restrict it.
  grabber->SetMediaType(&rgb32);
  ComPtr<FrameCounter> counter;
  counter.Attach(new FrameCounter);
  // 1 selects BufferCB; 0 would select SampleCB.
  grabber->SetCallback(counter.Get(), 1);

  ComPtr<ICaptureGraphBuilder2> builder;
  CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&builder));
  // A missing builder becomes a failure code, so it reaches the same message as a failed
  // connection or Run.
  HRESULT hr = builder ? builder->SetFiltergraph(graph.Get()) : E_NOINTERFACE;
  if (SUCCEEDED(hr))
    hr = builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(), grabberFilter.Get(),
                               renderer.Get());
  ComPtr<IMediaControl> control = graph.As<IMediaControl>();
  if (SUCCEEDED(hr)) hr = control->Run();
  if (FAILED(hr)) {
    std::printf("cannot run it: %s\n", GetErrorString(hr).c_str());
    return;
  }
  // Waits for 25 frames, but at most 10 seconds. A timeout is no early exit: the graph is still
  // stopped and the frames so far are printed as "too slow".
  DWORD waited = WaitForSingleObject(counter->enough, 10000);
  // Stopping first ends the calls from the streaming thread, so the callback can be removed and
  // the counters read when they no longer change.
  control->Stop();
  grabber->SetCallback(nullptr, 1);
  std::printf("%s: %d frames of %d bytes, the last at %.3f s\n", waited == WAIT_OBJECT_0 ? "ok" : "too slow",
              counter->frames.load(), counter->bytes.load(), counter->last_time.load());
}

}  // namespace

constexpr const char* kUsage =
    "usage: kinetra-demo [--help] [FILE]\n"
    "\n"
    "A tour of Kinetra printed to stdout: media type records, result texts, time arithmetic,\n"
    "the memory allocator, a compound file written and read back in the temporary directory,\n"
    "the capture devices, and a capture graph whose sample grabber counts the frames; then\n"
    "FILE, when given, played by a form with a graph component and a seek track bar.\n"
    "KINETRA_DEBUG chooses what the log shows on stderr (e.g. KINETRA_DEBUG='*:4').\n";

// Only the first argument is checked for a leading dash, before COM is initialised. An unknown
// option ends with status 2; a file whose name begins with a dash has to be given with a path,
// such as ./-clip.
int main(int argc, char** argv) {
  if (argc > 1 && argv[1][0] == '-') {
    const std::string arg = argv[1];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    }
    std::fprintf(stderr, "kinetra-demo: unknown option '%s'\nTry 'kinetra-demo --help' for more information.\n",
                 argv[1]);
    return 2;
  }
  CoInitialize(nullptr);
  std::printf("Kinetra demo\n");
  ShowMediaType();
  ShowResults();
  ShowAllocator();
  ShowCompoundFile();
  ShowDevices();
  ShowCapture();
  ShowComponents(argc, argv);
  CoUninitialize();
  return 0;
}
