// libFuzzer target: the input bytes as a stream file, read by the splitter through a
// memory IAsyncReader; every output pin is drained by a sink until end of stream.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "Kinetra/BaseClass/BaseFilter.h"
#include "Kinetra/BaseClass/Renderer.h"
#include "MediaUtil.h"
#include "MemorySource.h"
#include "dshow/Errors.h"

namespace {

constexpr GUID CLSID_FuzzDrain = MakeGuid("{5C0D7A61-3E2B-4F19-9A8D-6E4B2C1F0A79}");

// Takes any type, renders at once, remembers end of stream.
class TDrain final : public TBCBaseRenderer {
 public:
  TDrain() : TBCBaseRenderer(CLSID_FuzzDrain, "Drain", nullptr, nullptr) {}
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT RenderSampleData(IMediaSample*) override { return S_OK; }
  // The flag is set under the lock, so a waiter cannot miss it between testing the predicate and
  // going to sleep. The inner block ends before the notify and the base class's handling, so
  // neither runs with FLockEnd held.
  HRESULT EndOfStream() override {
    {
      std::lock_guard guard(FLockEnd);
      FEnded = true;
    }
    FChanged.notify_all();
    return TBCBaseRenderer::EndOfStream();
  }
  // Returns at once if the end has already come. After 30 seconds it gives up without telling the
  // caller, who then stops the filters as usual.
  void WaitForEnd() {
    std::unique_lock guard(FLockEnd);
    FChanged.wait_for(guard, std::chrono::seconds(30), [&] { return FEnded; });
  }

 private:
  std::mutex FLockEnd;
  std::condition_variable FChanged;
  bool FEnded = false;
};

template <class T>
ComPtr<IBaseFilter> Hold(T* object) {
  ComPtr<IBaseFilter> filter;
  object->NonDelegatingQueryInterface(IID_IBaseFilter, filter.AsOut());
  return filter;
}

// libFuzzer calls the target repeatedly in one process, so the setup runs for the first input
// only. The process id in the directory name keeps parallel fuzzing processes apart.
void Init() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("KINETRA_FILTERS", KINETRA_FILTERS_PATH, 1);
  const std::string dir = std::filesystem::temp_directory_path() / ("kinetra-fuzz-splitter-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("KINETRA_REGISTRY", dir.c_str(), 1);
  CoInitialize(nullptr);
  kinetra::EnsureSystemFilters();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Init();
  ComPtr<IBaseFilter> source = Hold(new media_test::TMemorySource(std::vector<uint8_t>(data, data + size)));
  ComPtr<IBaseFilter> splitter = media_test::Create(media_test::CLSID_Splitter);
  if (!splitter) std::abort();
  ComPtr<IPin> out = media_test::PinsOf(source.Get(), PINDIR_OUTPUT).at(0);
  ComPtr<IPin> in = media_test::PinsOf(splitter.Get(), PINDIR_INPUT).at(0);
  if (out->Connect(in.Get(), nullptr) != S_OK) return 0;
  std::vector<TDrain*> drains;
  std::vector<ComPtr<IBaseFilter>> held;
  for (const ComPtr<IPin>& pin : media_test::PinsOf(splitter.Get(), PINDIR_OUTPUT)) {
    // held keeps every drain alive, even one whose pin refused the connection. drains lists only
    // the connected ones: an unconnected one would get no end of stream and cost the full 30
    // seconds.
    auto* drain = new TDrain;
    held.push_back(Hold(drain));
    if (pin->Connect(media_test::PinsOf(held.back().Get(), PINDIR_INPUT).at(0).Get(), nullptr) == S_OK)
      drains.push_back(drain);
  }
  // The drains run before the splitter, so they are ready when its first samples arrive.
  for (const ComPtr<IBaseFilter>& f : held) f->Run(0);
  splitter->Run(0);
  for (TDrain* d : drains) d->WaitForEnd();
  for (const ComPtr<IBaseFilter>& f : held) f->Stop();
  splitter->Stop();
  for (const ComPtr<IPin>& pin : media_test::PinsOf(splitter.Get(), PINDIR_OUTPUT)) {
    IPin* peer = nullptr;
    if (pin->ConnectedTo(&peer) == S_OK) {
      peer->Disconnect();
      // ConnectedTo handed out a reference of its own.
      peer->Release();
    }
    pin->Disconnect();
  }
  out->Disconnect();
  in->Disconnect();
  return 0;
}
