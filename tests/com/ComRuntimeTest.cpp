/*
 * Exercises the COM runtime: counted initialisation, object creation, aggregation, external locks
 * and GUID text. Built-in creation runs from CoCreateInstance through a registered function to a
 * static factory, which makes an object that counts itself in a global, so each fixture teardown
 * can detect leaks. The tests of registered servers instead write a registry key naming a shared
 * object, create from it, and ask the dynamic loader whether it is resident. They depend on order:
 * a module can be unloaded only after its objects, its factory references and the test's own
 * loader handle are gone.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "PrivateRegistry.h"
#include "TestInterfaces.h"
#include "com/Com.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

namespace {

// Raised by the constructor and lowered by the destructor of AggregatableThing; it must be back at
// zero when a Runtime test ends.
std::atomic<int> g_alive{0};

// An aggregatable object serving IThing. Its own identity is the nested non-delegating
// IUnknown; IThing's IUnknown part delegates to the outer object when there is one.
class AggregatableThing final : public IThing {
 public:
  // Without an outer object the thing delegates to its own inner_, so the IThing methods need no
  // special case. An outer pointer is stored without AddRef: the outer object owns this one, and a
  // counted reference back would keep both alive for good.
  explicit AggregatableThing(IUnknown* outer) : outer_(outer ? outer : &inner_) {
    inner_.self = this;
    ++g_alive;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  ULONG AddRef() override { return outer_->AddRef(); }
  ULONG Release() override { return outer_->Release(); }
  int Value() override { return 7; }

  // Creates the object for a factory: the first reference comes from the query, and an
  // object refused the interface is destroyed again.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
    auto* thing = new AggregatableThing(outer);
    // The query goes to inner_ directly. Through the thing's own QueryInterface it would reach the
    // outer object when there is one, and refs_ would stay at zero.
    const HRESULT hr = thing->inner_.QueryInterface(riid, ppv);
    if (thing->refs_ == 0) delete thing;
    return hr;
  }

 private:
  struct NonDelegatingUnknown final : IUnknown {
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid == IID_IUnknown) {
        *ppv = static_cast<IUnknown*>(this);
      } else if (riid == IID_IThing) {
        *ppv = static_cast<IThing*>(self);
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // AddRef goes through the pointer handed out, because the two interfaces count in different
      // places. IUnknown raises refs_ here, while IThing delegates and raises the outer object's
      // count when aggregated.
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return ++self->refs_; }
    ULONG Release() override {
      // The count is copied first, since this struct is a member of the object and is gone after
      // the delete.
      const ULONG left = --self->refs_;
      if (left == 0) delete self;
      return left;
    }
    AggregatableThing* self = nullptr;
  };
  // Being private, the destructor can be reached only from Create and the nested Release, so the
  // object cannot be put on the stack or deleted by a test.
  ~AggregatableThing() { --g_alive; }

  NonDelegatingUnknown inner_;
  IUnknown* outer_;
  std::atomic<ULONG> refs_{0};
};

// A factory that, unlike the runtime, accepts any interface from an outer object: the
// runtime must refuse such requests before they reach it.
class ThingFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is a static object: the counts are constants, Release destroys nothing, and
  // QueryInterface can hand out the pointer without counting it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The outer pointer and the interface are passed on unchecked, so an IThing request with an
    // outer object would succeed here if the runtime let it through.
    return AggregatableThing::Create(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

ThingFactory g_thingFactory;

HRESULT CreateThingFactory(REFIID riid, void** ppv) { return g_thingFactory.QueryInterface(riid, ppv); }

// An outer object aggregating an AggregatableThing: IThing comes from the inner object.
class Outer final : public IUnknown {
 public:
  HRESULT Init() {
    // Aggregation has to ask for IUnknown, because that yields the non-delegating one. The
    // reference kept in inner_ then counts on the inner object and not on this one, which would
    // otherwise hold itself alive.
    return CoCreateInstance(CLSID_BuiltinThing, this, CLSCTX_INPROC_SERVER, IID_IUnknown, inner_.AsOut());
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // No AddRef is needed here: the inner object's IThing delegates its counting back to this
    // object. The test of inner_ covers an Outer whose Init was not called or failed.
    if (riid == IID_IThing && inner_) return inner_->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    // Destroying the outer object destroys inner_, whose release drops the inner object's last
    // reference.
    if (left == 0) delete this;
    return left;
  }
  ULONG Refs() const { return refs_; }

 private:
  ~Outer() = default;
  ComPtr<IUnknown> inner_;
  // Starts at one for whoever called new; the tests give that reference back with Release.
  std::atomic<ULONG> refs_{1};
};

// Makes CLSID_BuiltinThing available for one test at a time. TearDown runs after the test body's
// smart pointers are gone, so an object still counted then has really leaked.
struct Runtime : ::testing::Test {
  void SetUp() override { CoRegisterBuiltinClass(CLSID_BuiltinThing, &CreateThingFactory); }
  void TearDown() override {
    CoRegisterBuiltinClass(CLSID_BuiltinThing, nullptr);
    EXPECT_EQ(g_alive, 0) << "objects leaked";
  }
};

TEST_F(Runtime, InitialisationIsCountedPerThread) {
  // The count belongs to the thread, which the tests share, so a call left unmatched by an earlier
  // test would show up here.
  ASSERT_EQ(CoInitializeCount(), 0u);
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // The same apartment model is accepted again and counted, and S_FALSE tells it was not the first
  // call. The extra flag does not affect the model.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
  EXPECT_EQ(CoInitializeCount(), 2u) << "a refused call is not counted";
  std::thread other([] {
    EXPECT_EQ(CoInitializeCount(), 0u);
    // S_OK rather than S_FALSE or RPC_E_CHANGED_MODE shows that neither the count nor the model of
    // the first thread reaches this one.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_DISABLE_OLE1DDE), S_OK) << "each thread picks its own model";
    CoUninitialize();
  });
  other.join();
  // Two calls were accepted above, so two uninitialise calls bring the count back to zero.
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(CoInitializeCount(), 0u);
  CoUninitialize();  // unmatched: ignored
  EXPECT_EQ(CoInitializeCount(), 0u);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK) << "a new model after the last uninitialise";
  CoUninitialize();
}

TEST_F(Runtime, CreatesABuiltinClass) {
  ComPtr<IThing> thing;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltinThing, nullptr, CLSCTX_INPROC_SERVER, IID_IThing, thing.AsOut()), S_OK);
  EXPECT_EQ(thing->Value(), 7);
  EXPECT_EQ(g_alive, 1);
  ComPtr<IClassFactory> factory;
  EXPECT_EQ(CoGetClassObject(CLSID_BuiltinThing, CLSCTX_INPROC, nullptr, IID_IClassFactory, factory.AsOut()), S_OK);
  // The class object is the registered static factory itself, not a wrapper around it.
  EXPECT_EQ(factory.Get(), &g_thingFactory);
  thing = nullptr;
  EXPECT_EQ(g_alive, 0);
}

TEST_F(Runtime, AggregatedObjectSharesTheOuterIdentityAndLifetime) {
  auto* outer = new Outer;
  ASSERT_EQ(outer->Init(), S_OK);
  EXPECT_EQ(g_alive, 1);
  EXPECT_EQ(outer->Refs(), 1u) << "the inner object holds no reference on its outer object";

  ComPtr<IThing> thing;
  ASSERT_EQ(Query(outer, std::addressof(thing)), S_OK);
  EXPECT_EQ(thing->Value(), 7);
  EXPECT_EQ(outer->Refs(), 2u) << "references on the inner interface count on the outer object";
  ComPtr<IUnknown> identity;
  ASSERT_EQ(Query(thing.Get(), std::addressof(identity)), S_OK);
  // The query on the inner IThing is delegated, so it ends at the outer object's IUnknown; without
  // that the aggregate would show two identities.
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(outer));
  EXPECT_TRUE(IsSameObject(thing.Get(), outer));

  // Both pointers hold references on the outer object. They go first, so that the Release below
  // takes its count from one to zero.
  identity = nullptr;
  thing = nullptr;
  outer->Release();  // the last reference on the outer object takes the inner with it
  EXPECT_EQ(g_alive, 0);
}

TEST_F(Runtime, AggregationAsksOnlyForIUnknown) {
  auto* outer = new Outer;
  // A non-null start value makes it visible that the failing call clears the pointer.
  void* p = reinterpret_cast<void*>(1);
  // ThingFactory would have served this request, so the refusal and the zero object count show
  // that the runtime stopped it earlier.
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltinThing, outer, CLSCTX_INPROC_SERVER, IID_IThing, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_alive, 0);
  outer->Release();
}

TEST_F(Runtime, EveryFailureNullsTheOutPointer) {
  struct Case {
    const char* what;
    CLSID clsid;
    DWORD context;
    IID iid;
    HRESULT hr;
  } cases[] = {
      {"unknown class", CLSID_Nowhere, CLSCTX_INPROC_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"interface the object lacks", CLSID_BuiltinThing, CLSCTX_INPROC_SERVER, IID_IStream, E_NOINTERFACE},
      {"no in-process context", CLSID_BuiltinThing, CLSCTX_LOCAL_SERVER, IID_IUnknown, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &p), c.hr) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
    p = reinterpret_cast<void*>(1);
    // The class object is asked for IStream, which the factory does not offer, so this call fails
    // even where class and context are valid.
    const HRESULT factoryHr = CoGetClassObject(c.clsid, c.context, nullptr, IID_IStream, &p);
    EXPECT_TRUE(FAILED(factoryHr)) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
  }
  EXPECT_EQ(CoCreateInstance(CLSID_BuiltinThing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(CoGetClassObject(CLSID_BuiltinThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(g_alive, 0) << "an object refused its interface is destroyed";
}

TEST_F(Runtime, ExternalLocksHoldAReference) {
  ComPtr<IThing> thing;
  ASSERT_EQ(CoCreateInstance(CLSID_BuiltinThing, nullptr, CLSCTX_INPROC_SERVER, IID_IThing, thing.AsOut()), S_OK);
  EXPECT_EQ(CoLockObjectExternal(thing.Get(), TRUE, TRUE), S_OK);
  EXPECT_EQ(CoLockObjectExternal(thing.Get(), TRUE, TRUE), S_OK);
  // A plain pointer, which stays usable after thing is cleared only because the two locks hold
  // references.
  IThing* raw = thing.Get();
  EXPECT_EQ(raw->AddRef(), 4u) << "ours, two locks and this one";
  raw->Release();
  thing = nullptr;
  EXPECT_EQ(g_alive, 1) << "the locks keep the object";
  EXPECT_EQ(CoLockObjectExternal(raw, FALSE, TRUE), S_OK);
  EXPECT_EQ(g_alive, 1);
  // The second unlock matches the second lock and destroys the object, so raw must not be used
  // after it.
  EXPECT_EQ(CoLockObjectExternal(raw, FALSE, FALSE), S_OK);
  EXPECT_EQ(g_alive, 0) << "the last unlock released the object";
  EXPECT_EQ(CoLockObjectExternal(nullptr, TRUE, TRUE), E_INVALIDARG);
}

// Writes HKCR\CLSID\{clsid}\InprocServer32 with the given default value.
void RegisterServer(REFCLSID clsid, const std::string& path) {
  const std::u16string keyName = u"CLSID\\" + kinetra::GuidToWString(clsid) + u"\\InprocServer32";
  HKEY key = nullptr;
  // A failed ASSERT leaves only this helper; the calling test goes on and fails at its own checks.
  ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                           nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::u16string value = kinetra::Utf8ToUtf16(path);
  // The registry wants the size in bytes with the terminator: three characters make (3 + 1) * 2 =
  // 8, and an empty path still writes 2.
  ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

void UnregisterServer(REFCLSID clsid) {
  // Removes the class key with everything below it. The result is ignored, so calling this for a
  // class that is already unregistered does no harm.
  RegDeleteTree(HKEY_CLASSES_ROOT, (u"CLSID\\" + kinetra::GuidToWString(clsid)).c_str());
}

// Whether the process has the shared object loaded (without loading it).
bool IsLoaded(const char* path) {
  // RTLD_NOLOAD gives a handle only when the object is already resident, but that handle counts as
  // a reference. Without the dlclose the probe itself would keep the module loaded.
  void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

struct Servers : ::testing::Test {
  void TearDown() override {
    UnregisterServer(CLSID_TestServerThing);
    // A zero delay unloads unused modules at once, so the next test starts with the server absent.
    CoFreeUnusedLibrariesEx(0, 0);
  }
};

TEST_F(Servers, CreatesFromARegisteredModuleAndUnloadsItWhenUnused) {
  RegisterServer(CLSID_TestServerThing, TEST_SERVER_PATH);
  ASSERT_FALSE(IsLoaded(TEST_SERVER_PATH));
  ComPtr<IThing> thing;
  ASSERT_EQ(CoCreateInstance(CLSID_TestServerThing, nullptr, CLSCTX_INPROC_SERVER, IID_IThing, thing.AsOut()), S_OK);
  EXPECT_EQ(thing->Value(), 42);
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH));

  // The module's own answer: busy while its object lives.
  void* module = dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(module, "DllCanUnloadNow"));
  ASSERT_NE(canUnloadNow, nullptr);
  // The module counts its live objects itself; this is the answer that keeps the call below from
  // unloading it even with no delay.
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH)) << "an object of the module is alive";

  // A second object comes from the module already loaded.
  ComPtr<IThing> second;
  ASSERT_EQ(CoCreateInstance(CLSID_TestServerThing, nullptr, CLSCTX_INPROC, IID_IThing, second.AsOut()), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestServerThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.AsOut()),
            S_OK);
  thing = nullptr;
  second = nullptr;
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "a factory reference is outstanding";
  factory = nullptr;
  EXPECT_EQ(canUnloadNow(), S_OK);
  // The test's own handle would keep the module resident and make the unload check below fail.
  // From here on canUnloadNow may point into unloaded code and must not be called.
  dlclose(module);

  CoFreeUnusedLibraries();
  EXPECT_TRUE(IsLoaded(TEST_SERVER_PATH)) << "unused, but its unload delay has only begun";
  // The same request with a zero delay does not wait, so the module goes now.
  CoFreeUnusedLibrariesEx(0, 0);
  EXPECT_FALSE(IsLoaded(TEST_SERVER_PATH));

  // And it is loaded again on demand.
  ASSERT_EQ(CoCreateInstance(CLSID_TestServerThing, nullptr, CLSCTX_INPROC_SERVER, IID_IThing, thing.AsOut()), S_OK);
  EXPECT_EQ(thing->Value(), 42);
}

TEST_F(Servers, FailuresOfRegisteredServers) {
  struct Case {
    const char* what;
    std::string path;
    IID iid;
    HRESULT hr;
  } cases[] = {
      {"missing file", "/nonexistent/kinetra/server.so", IID_IUnknown, CO_E_DLLNOTFOUND},
      {"not a shared object", "/etc/hostname", IID_IUnknown, CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", TEST_NOEXPORTS_PATH, IID_IUnknown, CO_E_ERRORINDLL},
      {"empty path", "", IID_IUnknown, REGDB_E_CLASSNOTREG},
      {"interface the object lacks", TEST_SERVER_PATH, IID_IStream, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    // Each case registers its own path under the same class and removes it again, so no case sees
    // the server of the one before.
    RegisterServer(CLSID_TestServerThing, c.path);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestServerThing, nullptr, CLSCTX_INPROC_SERVER, c.iid, &p), c.hr) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
    UnregisterServer(CLSID_TestServerThing);
  }
  // The module refuses aggregation itself; the runtime refuses other interfaces first.
  RegisterServer(CLSID_TestServerThing, TEST_SERVER_PATH);
  auto* outer = new Outer;
  void* p = reinterpret_cast<void*>(1);
  // An IUnknown request is legal for aggregation, so it gets as far as the module's factory; the
  // IThing request further down is not.
  EXPECT_EQ(CoCreateInstance(CLSID_TestServerThing, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestServerThing, outer, CLSCTX_INPROC_SERVER, IID_IThing, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  outer->Release();
}

TEST(GuidText, ConvertsBothWays) {
  constexpr GUID g = MakeGuid("{b87beb7b-8d29-423f-ae4d-6582c10175ac}");
  // The text takes 38 characters plus a terminator. The size passed and the count returned both
  // include the terminator, hence 39.
  OLECHAR buf[39];
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0) << "too small";
  ASSERT_EQ(StringFromGUID2(g, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");

  // StringFromCLSID allocates a block that the caller frees; comparing counts shows that
  // CoTaskMemFree returned it and that parsing kept none.
  const size_t blocks = CoTaskMemLiveBlocks();
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"{B87BEB7B-8D29-423F-AE4D-6582C10175AC}");
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, g);
  IID iid{};
  EXPECT_EQ(IIDFromString(u"{b87beb7b-8d29-423f-ae4d-6582c10175ac}", &iid), S_OK) << "either case";
  EXPECT_EQ(iid, g);
  CoTaskMemFree(text);
  EXPECT_EQ(CoTaskMemLiveBlocks(), blocks);
  // Null text is not an error: it stands for the null class.
  EXPECT_EQ(CLSIDFromString(nullptr, &back), S_OK);
  EXPECT_EQ(back, CLSID_NULL);

  // Makes the next task allocation fail. The setting outlives the test, so it is cleared at the
  // end.
  CoTaskMemFailAfter(0);
  EXPECT_EQ(StringFromCLSID(g, &text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  CoTaskMemFailClear();
}

TEST(GuidText, RefusesMalformedText) {
  // Covers missing braces, a missing end, a trailing character, a digit outside ASCII, a wrong
  // separator and a name that is no GUID.
  const char16_t* bad[] = {u"", u"{}", u"B87BEB7B-8D29-423F-AE4D-6582C10175AC", u"{B87BEB7B-8D29-423F-AE4D-6582C10175AC",
                           u"{B87BEB7B-8D29-423F-AE4D-6582C10175AC}x", u"{B87BEB7B-8D29-423F-AE4D-6582C10175A\u0660}",
                           u"{B87BEB7B-8D29-423F-AE4D_6582C10175AC}", u"Kinetra.Thing"};
  for (const char16_t* text : bad) {
    // Starting from a non-null value shows that the failing call writes CLSID_NULL. IIDFromString
    // reports the same text with a different error code.
    CLSID clsid = IID_IUnknown;
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid, CLSID_NULL);
    IID iid = IID_IUnknown;
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
  }
  EXPECT_EQ(CLSIDFromString(u"{B87BEB7B-8D29-423F-AE4D-6582C10175AC}", nullptr), E_INVALIDARG);
  // Text without a terminator within a GUID's reach is read no further than that.
  OLECHAR unterminated[39];
  // The array has no terminator at all, so a parser that first looked for the end of the text
  // would run past it.
  std::fill(std::begin(unterminated), std::end(unterminated), u'A');
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromString(unterminated, &clsid), CO_E_CLASSSTRING);
}

}  // namespace
