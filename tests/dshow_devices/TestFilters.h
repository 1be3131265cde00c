// Small filters written directly on the platform interfaces, for the capture graph
// builder's tests: pins with a direction, a media type list and an optional pin category
// (IKsPropertySet), connected by the plain type handshake (no allocators, no streaming).
// Filters and pins can be told to answer ITestMarker, which says who they are.
//
// Pins forward their reference counts to their filter, which owns them. Tests call
// everything from one thread; the pins' connection state is guarded by a mutex anyway,
// since the graph may call from its own threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/Strmif.h"

// Answered by test filters and pins that are given a marker.
struct ITestMarker : IUnknown {
  virtual const std::u16string& Tag() = 0;
};
KINETRA_INTERFACE_IID(ITestMarker, "{6D3A00F0-0000-4000-8000-0000000DE71C}");

namespace kinetra::test {

struct PinShape {
  std::u16string name;
  PIN_DIRECTION dir;
  const GUID* category = nullptr;  // null: no IKsPropertySet
  std::vector<GUID> majors;         // offered (outputs) or accepted (inputs); inputs with none accept any
};

class TestFilter;

class TestPin final : public IPin, public IKsPropertySet, public ITestMarker {
 public:
  TestPin(TestFilter* filter, PinShape shape) : filter_(filter), shape_(std::move(shape)) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IPin
  HRESULT Connect(IPin* receivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // IKsPropertySet: AMPROPERTY_PIN_CATEGORY only.
  HRESULT Set(REFGUID, DWORD, void*, DWORD, void*, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  HRESULT Get(REFGUID set, DWORD id, void* instance, DWORD instanceSize, void* data, DWORD size,
              DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  const std::u16string& Tag() override { return marker; }
  const std::u16string& Name() const { return shape_.name; }

  // The pin this one is connected to, or null.
  ComPtr<IPin> Peer();
  std::u16string marker;  // non-empty: answers ITestMarker

 private:
  bool Accepts(const AM_MEDIA_TYPE* pmt) const;

  TestFilter* filter_;
  const PinShape shape_;
  std::mutex mutex_;
  ComPtr<IPin> peer_;        // guarded by mutex_
  AM_MEDIA_TYPE mt_{};        // guarded by mutex_; no format block
};

class TestFilter : public IBaseFilter, public ITestMarker {
 public:
  TestFilter(REFCLSID clsid, std::u16string name, std::vector<PinShape> pins);
  virtual ~TestFilter() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD timeout, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  HRESULT EnumPins(IEnumPins** out) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

  const std::u16string& Tag() override { return marker; }

  TestPin* Pin(const std::u16string& name) const;
  IBaseFilter* AsFilter() { return this; }
  std::u16string marker;  // non-empty: answers ITestMarker

 protected:
  // Further interfaces of a derived filter.
  virtual bool QueryMore(REFIID, void**) { return false; }

 private:
  std::atomic<ULONG> refs_{1};
  const CLSID clsid_;
  const std::u16string name_;
  std::vector<std::unique_ptr<TestPin>> pins_;
  std::mutex mutex_;
  FILTER_STATE state_ = State_Stopped;  // guarded by mutex_
  IFilterGraph* graph_ = nullptr;       // guarded by mutex_; no reference
  std::u16string graphName_;            // guarded by mutex_
  ComPtr<IReferenceClock> clock_;       // guarded by mutex_
};

// A filter that takes a file name (a writer).
class TestFileSink final : public TestFilter, public IFileSinkFilter {
 public:
  using TestFilter::TestFilter;
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return TestFilter::QueryInterface(riid, ppv); }
  ULONG AddRef() override { return TestFilter::AddRef(); }
  ULONG Release() override { return TestFilter::Release(); }
  HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE*) override;
  HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* pmt) override;

 private:
  bool QueryMore(REFIID riid, void** ppv) override;
  std::mutex fileMutex_;
  std::u16string file_;  // guarded by fileMutex_
};

// A new filter held by a ComPtr.
template <class F = TestFilter>
ComPtr<F> MakeFilter(REFCLSID clsid, std::u16string name, std::vector<PinShape> pins) {
  ComPtr<F> f;
  f.Attach(new F(clsid, std::move(name), std::move(pins)));
  return f;
}

}  // namespace kinetra::test
