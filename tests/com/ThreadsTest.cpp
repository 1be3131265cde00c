// The COM runtime used from several threads at once.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "PrivateRegistry.h"
#include "TestInterfaces.h"
#include "com/Com.h"
#include "com/ComObject.h"
#include "com/PropertyBag.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

namespace {

constexpr int kThreads = 4;

// Each thread gets its own copy of body and its index. All threads are joined before the return,
// so a body may capture the caller's locals by reference.
template <class F>
void RunThreads(int n, F body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
  for (auto& t : threads) t.join();
}

struct Thing final : kinetra::ComObject<IThing> {
  int Value() override { return 3; }
};

// It has no state, so the threads can share the one static instance, and its reference counts are
// fixed numbers.
struct ThingFactory final : IClassFactory {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary holds the new object until the end of this statement, by which time
    // QueryInterface has taken the caller's reference.
    return kinetra::MakeComObject<Thing>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
} g_factory;

HRESULT GetFactory(REFIID riid, void** ppv) { return g_factory.QueryInterface(riid, ppv); }

TEST(Threads, InitialisationAndTaskBlocksPerThread) {
  const size_t before = CoTaskMemLiveBlocks();
  RunThreads(kThreads, [](int i) {
    // Even threads ask for an apartment and odd ones for the multithreaded model. Each still gets
    // S_OK first and S_FALSE for the repeat, so the state belongs to the thread.
    const DWORD model = i % 2 ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
    EXPECT_EQ(CoInitializeEx(nullptr, model), S_OK);
    EXPECT_EQ(CoInitializeEx(nullptr, model), S_FALSE);
    for (int k = 0; k < 1000; ++k) {
      void* p = CoTaskMemAlloc(32);
      BSTR s = SysAllocString(u"x");
      SysFreeString(s);
      CoTaskMemFree(p);
    }
    // The call that returned S_FALSE counts too, so two CoUninitialize calls are needed to
    // balance.
    EXPECT_EQ(CoInitializeCount(), 2u);
    CoUninitialize();
    CoUninitialize();
  });
  EXPECT_EQ(CoTaskMemLiveBlocks(), before);
}

// One thread keeps adding and removing kChanging while the others create objects. The class that
// stays registered must be created each time; the changing one may be found or not, but no other
// result is accepted.
TEST(Threads, CreationWhileClassesComeAndGo) {
  constexpr CLSID kChanging = MakeGuid("{6F1C2E0A-3B7D-4F53-9C1E-2A4B5D6E7F90}");
  CoRegisterBuiltinClass(CLSID_BuiltinThing, &GetFactory);
  std::atomic<bool> stop{false};
  std::thread registrar([&] {
    while (!stop) {
      CoRegisterBuiltinClass(kChanging, &GetFactory);
      CoRegisterBuiltinClass(kChanging, nullptr);
    }
  });
  RunThreads(kThreads, [&](int) {
    for (int k = 0; k < 2000; ++k) {
      ComPtr<IThing> thing;
      ASSERT_EQ(CoCreateInstance(CLSID_BuiltinThing, nullptr, CLSCTX_INPROC_SERVER, IID_IThing, thing.AsOut()), S_OK);
      EXPECT_EQ(thing->Value(), 3);
      // The pointer still holds the first object here, so the check below also shows that a failed
      // creation leaves it null and not at the old object.
      const HRESULT hr = CoCreateInstance(kChanging, nullptr, CLSCTX_INPROC_SERVER, IID_IThing, thing.AsOut());
      EXPECT_TRUE(hr == S_OK || hr == REGDB_E_CLASSNOTREG) << hr;
      EXPECT_EQ(thing == nullptr, FAILED(hr));
    }
  });
  // The flag has to be set before the join, as the registrar loops until it sees it.
  stop = true;
  registrar.join();
  CoRegisterBuiltinClass(CLSID_BuiltinThing, nullptr);
}

// Objects made and released while another thread keeps freeing unused libraries stay
// callable to the last instruction of their Release: the unload delay protects them.
TEST(Threads, ServerUnloadNeverPullsTheModuleFromUnderItsObjects) {
  {
    // The server is found through the unnamed value of this key, which holds the module's path.
    const std::u16string keyName = u"CLSID\\" + kinetra::GuidToWString(CLSID_TestServerThing) + u"\\InprocServer32";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, keyName.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string value = kinetra::Utf8ToUtf16(TEST_SERVER_PATH);
    // The size is in bytes and includes the terminator: a path of 10 characters is written as 22
    // bytes.
    ASSERT_EQ(RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  std::atomic<bool> stop{false};
  std::thread reaper([&] {
    while (!stop) CoFreeUnusedLibraries();
  });
  RunThreads(kThreads, [&](int) {
    for (int k = 0; k < 200; ++k) {
      ComPtr<IThing> thing;
      ASSERT_EQ(CoCreateInstance(CLSID_TestServerThing, nullptr, CLSCTX_INPROC_SERVER, IID_IThing, thing.AsOut()),
                S_OK);
      // Yielding gives the reaper a chance to run while this object is alive, before the call into
      // the module.
      std::this_thread::yield();
      EXPECT_EQ(thing->Value(), 42);
    }
  });
  stop = true;
  reaper.join();
  // A delay of zero unloads at once. This comes after both joins, when no thread holds an object
  // any more.
  CoFreeUnusedLibrariesEx(0, 0);
  // RTLD_NOLOAD gives a handle only if the module is already loaded, so null proves the unload. A
  // handle that does come back adds a reference, hence the dlclose.
  void* handle = dlopen(TEST_SERVER_PATH, RTLD_NOW | RTLD_NOLOAD);
  EXPECT_EQ(handle, nullptr) << "unloaded once every object is gone";
  if (handle) dlclose(handle);
  RegDeleteTree(HKEY_CLASSES_ROOT, (u"CLSID\\" + kinetra::GuidToWString(CLSID_TestServerThing)).c_str());
}

TEST(Threads, RunningObjectTableUnderConcurrentUse) {
  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf()), S_OK);
  // Walks the table one moniker at a time until Next stops returning S_OK.
  auto count = [&] {
    ComPtr<IEnumMoniker> e;
    EXPECT_EQ(rot->EnumRunning(e.ReleaseAndGetAddressOf()), S_OK);
    int n = 0;
    ComPtr<IMoniker> m;
    while (e->Next(1, m.ReleaseAndGetAddressOf(), nullptr) == S_OK) ++n;
    return n;
  };
  const int before = count();
  RunThreads(kThreads, [&](int i) {
    for (int k = 0; k < 300; ++k) {
      // Since k stays below 300, i * 1000 + k is unique across threads: thread 2 at k = 5
      // registers "thread 2005".
      const std::u16string item = u"thread " + kinetra::Utf8ToUtf16(std::to_string(i * 1000 + k));
      ComPtr<IMoniker> name;
      ASSERT_EQ(CreateItemMoniker(u"!", item.c_str(), name.ReleaseAndGetAddressOf()), S_OK);
      auto object = kinetra::MakeComObject<Thing>();
      DWORD cookie = 0;
      ASSERT_EQ(rot->Register(0, object.Get(), name.Get(), &cookie), S_OK);
      // The test gives up its own reference, so the bind below can succeed only if the
      // registration keeps the object alive.
      object = nullptr;
      EXPECT_EQ(rot->IsRunning(name.Get()), S_OK);
      ComPtr<IThing> bound;
      EXPECT_EQ(name->BindToObject(nullptr, nullptr, IID_IThing, bound.AsOut()), S_OK);
      if (bound) {
        EXPECT_EQ(bound->Value(), 3);
      }
      // The number is ignored because other threads change it; the call only runs an enumeration
      // among their registrations and revocations.
      count();
      EXPECT_EQ(rot->Revoke(cookie), S_OK);
    }
  });
  EXPECT_EQ(count(), before);
}

// Odd threads write "Value" and even ones read "value", so the lookup has to ignore case.
TEST(Threads, PropertyBagReadersAndWriters) {
  ComPtr<IPropertyBag> bag = kinetra::CreateMemoryPropertyBag();
  const size_t before = CoTaskMemLiveBlocks();
  RunThreads(kThreads, [&](int i) {
    for (int k = 0; k < 500; ++k) {
      VARIANT v;
      VariantInit(&v);
      if (i % 2) {
        v.vt = VT_BSTR;
        v.bstrVal = SysAllocString(k % 2 ? u"1" : u"22");
        EXPECT_EQ(bag->Write(u"Value", &v), S_OK);
      } else {
        v.vt = VT_I4;
        // The preset VT_I4 asks for a conversion from the stored text. E_INVALIDARG is accepted
        // because a reader may come before the first write; after that only 1 or 22 may appear,
        // never a mix of two writes.
        const HRESULT hr = bag->Read(u"value", &v, nullptr);
        EXPECT_TRUE(hr == S_OK || hr == E_INVALIDARG);
        if (hr == S_OK) {
          EXPECT_TRUE(v.lVal == 1 || v.lVal == 22) << v.lVal;
        }
      }
      VariantClear(&v);
    }
  });
  // The bag still owns the last string written, so it has to go before the blocks are counted.
  bag = nullptr;
  EXPECT_EQ(CoTaskMemLiveBlocks(), before) << "the bag's values are freed with it";
}

}  // namespace
