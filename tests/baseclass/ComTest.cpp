// Counted objects, aggregation, class factories of this program's own module, and
// AMGetWideString.
#include "Fixture.h"
#include "Kinetra/BaseClass/ClassFactory.h"
#include "com/Com.h"

namespace kinetra::test {
namespace {

// Exercises counted framework filters, made directly and through class factories in the test
// program itself, then that program's own DllGetClassObject and DllCanUnloadNow, and a string
// helper that allocates task memory. Constructing a factory is enough to make the module find it
// by class id; the factories are kept until the process ends, so an id stays known to later tests.
// Object count, factory references and server locks are shared by the whole program, so tests
// compare with a count taken beforehand or undo each lock they take.
constexpr GUID CLSID_Probe1 = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0E001}");
// No factory here gets this id, which is what lets EntryPointsOfThisModule expect
// CLASS_E_CLASSNOTAVAILABLE for it.
constexpr GUID CLSID_Probe2 = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0E002}");
// Kept apart from CLSID_Probe1 because two factories stay under this id once
// LaterFactoryForTheSameClassWins has run.
constexpr GUID CLSID_Twice = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0E003}");

// A factory-made filter without pins; remembers which constructor made it.
class TProbeFilter final : public TBCBaseFilter {
 public:
  // CreateFromFactory has just this constructor to build the filter with, so the parameter list
  // must stay as the template needs it.
  TProbeFilter(TBCClassFactory* factory, IUnknown* controller) : TBCBaseFilter(factory, controller) {}
  // Pins count as objects too. With none, one filter adds exactly 1 to ObjectsActive, as the
  // before + 1 checks expect.
  int GetPinCount() override { return 0; }
  TBCBasePin* GetPin(int) override { return nullptr; }
};

// Behaves like TProbeFilter but is a distinct type, so a dynamic_cast can tell which of two
// factories made an object.
class TProbeFilterB final : public TBCBaseFilter {
 public:
  TProbeFilterB(TBCClassFactory* factory, IUnknown* controller) : TBCBaseFilter(factory, controller) {}
  int GetPinCount() override { return 0; }
  TBCBasePin* GetPin(int) override { return nullptr; }
};

// Creates the factory on the first call and returns the same one afterwards, so CLSID_Probe1 is
// entered once however many tests ask. TearDown expects zero live objects while this factory still
// exists, so a factory must not count as one.
TBCClassFactory* ProbeFactory() {
  static TBCClassFactory* const factory = new TBCClassFactory(CreateFromFactory<TProbeFilter>, "Probe", CLSID_Probe1,
                                                              CLSID_LegacyAmFilterCategory, MERIT_NORMAL, 0, nullptr);
  return factory;
}

// An outer object that aggregates a framework filter.
class Outer final : public ComObject<IPersist> {
 public:
  HRESULT GetClassID(CLSID* id) override {
    *id = GUID_NULL;
    return S_OK;
  }
  IUnknown* inner = nullptr;
};

using ComObjects = BaseClassTest;

TEST_F(ComObjects, CountsLiveObjectsAndTheirModule) {
  const LONG before = TBCBaseObject::ObjectsActive();
  auto* filter = new TTestFilter(1, 1);
  // A filter, its two pins.
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), before + 3);
  // Compares addresses: the filter must name this very module, since unload answers are kept per
  // module.
  EXPECT_EQ(&filter->AllocatingModule(), &KinetraThisModule());
  {
    // The first reference takes the count from 0 to 1. Leaving the block releases it, which
    // destroys the filter and both pins.
    ComPtr<IBaseFilter> held(filter->AsFilter());
    EXPECT_EQ(filter->RefCount(), 1);
  }
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), before);
}

