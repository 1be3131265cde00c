// Filter modules as in-process servers: registration into the private registry and the
// filter mapper, creation through the registry, self-registration of a created filter,
// and per-module unload answers with two modules loaded at once.
#include "Fixture.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "module/PassThrough.h"
#include "win32/Module.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

namespace kinetra::test {
namespace {

// Loads filter modules as libraries and drives them through their four server entry points,
// checking what registration leaves in the class registry and the filter mapper, and that each
// module bases its unload answer on its own objects, factory references and locks. Server wraps
// one loaded library. A test gets a factory from it or registers the class, creates filters, and
// must release them before the Server goes, because their code lives in the library. The last
// tests run factories of the test program itself against both generations of the mapper.
constexpr GUID CLSID_ModuleA = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0F00A}");
// Both ids must equal those built into the modules at MODULE_A_PATH and MODULE_B_PATH, or the
// class lookups fail.
constexpr GUID CLSID_ModuleB = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0F00B}");
constexpr GUID CLSID_TestPage = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0F0C1}");

// A loaded module's entry points.
struct Server {
  // Loads the library and finds the entry points by their exported names. The casts must match the
  // real signatures, as the compiler cannot check them.
  explicit Server(const char* path) : path(path), module(LoadLibrary(Utf8ToUtf16(path).c_str())) {
    EXPECT_NE(module, nullptr) << path;
    getClassObject = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
    registerServer = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(module, "DllUnregisterServer"));
  }
  // Objects from the module must be gone by now, since their code may be unloaded with it. Each
  // test declares its Server before the interface pointers, so C++ destroys those pointers first.
  ~Server() { FreeLibrary(module); }
  std::string path;
  HMODULE module;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  DllRegisterServerFn registerServer = nullptr;
  DllRegisterServerFn unregisterServer = nullptr;
};

// The default or named string value of an HKCR key; empty when absent.
std::u16string ReadString(const std::u16string& path, const char16_t* name = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  // Zero-filled, so a shorter value stored without a terminator still ends properly. A value too
  // large for the buffer makes the query fail and is reported as empty.
  WCHAR data[1024] = {};
  DWORD size = sizeof(data);
  DWORD type = 0;
  const LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  // A missing value, a type other than REG_SZ and a stored empty string all give the same empty
  // result; use KeyExists to test for presence.
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::u16string(data) : std::u16string();
}

bool KeyExists(const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Friendly names of the filters the mapper finds, whatever their types.
std::vector<std::u16string> MatchingFilters() {
  std::vector<std::u16string> names;
  ComPtr<IFilterMapper2> mapper;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper.AsOut()),
            S_OK);
  ComPtr<IEnumMoniker> e;
  // Merit 0, no exact match, no required pins and no type lists keep the search from excluding
  // filters by those criteria.
  if (FAILED(mapper->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0,
                                         nullptr, nullptr, nullptr)))
    return names;
  IMoniker* moniker = nullptr;
  while (e->Next(1, &moniker, nullptr) == S_OK) {
    ComPtr<IMoniker> held;
    // Attach takes over the reference that Next returned, so each moniker is released at the end
    // of its round, also when the loop continues early.
    held.Attach(moniker);
    ComPtr<IPropertyBag> bag;
    if (FAILED(held->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut()))) continue;
    VARIANT v;
    VariantInit(&v);
    // The name is copied here, before VariantClear frees the string it came from.
    if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) names.emplace_back(v.bstrVal);
    VariantClear(&v);
  }
  return names;
}

bool Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

using Modules = BaseClassTest;

