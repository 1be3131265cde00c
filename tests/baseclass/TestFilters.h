// Framework filters for the tests, with pins whose hooks the tests configure and whose
// calls they record in the filter's log.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Kinetra/BaseClass/InputPin.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"

namespace kinetra::test {

inline constexpr GUID CLSID_TestFilter = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0B001}");
inline constexpr GUID SUBTYPE_A = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0C00A}");
inline constexpr GUID SUBTYPE_B = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0C00B}");
inline constexpr GUID SUBTYPE_C = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0C00C}");
inline constexpr GUID FORMAT_Test = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0D001}");

// A media type record that owns its format block.
class OwnedType {
 public:
  OwnedType(REFGUID major, REFGUID sub, REFGUID format = FORMAT_Test, std::vector<BYTE> bytes = {1, 2, 3});
  OwnedType(const OwnedType& other);
  OwnedType& operator=(const OwnedType& other);
  ~OwnedType() { FreeMediaType(&mt); }
  AM_MEDIA_TYPE* get() { return &mt; }
  const AM_MEDIA_TYPE* get() const { return &mt; }
  AM_MEDIA_TYPE mt{};
};

class TTestFilter;

// Hooks and records shared by the test pins.
struct PinScript {
  std::vector<OwnedType> offered;                           // GetMediaType's list
  std::function<HRESULT(const AM_MEDIA_TYPE*)> check;       // CheckMediaType; empty: S_OK
  HRESULT completeConnect = S_OK;
  HRESULT active = S_OK;
  HRESULT inactive = S_OK;
  HRESULT run = S_OK;
  HRESULT breakConnect = S_OK;
  std::vector<GUID> checked;  // subtypes CheckMediaType saw, in order
};

class TTestInputPin : public TBCBaseInputPin {
 public:
  TTestInputPin(TTestFilter* filter, std::u16string name);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Disconnect() override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  // Base Receive; accepted samples are counted with their properties.
  HRESULT Receive(IMediaSample* sample) override;
  // Checks streaming, then records the end and tells the graph EC_COMPLETE.
  HRESULT EndOfStream() override;
  HRESULT ReceiveCanBlock() override;

  PinScript script;
  bool hasRequirements = false;
  ALLOCATOR_PROPERTIES requirements{};
  HRESULT getAllocator = S_OK;
  // NotifyAllocator refuses the allocator that this pin itself handed out.
  bool refuseOwnAllocator = false;
  HRESULT disconnect = S_OK;  // a failure here refuses Disconnect
  HRESULT receiveCanBlock = S_OK;
  // Called for each sample the base Receive accepted; its result is Receive's.
  std::function<HRESULT(IMediaSample*)> onReceive;
  IMemAllocator* handedOut = nullptr;  // no reference: identity only
  std::atomic<int> received{0};
  std::atomic<int> endOfStreams{0};
  std::vector<AM_SAMPLE2_PROPERTIES> props;  // streaming thread; read after it ends

 private:
  TTestFilter* Owner() const;
};

class TTestOutputPin : public TBCBaseOutputPin {
 public:
  TTestOutputPin(TTestFilter* filter, std::u16string name);

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT InitAllocator(IMemAllocator** allocator) override;

  // Fills and delivers one sample of `bytes` bytes with the given times (null: none).
  HRESULT Push(LONG bytes, REFERENCE_TIME* start = nullptr, REFERENCE_TIME* stop = nullptr);

  PinScript script;
  ALLOCATOR_PROPERTIES buffers{2, 4096, 1, 0};
  ALLOCATOR_PROPERTIES lastRequest{};
  int initAllocatorCalls = 0;
  HRESULT decideBufferSize = S_OK;

 private:
  TTestFilter* Owner() const;
};

// A filter with any number of test pins, inputs first. Its log records the pins' calls
// as "<pin>.<call>".
class TTestFilter final : public TBCBaseFilter {
 public:
  TTestFilter(int inputs, int outputs, std::string name = "Test filter");
  ~TTestFilter() override;

  int GetPinCount() override { return static_cast<int>(pins_.size()); }
  TBCBasePin* GetPin(int index) override;

  TTestInputPin* In(int i) const { return inputs_.at(i); }
  TTestOutputPin* Out(int i) const { return outputs_.at(i); }
  // Adds an output pin and raises the pin version.
  TTestOutputPin* AddOutput(std::u16string name);
  // Removes the last pin (which must be disconnected) and raises the pin version.
  void RemoveLastPin();
  // Answers GetPin with null from this index on while the count stays (a pin that went
  // missing under an enumerator).
  int hideFrom = -1;

  void Log(const std::u16string& pin, const char* call);
  std::vector<std::string> TakeLog();
  IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }

 private:
  std::vector<std::unique_ptr<TBCBasePin>> pins_;
  std::vector<TTestInputPin*> inputs_;
  std::vector<TTestOutputPin*> outputs_;
  std::mutex logLock_;
  std::vector<std::string> log_;
};

}  // namespace kinetra::test