TEST_F(ComObjects, IdentityAndInterfacesOfAPlainObject) {
  auto filter = Hold(new TTestFilter(0, 0));
  ComPtr<IUnknown> identity;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, identity.AsOut()), S_OK);
  // The identity of an object that is not aggregated is its own non-delegating unknown.
  EXPECT_EQ(identity.Get(), filter->NonDelegatingUnknown());
  ComPtr<IMediaFilter> media;
  EXPECT_EQ(identity->QueryInterface(IID_IMediaFilter, media.AsOut()), S_OK);
  ComPtr<IAMovieSetup> setup;
  EXPECT_EQ(filter->QueryInterface(IID_IAMovieSetup, setup.AsOut()), S_OK);
  ComPtr<IPin> none;
  EXPECT_EQ(filter->QueryInterface(IID_IPin, none.AsOut()), E_NOINTERFACE);
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(filter->GetOwner(), nullptr);
  // One reference each for filter, identity, media and setup makes 4; the refused IPin query and
  // the null owner add none.
  EXPECT_EQ(filter->RefCount(), 4);
}

TEST_F(ComObjects, CreateInstanceResults) {
  TBCClassFactory* factory = ProbeFactory();
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

  const LONG before = TBCBaseObject::ObjectsActive();
  // A start value other than null shows that the failing call itself clears the output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPin, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), before) << "the refused object must be destroyed";

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.AsOut()), S_OK);
  CLSID id;
  filter->GetClassID(&id);
  EXPECT_EQ(id, CLSID_Probe1);
  FILTER_INFO info;
  // The filter is in no graph, so pGraph comes back null and there is nothing to release.
  filter->QueryFilterInfo(&info);
  EXPECT_EQ(info.achName[0], 0);
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), before + 1);
}

TEST_F(ComObjects, AggregatedObjectDelegatesButKeepsItsIdentity) {
  TBCClassFactory* factory = ProbeFactory();
  auto outer = MakeComObject<Outer>();
  ComPtr<IUnknown> outerIdentity;
  outer->QueryInterface(IID_IUnknown, outerIdentity.AsOut());
  const LONG before = TBCBaseObject::ObjectsActive();

  IUnknown* inner = nullptr;
  // An aggregated object may be asked only for IUnknown at creation. The pointer returned is the
  // inner identity, which alone controls the filter's own reference count.
  ASSERT_EQ(factory->CreateInstance(outerIdentity.Get(), IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), before + 1);

  // The inner identity answers the inner interfaces; those delegate to the outer object.
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  ComPtr<IUnknown> viaFilter;
  filter->QueryInterface(IID_IUnknown, viaFilter.AsOut());
  EXPECT_EQ(viaFilter.Get(), outerIdentity.Get());
  ComPtr<IPersist> persist;
  EXPECT_EQ(filter->QueryInterface(IID_IPersist, persist.AsOut()), S_OK);
  // Outer and filter both implement IPersist, so getting the outer object's pointer proves that
  // the query was delegated.
  EXPECT_EQ(static_cast<IUnknown*>(persist.Get()), static_cast<IUnknown*>(static_cast<IPersist*>(outer.Get())));
  filter->Release();  // goes to the outer object

  // The references taken through filter were counted on the outer object, so the inner one still
  // has just the reference from its creation, and this Release destroys it.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(TBCBaseObject::ObjectsActive(), before);
}

TEST_F(ComObjects, AggregatedGetOwner) {
  auto outer = MakeComObject<Outer>();
  TProbeFilter* filter = new TProbeFilter(ProbeFactory(), static_cast<IPersist*>(outer.Get()));
  // Counts on the filter itself. A plain AddRef would go to the outer object and leave the filter
  // at 0.
  filter->NonDelegatingAddRef();
  IUnknown* owner = filter->GetOwner();
  EXPECT_EQ(owner, static_cast<IPersist*>(outer.Get()));
  // GetOwner returns a counted pointer when there is an outer object, so the caller has to release
  // it.
  owner->Release();
  filter->NonDelegatingRelease();
}