TEST_F(Modules, RegisterCreateThroughTheRegistryAndUnregister) {
  Server a(MODULE_A_PATH);
  const std::u16string classKey = u"CLSID\\" + GuidToWString(CLSID_ModuleA);
  ASSERT_EQ(a.registerServer(), S_OK);
  EXPECT_EQ(ReadString(classKey), u"Kinetra Test Pass-Through A");
  // The entry must hold the path the module was loaded from, because CoCreateInstance uses it to
  // find the library.
  EXPECT_EQ(ReadString(classKey + u"\\InprocServer32"), Utf8ToUtf16(MODULE_A_PATH));
  EXPECT_EQ(ReadString(classKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_TRUE(Contains(MatchingFilters(), u"Kinetra Test Pass-Through A"));

  {
    ComPtr<IBaseFilter> filter;
    // Goes through the registry entries just written and not through the Server's function
    // pointers, so it proves that they are usable.
    ASSERT_EQ(CoCreateInstance(CLSID_ModuleA, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.AsOut()), S_OK);
    EXPECT_EQ(PinsOf(filter.Get()).size(), 2u);
    CLSID id;
    filter->GetClassID(&id);
    EXPECT_EQ(id, CLSID_ModuleA);
    EXPECT_EQ(a.canUnloadNow(), S_FALSE);
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "the module's objects do not count for this program";
    // The module keeps an object count of its own, so its live filter leaves this program's count
    // at 0.
    EXPECT_EQ(TBCBaseObject::ObjectsActive(), 0);
  }
  EXPECT_EQ(a.canUnloadNow(), S_OK);

  // Removes the class key and the mapper entry, so later tests do not find this filter.
  ASSERT_EQ(a.unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(classKey));
  EXPECT_FALSE(Contains(MatchingFilters(), u"Kinetra Test Pass-Through A"));
  ComPtr<IBaseFilter> none;
  EXPECT_EQ(CoCreateInstance(CLSID_ModuleA, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, none.AsOut()),
            REGDB_E_CLASSNOTREG);
}

TEST_F(Modules, EachModuleAnswersForItsOwnObjects) {
  Server a(MODULE_A_PATH);
  Server b(MODULE_B_PATH);
  ComPtr<IClassFactory> factoryA;
  ASSERT_EQ(a.getClassObject(CLSID_ModuleA, IID_IClassFactory, factoryA.AsOut()), S_OK);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(b.getClassObject(CLSID_ModuleA, IID_IClassFactory, &none), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(a.canUnloadNow(), S_FALSE) << "a factory reference";
  EXPECT_EQ(b.canUnloadNow(), S_OK);

  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(factoryA->CreateInstance(nullptr, IID_IBaseFilter, filter.AsOut()), S_OK);
  // With the factory reference dropped, the filter alone has to keep module A loaded.
  factoryA.Reset();
  EXPECT_EQ(a.canUnloadNow(), S_FALSE) << "a live object";
  EXPECT_EQ(b.canUnloadNow(), S_OK);

  ComPtr<IClassFactory> factoryB;
  ASSERT_EQ(b.getClassObject(CLSID_ModuleB, IID_IClassFactory, factoryB.AsOut()), S_OK);
  ASSERT_EQ(factoryB->LockServer(TRUE), S_OK);
  // The lock belongs to the module and not to this reference. It survives the release, and a
  // factory pointer fetched later can undo it.
  factoryB.Reset();
  EXPECT_EQ(b.canUnloadNow(), S_FALSE) << "a server lock";
  filter.Reset();
  EXPECT_EQ(a.canUnloadNow(), S_OK);
  ASSERT_EQ(b.getClassObject(CLSID_ModuleB, IID_IClassFactory, factoryB.AsOut()), S_OK);
  ASSERT_EQ(factoryB->LockServer(FALSE), S_OK);
  factoryB.Reset();
  EXPECT_EQ(b.canUnloadNow(), S_OK);
}

TEST_F(Modules, ACreatedFilterRegistersItsOwnClass) {
  Server a(MODULE_A_PATH);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(a.getClassObject(CLSID_ModuleA, IID_IClassFactory, factory.AsOut()), S_OK);
  ComPtr<IAMovieSetup> setup;
  // The module was not registered beforehand; the factory comes straight from its entry point.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IAMovieSetup, setup.AsOut()), S_OK);
  const std::u16string classKey = u"CLSID\\" + GuidToWString(CLSID_ModuleA);
  // The filter finds the factory for its class in its own module and registers that, so the path
  // written is the module's and not the test program's.
  ASSERT_EQ(setup->Register(), S_OK);
  EXPECT_EQ(ReadString(classKey + u"\\InprocServer32"), Utf8ToUtf16(MODULE_A_PATH));
  EXPECT_TRUE(Contains(MatchingFilters(), u"Kinetra Test Pass-Through A"));
  ASSERT_EQ(setup->Unregister(), S_OK);
  EXPECT_FALSE(KeyExists(classKey));
  EXPECT_FALSE(Contains(MatchingFilters(), u"Kinetra Test Pass-Through A"));
}

TEST_F(Modules, AggregationThroughTheModulesFactory) {
  Server a(MODULE_A_PATH);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(a.getClassObject(CLSID_ModuleA, IID_IClassFactory, factory.AsOut()), S_OK);
  struct OuterObject final : ComObject<IPersist> {
    // Only the outer object's identity matters here, so the class id is never needed.
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
  };
  auto outer = MakeComObject<OuterObject>();
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(static_cast<IPersist*>(outer.Get()), IID_IUnknown,
                                    reinterpret_cast<void**>(&inner)),
            S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, filter.AsOut()), S_OK);
  ComPtr<IUnknown> identity;
  filter->QueryInterface(IID_IUnknown, identity.AsOut());
  // The filter's IUnknown must be the outer object's, although the two were built in different
  // binaries.
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(static_cast<IPersist*>(outer.Get())));
  // These two references were counted on the outer object. Dropping them leaves the inner object
  // with only the reference from its creation, so the Release below returns 0.
  filter.Reset();
  identity.Reset();
  EXPECT_EQ(a.canUnloadNow(), S_FALSE);
  EXPECT_EQ(inner->Release(), 0u);
  factory.Reset();
  EXPECT_EQ(a.canUnloadNow(), S_OK);
}

