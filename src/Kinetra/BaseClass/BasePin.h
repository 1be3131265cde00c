// TBCBasePin, the base of every framework pin, and TBCEnumMediaTypes, the enumerator of
// the types a pin offers.
//
// The pin carries the connection protocol: the output side's Connect negotiates a type
// over both pins' type enumerators (the peer's first unless FTryMyTypesFirst) and calls
// the peer's ReceiveConnection; the hooks CheckConnect, CheckMediaType, SetMediaType,
// CompleteConnect and BreakConnect are where descendants join in. BreakConnect undoes
// what CheckConnect and CompleteConnect set up and runs on every failed or undone
// connection. A pin's reference operations go to its filter: every reference on a pin is
// a reference on the filter, which owns and frees its pins.
//
// Threads and locks: the graph's control thread calls the connection methods. Connect,
// ReceiveConnection, Disconnect, ConnectionMediaType and SetSink hold FLock (the
// filter lock) throughout; Connect holds it while it calls the peer's ReceiveConnection,
// so the connecting filter's lock is always taken before the receiving filter's.
// ConnectedTo, IsConnected, IsStopped, QueryDirection, QueryId and QueryPinInfo take no
// lock. The filter calls Active, Inactive and Run with its lock held.
#pragma once

#include <atomic>
#include <string>

#include "Kinetra/BaseClass/BaseFilter.h"
#include "Kinetra/BaseClass/MediaType.h"

class TBCBasePin : public TBCUnknown, public IPin, public IQualityControl {
 public:
  TBC_DELEGATING_UNKNOWN

  // filter and lock must not be null; hr is neither read nor written.
  TBCBasePin(std::string objectName, TBCBaseFilter* filter, TBCCritSec* lock, HRESULT* hr, std::u16string name,
             PIN_DIRECTION direction);
  // The pin must be disconnected and hold no references of its own when it is destroyed.
  ~TBCBasePin() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Count the pin's own references for checking and forward to the filter.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* mediaType) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mediaType) override;
  // VFW_E_NOT_STOPPED unless the filter is stopped; S_FALSE when not connected.
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mediaType) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT QueryId(LPWSTR* id) override;
  // CheckMediaType, a failure turned into S_FALSE.
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
  HRESULT QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double rate) override;
  // IQualityControl
  HRESULT Notify(IBaseFilter* sender, Quality quality) override;
  HRESULT SetSink(IQualityControl* sink) override;

  // Caller holds FLock. S_FALSE when not connected; a BreakConnect failure keeps the
  // connection. The peer is not told.
  HRESULT DisconnectInternal();
  virtual LONG GetMediaTypeVersion() { return FTypeVersion; }
  void IncrementTypeVersion() { ++FTypeVersion; }

  // Called by the filter under its lock.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();
  virtual HRESULT Run(REFERENCE_TIME tStart);

  // S_OK accepts the type; anything else refuses it.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) = 0;
  // Replaces the connection type with a deep copy.
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType);
  // VFW_E_INVALID_DIRECTION when the peer has this pin's direction.
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect() { return S_OK; }
  virtual HRESULT CompleteConnect(IPin* receivePin);
  // Fills *mediaType with the type offered at position: S_OK while there is one, anything
  // else past the end. The base offers none (E_UNEXPECTED).
  virtual HRESULT GetMediaType(int position, AM_MEDIA_TYPE* mediaType);

  bool IsConnected() const { return FConnected != nullptr; }
  bool IsStopped() const { return FFilter->IsStopped(); }
  AM_MEDIA_TYPE* GetCurrentMediaType() { return &FMT; }
  AM_MEDIA_TYPE* GetAMMediaType() { return &FMT; }
  const std::u16string& Name() const { return FPinName; }
  TBCBaseFilter* Filter() const { return FFilter; }

  // Negotiation steps, run with FLock held.
  HRESULT AgreeMediaType(IPin* receivePin, const AM_MEDIA_TYPE* mediaType);
  HRESULT AttemptConnection(IPin* receivePin, const AM_MEDIA_TYPE* mediaType);
  HRESULT TryMediaTypes(IPin* receivePin, const AM_MEDIA_TYPE* mediaType, IEnumMediaTypes* types);

  const std::u16string FPinName;
  IPin* FConnected = nullptr;
  const PIN_DIRECTION FDirection;
  TBCCritSec* const FLock;
  std::atomic<bool> FRunTimeError{false};
  bool FCanReconnectWhenActive = false;
  bool FTryMyTypesFirst = false;
  TBCBaseFilter* const FFilter;
  IQualityControl* FQSink = nullptr;
  std::atomic<LONG> FTypeVersion{1};
  AM_MEDIA_TYPE FMT{};
  REFERENCE_TIME FStart = 0;
  REFERENCE_TIME FStop = 0x7FFFFFFFFFFFFFFF;
  double FRate = 1.0;
  LONG FRef = 0;

 private:
  // Undo step of a failed connection; a failing BreakConnect is a broken invariant.
  void BreakConnectOrAssert();
};

// The enumerator of a pin's types, built on the pin's GetMediaType. It holds a reference
// on the pin (and so on its filter). Each returned record is a task-allocator block of
// sizeof(AM_MEDIA_TYPE) owned by the caller. Not locked: one caller at a time.
class TBCEnumMediaTypes final : public IEnumMediaTypes {
 public:
  TBCEnumMediaTypes(TBCBasePin* pin, const TBCEnumMediaTypes* source);
  ~TBCEnumMediaTypes();
  TBCEnumMediaTypes(const TBCEnumMediaTypes&) = delete;
  TBCEnumMediaTypes& operator=(const TBCEnumMediaTypes&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;
  // VFW_E_ENUM_OUT_OF_SYNC after the pin's types changed, until Reset.
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** out) override;

  bool AreWeOutOfSync() const { return FPin->GetMediaTypeVersion() != FVersion; }

 private:
  std::atomic<ULONG> FRefs{0};
  LONG FPosition = 0;
  TBCBasePin* const FPin;
  LONG FVersion = 0;
};