TEST_F(ComObjects, LaterFactoryForTheSameClassWins) {
  // The result is dropped because construction alone enters the factory in the module.
  new TBCClassFactory(CreateFromFactory<TProbeFilter>, "First", CLSID_Twice, CLSID_LegacyAmFilterCategory,
                      MERIT_NORMAL, 0, nullptr);
  TBCClassFactory* second = new TBCClassFactory(CreateFromFactory<TProbeFilterB>, "Second", CLSID_Twice,
                                                CLSID_LegacyAmFilterCategory, MERIT_NORMAL, 0, nullptr);
  EXPECT_EQ(KinetraThisModule().Template().GetFactoryFromClassID(CLSID_Twice), second);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_Twice, IID_IClassFactory, factory.AsOut()), S_OK);
  EXPECT_EQ(factory.Get(), static_cast<IClassFactory*>(second));
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.AsOut()), S_OK);
  // Only the second factory creates a TProbeFilterB, so the cast shows which one did the work.
  EXPECT_NE(dynamic_cast<TProbeFilterB*>(static_cast<TBCBaseFilter*>(filter.Get())), nullptr);
}

TEST_F(ComObjects, EntryPointsOfThisModule) {
  // Called for its effect: the factory must exist before the lookups below, even when this test
  // runs alone.
  ProbeFactory();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(DllGetClassObject(CLSID_Probe2, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // The class is known here, so the error concerns the interface and not the class.
  EXPECT_EQ(DllGetClassObject(CLSID_Probe1, IID_IPin, &out), E_NOINTERFACE);

  // An existing factory without outside references does not keep the module loaded, and the failed
  // calls above left no reference behind.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_Probe1, IID_IClassFactory, factory.AsOut()), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a factory reference is outstanding";
  factory.Reset();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  ProbeFactory()->LockServer(TRUE);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "an unmatched LockServer(true)";
  ProbeFactory()->LockServer(FALSE);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);

  {
    auto filter = Hold(new TTestFilter(0, 0));
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a framework object is alive";
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ComObjects, AMGetWideString) {
  EXPECT_EQ(AMGetWideString(u"x", nullptr), E_POINTER);
  const size_t blocks = CoTaskMemLiveBlocks();
  LPWSTR text = nullptr;
  // An empty source still yields an allocated string holding just the terminator, so the caller
  // frees it like any other.
  ASSERT_EQ(AMGetWideString(u"", &text), S_OK);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text[0], 0);
  CoTaskMemFree(text);
  ASSERT_EQ(AMGetWideString(u"Pin 1", &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"Pin 1");
  CoTaskMemFree(text);
  // With 0, the very next task allocation fails.
  CoTaskMemFailAfter(0);
  text = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(AMGetWideString(u"abc", &text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  CoTaskMemFailClear();
  EXPECT_EQ(CoTaskMemLiveBlocks(), blocks);
}

TEST_F(ComObjects, ConstructorAssertions) {
  struct NoLock final : TBCBaseFilter {
    NoLock() : TBCBaseFilter("x", nullptr, nullptr, GUID_NULL) {}
    int GetPinCount() override { return 0; }
    TBCBasePin* GetPin(int) override { return nullptr; }
  };
  try {
    // When the base constructor raises, C++ destroys the bases already built, so the object count
    // falls back and TearDown still finds zero.
    NoLock filter;
    FAIL() << "a nil lock must raise";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Text, "Lock = nil !");
    EXPECT_EQ(e.Unit, "BaseClass");
  }
  struct WithHr final : TBCBaseFilter {
    explicit WithHr(HRESULT* hr) : TBCBaseFilter("x", nullptr, new TBCCritSec, GUID_NULL, hr) {}
    int GetPinCount() override { return 0; }
    TBCBasePin* GetPin(int) override { return nullptr; }
  };
  EXPECT_THROW(WithHr(nullptr), EAssertionFailed);
  // An arbitrary value shows that a successful constructor leaves hr alone; a caller has to
  // initialise it.
  HRESULT hr = 12345;
  WithHr fine(&hr);
  EXPECT_EQ(hr, 12345);
}

TEST_F(ComObjects, CritSecIsRecursive) {
  TBCCritSec lock;
  // Taken again under another name: the compiler's lock analysis knows no recursive locks.
  TBCCritSec& again = lock;
  lock.Lock();
  again.Lock();
  EXPECT_TRUE(lock.CritCheckIn());
  EXPECT_FALSE(lock.CritCheckOut());
  // Two Lock calls need two UnLock calls; after this one the thread still holds the lock.
  again.UnLock();
  lock.UnLock();
}

}  // namespace
}  // namespace kinetra::test