TEST_F(Modules, AModulesFilterStreamsBetweenThisProgramsFilters) {
  Server a(MODULE_A_PATH);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(a.getClassObject(CLSID_ModuleA, IID_IClassFactory, factory.AsOut()), S_OK);
  {
    ComPtr<IBaseFilter> pass;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, pass.AsOut()), S_OK);
    auto source = Hold(new TTestFilter(0, 1, "Source"));
    auto sink = Hold(new TTestFilter(1, 0, "Sink"));
    source->Out(0)->script.offered.emplace_back(MEDIATYPE_Video, SUBTYPE_A);
    graph->AddFilter(source->AsFilter(), u"Source");
    graph->AddFilter(pass.Get(), u"Pass");
    graph->AddFilter(sink->AsFilter(), u"Sink");
    ComPtr<IPin> input;
    ComPtr<IPin> output;
    ASSERT_EQ(pass->FindPin(u"Input", &input), S_OK);
    ASSERT_EQ(pass->FindPin(u"Output", &output), S_OK);
    // Connected from the source downwards, so the pass filter already has its input type when its
    // output is connected.
    ASSERT_EQ(graph->ConnectDirect(source->Out(0), input.Get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(output.Get(), sink->In(0), nullptr), S_OK);
    ASSERT_EQ(graph->Run(0), S_OK);
    // Every sample passes from this program's output pin into the module and back out to the sink,
    // so a call convention that differed between the binaries would show here.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(source->Out(0)->Push(32), S_OK);
    EXPECT_EQ(source->Out(0)->DeliverEndOfStream(), S_OK);
    EXPECT_EQ(sink->In(0)->received, 3);
    // There is one sink, so the end of the stream must be reported exactly once, after it has
    // passed through the module.
    EXPECT_EQ(graph->CountEvents(EC_COMPLETE), 1u);
    // The graph belongs to the fixture and outlives the Server, so it has to let go of the
    // module's filter here, while the library is still loaded.
    graph->Clear();
    // The local pointers to the filter and its pins still hold the object, although the graph has
    // released it.
    EXPECT_EQ(a.canUnloadNow(), S_FALSE);
  }
  factory.Reset();
  EXPECT_EQ(a.canUnloadNow(), S_OK);
}

TEST_F(Modules, ModuleWithoutFactories) {
  Server empty(MODULE_EMPTY_PATH);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(empty.getClassObject(CLSID_ModuleA, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  // For a whole module, having nothing to register is a failure, unlike a single filter's
  // Register, which answers S_FALSE.
  EXPECT_EQ(empty.registerServer(), E_FAIL);
  EXPECT_EQ(empty.unregisterServer(), E_FAIL);
  EXPECT_EQ(empty.canUnloadNow(), S_OK);
}

HRESULT CreateTestPage(REFIID riid, void** ppv) {
  // If the query succeeds, the caller's reference keeps the object alive after this holder goes;
  // if it fails, the holder's release destroys the object.
  auto filter = Hold(new TTestFilter(0, 0, "Page stand-in"));
  return filter->QueryInterface(riid, ppv);
}

TEST_F(Modules, PropertyPageFactory) {
  // This shorter constructor makes a page factory: the class id doubles as the category, the name
  // stays empty and the merit is 0.
  TBCClassFactory* page = new TBCClassFactory(CreateTestPage, CLSID_TestPage);
  EXPECT_EQ(page->FCategory, CLSID_TestPage);
  EXPECT_TRUE(page->FName.empty());
  EXPECT_EQ(page->FMerit, 0u);
  ComPtr<IPersist> object;
  ASSERT_EQ(page->CreateInstance(nullptr, IID_IPersist, object.AsOut()), S_OK);
  object.Reset();

  ComPtr<IFilterMapper2> mapper2;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, mapper2.AsOut()),
            S_OK);
  // Passing false asks for removal. Nothing was registered before, and for a page factory the
  // missing entry still counts as success.
  EXPECT_TRUE(page->RegisterFilter(mapper2.Get(), false)) << "no entry, but a page factory";
  ComPtr<IFilterMapper> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper.AsOut()),
            S_OK);
  EXPECT_FALSE(page->RegisterFilter(mapper.Get(), false)) << "the older mapper knows no such class";
}

TEST_F(Modules, OlderMapperRegistersPinsAndTypes) {
  // Static storage keeps these tables valid for the factory, which outlives the test body.
  static const REGPINTYPES types[] = {{&MEDIATYPE_Video, &SUBTYPE_A}, {&MEDIATYPE_Audio, &GUID_NULL}};
  static const REGFILTERPINS pins[] = {
      {const_cast<LPWSTR>(u"In"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 2, types}};
  // An id of its own keeps this registration from touching the entries of modules A and B.
  constexpr GUID clsid = MakeGuid("{6B1E0C55-8E57-4D0A-9A7B-2C41D5F0F0D1}");
  TBCClassFactory* factory = new TBCClassFactory(CreateFromFactory<TPassThroughFilter>, "Older Mapper Filter",
                                                 clsid, CLSID_LegacyAmFilterCategory, MERIT_NORMAL, 1, pins);
  ComPtr<IFilterMapper> mapper;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, mapper.AsOut()),
            S_OK);
  ASSERT_TRUE(factory->RegisterFilter(mapper.Get(), true));
  // The list comes from the newer mapper interface, so an entry written through the older one must
  // be visible there too.
  EXPECT_TRUE(Contains(MatchingFilters(), u"Older Mapper Filter"));
  // Takes the entry out again, so it does not turn up in the filter lists of other tests.
  EXPECT_TRUE(factory->RegisterFilter(mapper.Get(), false));
  EXPECT_FALSE(Contains(MatchingFilters(), u"Older Mapper Filter"));
}

}  // namespace
}  // namespace kinetra::test
