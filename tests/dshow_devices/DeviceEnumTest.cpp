// The system device enumerator and its device monikers: categories, filters registered in
// a category, order, flags, display names, property bags, binding and persistence.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "../dshow_core/PrivateRegistry.h"
#include "com/Com.h"
#include "com/ComObject.h"
#include "com/Streams.h"
#include "dshow/BuiltinClass.h"
#include "dshow/DeviceEnum.h"
#include "dshow/DeviceMoniker.h"
#include "dshow/HardwareDevices.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"

namespace {

using kinetra::GuidToString;
using kinetra::GuidToWString;

// Namespace-scope initialisation runs before the test runner starts, so the environment is in
// place before the first test. GoogleTest owns the object from here on; nothing in this file may
// delete it.
const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new kinetra::test::PrivateRegistry);

// A class that device monikers bind to; it records what its property bag held.
constexpr CLSID kLoadable = MakeGuid("{6D3A0001-0000-4000-8000-0000000DE71C}");
constexpr CLSID kPlain = MakeGuid("{6D3A0002-0000-4000-8000-0000000DE71C}");
// Tests register this CLSID as a filter in a category, but no BuiltinClassRegistration below
// exists for it. Its moniker can therefore be listed and named while binding it to an object
// fails.
constexpr CLSID kUnregistered = MakeGuid("{6D3A0003-0000-4000-8000-0000000DE71C}");
// The result Loadable::Load returns. It is global because the object is created inside
// BindToObject, so a test has no instance to configure before Load runs. A test that changes it
// must put S_OK back.
std::atomic<HRESULT> loadResult{S_OK};

// The bag-aware target of a moniker: it counts Load calls and keeps the FriendlyName it read, so a
// test can prove that binding both created the object and passed it the right property bag.
class Loadable final : public kinetra::ComObject<IPersistPropertyBag> {
 public:
  // QueryInterface takes the caller's reference and Release then gives up the creation reference.
  // On success the caller holds the only one; on failure the object goes away here and only the
  // error code leaves.
  static HRESULT Create(REFIID riid, void** ppv) {
    auto* object = new Loadable;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IPersist is the base of IPersistPropertyBag, and ComObject is parameterised with the derived
    // interface only, so the base IID gets its own answer here.
    if (ppv && riid == IID_IPersist) return Hand(static_cast<IPersist*>(this), ppv);
    return ComObject::QueryInterface(riid, ppv);
  }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = kLoadable;
    return S_OK;
  }
  HRESULT InitNew() override { return S_OK; }
  // The name is read before the configured result is returned, so even a refused load has looked
  // at its bag. A failed Read leaves name as it was, while a null BSTR becomes an empty string.
  HRESULT Load(IPropertyBag* bag, IErrorLog*) override {
    ++loads;
    VARIANT v;
    VariantInit(&v);
    // Setting the type before Read asks the bag for a string; VariantClear then frees the BSTR,
    // which is why the text is copied out first.
    v.vt = VT_BSTR;
    if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr))) name = v.bstrVal ? v.bstrVal : u"";
    VariantClear(&v);
    return loadResult.load();
  }
  HRESULT Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }

  int loads = 0;
  std::u16string name;
};

// A class without IPersistPropertyBag.
class Plain final : public kinetra::ComObject<IPersist> {
 public:
  static HRESULT Create(REFIID riid, void** ppv) {
    auto* object = new Plain;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = kPlain;
    return S_OK;
  }
};

// These two objects make the classes creatable by CLSID, each through a plain function given as a
// template argument. They must outlive every bind in the tests, hence namespace scope.
const kinetra::BuiltinClassRegistration loadableClass(kLoadable, &kinetra::BuiltinClassObject<&Loadable::Create>);
const kinetra::BuiltinClassRegistration plainClass(kPlain, &kinetra::BuiltinClassObject<&Plain::Create>);

// One listed moniker with its identifying strings already read out. The moniker is kept too, so
// that tests can bind, compare or save it after the enumerator is gone.
struct Entry {
  std::u16string name;
  std::u16string clsid;
  std::u16string display;
  ComPtr<IMoniker> moniker;
};

// Returns an empty string both for a property that is missing and for one that is empty, so a
// caller can't tell the two apart.
std::u16string ReadString(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  std::u16string text;
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.bstrVal) text = v.bstrVal;
  VariantClear(&v);
  return text;
}

// The moniker allocates the name with the COM task allocator and the caller frees it.
// CoTaskMemFree accepts null, so a failed call needs no separate path.
std::u16string DisplayName(IMoniker* m) {
  LPOLESTR name = nullptr;
  EXPECT_EQ(m->GetDisplayName(nullptr, nullptr, &name), S_OK);
  std::u16string text = name ? name : u"";
  CoTaskMemFree(name);
  return text;
}

class DeviceEnumTest : public ::testing::Test {
 protected:
  // Each test gets fresh COM objects, but the registry environment is shared by the whole run.
  // What one test registers can be seen by the next, which is why tests use category GUIDs of
  // their own.
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devEnum_)), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper_)), S_OK);
  }

  // The entries of a category, S_OK expected.
  std::vector<Entry> List(REFCLSID category, DWORD flags = 0) {
    std::vector<Entry> entries;
    ComPtr<IEnumMoniker> e;
    // An empty category answers S_FALSE, which counts as a failure here. Tests that expect an
    // empty category call CreateClassEnumerator directly instead of this helper.
    const HRESULT hr = devEnum_->CreateClassEnumerator(category, &e, flags);
    EXPECT_EQ(hr, S_OK);
    if (hr != S_OK) return entries;
    ComPtr<IMoniker> m;
    while (e->Next(1, &m, nullptr) == S_OK) {
      ComPtr<IPropertyBag> bag;
      EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), S_OK);
      // The failed expectation above has already been recorded; skipping the moniker avoids
      // reading through a null bag.
      if (!bag) continue;
      entries.push_back(
          {ReadString(bag.Get(), u"FriendlyName"), ReadString(bag.Get(), u"CLSID"), DisplayName(m.Get()), m});
    }
    return entries;
  }

  // Registers a filter without pins: REGFILTER2 is zeroed, so its pin count is 0. With a null
  // instance, the CLSID string becomes the last part of the display name. The ASSERT leaves only
  // this helper, so a calling test carries on after a failure.
  void Register(REFCLSID clsid, const char16_t* name, const CLSID* category, const char16_t* instance = nullptr,
                DWORD merit = MERIT_NORMAL) {
    REGFILTER2 data{};
    data.dwVersion = 2;
    data.dwMerit = merit;
    ASSERT_EQ(mapper_->RegisterFilter(clsid, name, nullptr, category, instance, &data), S_OK);
  }

  ComPtr<ICreateDevEnum> devEnum_;
  ComPtr<IFilterMapper2> mapper_;
};

// Looks each standard category up by CLSID instead of by position, so additional categories from
// other tests do no harm. The order is checked separately over the complete list.
TEST_F(DeviceEnumTest, StandardCategoriesAreListedInOrder) {
  const std::vector<Entry> categories = List(CLSID_ActiveMovieCategories);
  struct Expected {
    const GUID& category;
    const char16_t* name;
  };
  const Expected expected[] = {
      {CLSID_VideoInputDeviceCategory, u"Video Capture Sources"},
      {CLSID_AudioInputDeviceCategory, u"Audio Capture Sources"},
      {CLSID_LegacyAmFilterCategory, u"DirectShow Filters"},
      {CLSID_VideoCompressorCategory, u"Video Compressors"},
      {CLSID_AudioCompressorCategory, u"Audio Compressors"},
      {CLSID_AudioRendererCategory, u"Audio Renderers"},
      {CLSID_MidiRendererCategory, u"Midi Renderers"},
  };
  for (const Expected& x : expected) {
    const std::u16string clsid = GuidToWString(x.category);
    auto it = std::find_if(categories.begin(), categories.end(), [&](const Entry& e) { return e.clsid == clsid; });
    ASSERT_NE(it, categories.end()) << GuidToString(x.category);
    EXPECT_EQ(it->name, x.name);
    EXPECT_EQ(it->display, u"@device:sw:" + GuidToWString(CLSID_ActiveMovieCategories) + u"\\" + clsid);
  }
  // Compares neighbours, starting at 1 so that i - 1 is valid. Both names are copied and folded to
  // lower case first, because the expected order ignores case. Only ASCII letters are folded: 'D'
  // (68) becomes 'd' (100). Equal names are allowed.
  for (size_t i = 1; i < categories.size(); ++i) {
    std::u16string a = categories[i - 1].name, b = categories[i].name;
    for (auto* s : {&a, &b})
      for (char16_t& c : *s) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    EXPECT_LE(a, b) << i;
  }
}

// Seeding must only fill gaps. One category unknown to the standard set and one standard category
// under another name are created first, and both must come through RegisterStandardCategories
// unchanged.
TEST_F(DeviceEnumTest, SeedingKeepsExistingCategories) {
  constexpr CLSID custom = MakeGuid("{6D3A0010-0000-4000-8000-0000000DE71C}");
  ASSERT_EQ(mapper_->CreateCategory(custom, MERIT_NORMAL, u"Custom Category"), S_OK);
  ASSERT_EQ(mapper_->CreateCategory(CLSID_MidiRendererCategory, MERIT_UNLIKELY, u"Renamed Midi"), S_OK);
  EXPECT_EQ(kinetra::RegisterStandardCategories(), S_OK);
  std::vector<std::u16string> names;
  for (const Entry& e : List(CLSID_ActiveMovieCategories)) names.push_back(e.name);
  EXPECT_NE(std::find(names.begin(), names.end(), u"Custom Category"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"Renamed Midi"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), u"Midi Renderers"), names.end());
  // Puts the standard name back, since the registry is shared and
  // StandardCategoriesAreListedInOrder looks for "Midi Renderers" whatever order the tests run in.
  ASSERT_EQ(mapper_->CreateCategory(CLSID_MidiRendererCategory, MERIT_NORMAL, u"Midi Renderers"), S_OK);
}

TEST_F(DeviceEnumTest, FilterAppearsOnlyInItsCategory) {
  constexpr CLSID mine = MakeGuid("{6D3A0020-0000-4000-8000-0000000DE71C}");
  constexpr CLSID other = MakeGuid("{6D3A0021-0000-4000-8000-0000000DE71C}");
  ASSERT_EQ(mapper_->CreateCategory(mine, MERIT_NORMAL, u"Mine"), S_OK);
  ASSERT_EQ(mapper_->CreateCategory(other, MERIT_NORMAL, u"Other"), S_OK);
  // No instance is given, so the display name checked below ends in the CLSID itself.
  Register(kLoadable, u"Only Mine", &mine);

  const std::vector<Entry> entries = List(mine);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, u"Only Mine");
  EXPECT_EQ(entries[0].clsid, GuidToWString(kLoadable));
  EXPECT_EQ(entries[0].display, u"@device:sw:" + GuidToWString(mine) + u"\\" + GuidToWString(kLoadable));

  // A registered category without filters and a category never registered: S_FALSE, no
  // enumerator.
  for (const CLSID& empty : {other, MakeGuid("{6D3A0022-0000-4000-8000-0000000DE71C}")}) {
    // Starts from a non-null dummy value so that the null check proves the call wrote the pointer.
    // A raw pointer is used because a ComPtr would try to release the dummy.
    IEnumMoniker* e = reinterpret_cast<IEnumMoniker*>(1);
    EXPECT_EQ(devEnum_->CreateClassEnumerator(empty, &e, 0), S_FALSE);
    EXPECT_EQ(e, nullptr);
  }
  ComPtr<IEnumMoniker> legacy;
  // The legacy category may have no entries in this registry, which is a valid state. The check
  // therefore runs only if an enumerator is returned, where List would report a failure.
  if (devEnum_->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &legacy, 0) == S_OK) {
    ComPtr<IMoniker> m;
    while (legacy->Next(1, &m, nullptr) == S_OK)
      EXPECT_EQ(DisplayName(m.Get()).find(GuidToWString(mine)), std::u16string::npos);
  }
  EXPECT_EQ(devEnum_->CreateClassEnumerator(mine, nullptr, 0), E_POINTER);
  // The null instance matches the one used at registration. With its only filter gone, the
  // category goes back to answering S_FALSE.
  ASSERT_EQ(mapper_->UnregisterFilter(&mine, nullptr, kLoadable), S_OK);
  ComPtr<IEnumMoniker> gone;
  EXPECT_EQ(devEnum_->CreateClassEnumerator(mine, &gone, 0), S_FALSE);
}

// The expected list separates three sort keys. "Gamma" comes last although 'G' (71) is below 'a'
// (97), so case is ignored at first. "Alpha/5" precedes "alpha/3" although 3 is below 5, so case
// decides before the display name does. "beta/0" precedes "beta/1" by display name alone.
TEST_F(DeviceEnumTest, OrderIsByFriendlyNameThenDisplayName) {
  constexpr CLSID category = MakeGuid("{6D3A0030-0000-4000-8000-0000000DE71C}");
  // Registered in an order that neither the names nor the instances follow.
  Register(kLoadable, u"beta", &category, u"1");
  Register(kLoadable, u"alpha", &category, u"3");
  Register(kLoadable, u"Gamma", &category, u"2");
  Register(kLoadable, u"Alpha", &category, u"5");
  Register(kLoadable, u"beta", &category, u"0");
  std::vector<std::u16string> order;
  // Every instance in this test is one character long, so the last character of the display name
  // is the whole instance.
  for (const Entry& e : List(category)) order.push_back(e.name + u"/" + e.display.substr(e.display.size() - 1));
  const std::vector<std::u16string> expected = {u"Alpha/5", u"alpha/3", u"beta/0", u"beta/1", u"Gamma/2"};
  EXPECT_EQ(order, expected);
  // The same order every time.
  std::vector<std::u16string> again;
  for (const Entry& e : List(category)) again.push_back(e.name + u"/" + e.display.substr(e.display.size() - 1));
  EXPECT_EQ(again, order);
}

TEST_F(DeviceEnumTest, FlagsSelectMeritAndKind) {
  constexpr CLSID category = MakeGuid("{6D3A0040-0000-4000-8000-0000000DE71C}");
  // Both entries share a CLSID and differ only in instance, so they stay two separate
  // registrations.
  Register(kLoadable, u"Usable", &category, u"usable", MERIT_NORMAL);
  Register(kLoadable, u"Never", &category, u"never", MERIT_DO_NOT_USE);
  EXPECT_EQ(List(category).size(), 2u);
  // The comparison is strict: an entry whose merit is exactly MERIT_DO_NOT_USE is left out.
  const std::vector<Entry> above = List(category, CDEF_MERIT_ABOVE_DO_NOT_USE);
  ASSERT_EQ(above.size(), 1u);
  EXPECT_EQ(above[0].name, u"Usable");
  EXPECT_EQ(List(category, CDEF_DEVMON_FILTER).size(), 2u);
  ComPtr<IEnumMoniker> e;
  // Registered filters are neither hardware devices nor DMOs, so asking for only those kinds
  // leaves the category empty.
  EXPECT_EQ(devEnum_->CreateClassEnumerator(category, &e, CDEF_DEVMON_PNP_DEVICE), S_FALSE);
  EXPECT_EQ(devEnum_->CreateClassEnumerator(category, &e, CDEF_DEVMON_DMO), S_FALSE);
}

TEST_F(DeviceEnumTest, MonikerNamesBagsAndEquality) {
  constexpr CLSID category = MakeGuid("{6D3A0050-0000-4000-8000-0000000DE71C}");
  // An unusual merit value, so that reading it back below can't succeed by matching a default.
  // "Bagged" sorts before "Second", which fixes entries[0] and entries[1].
  Register(kLoadable, u"Bagged", &category, u"bagged", 0x123456);
  Register(kLoadable, u"Second", &category, u"second");
  const std::vector<Entry> entries = List(category);
  ASSERT_EQ(entries.size(), 2u);
  IMoniker* m = entries[0].moniker.Get();
  const std::u16string display = u"@device:sw:" + GuidToWString(category) + u"\\bagged";
  EXPECT_EQ(entries[0].display, display);

  ComPtr<IMoniker> parsed = kinetra::ParseDeviceDisplayName(display);
  ASSERT_TRUE(parsed);
  // Equality is checked in both directions and against a sibling in the same category, which
  // differs in instance only.
  EXPECT_EQ(m->IsEqual(parsed.Get()), S_OK);
  EXPECT_EQ(parsed->IsEqual(m), S_OK);
  EXPECT_EQ(m->IsEqual(entries[1].moniker.Get()), S_FALSE);
  // ParseDisplayName takes a mutable string, so it gets a copy instead of the entry's own text.
  std::u16string text = entries[1].display;
  IMoniker* reparsed = nullptr;
  ULONG eaten = 0;
  ASSERT_EQ(m->ParseDisplayName(nullptr, nullptr, text.data(), &eaten, &reparsed), S_OK);
  EXPECT_EQ(eaten, text.size());
  EXPECT_EQ(reparsed->IsEqual(entries[1].moniker.Get()), S_OK);
  reparsed->Release();
  std::u16string junk = u"@device:cm:x";
  // Both outputs still hold values from the successful parse, so these checks show that a failed
  // parse resets them to null and 0.
  EXPECT_EQ(m->ParseDisplayName(nullptr, nullptr, junk.data(), &eaten, &reparsed), MK_E_SYNTAX);
  EXPECT_EQ(reparsed, nullptr);
  EXPECT_EQ(eaten, 0u);
  DWORD h1 = 0, h2 = 0;
  EXPECT_EQ(m->Hash(&h1), S_OK);
  EXPECT_EQ(parsed->Hash(&h2), S_OK);
  // Equal monikers must have equal hashes, or a table keyed by the hash would miss them.
  EXPECT_EQ(h1, h2);
  // The rejected names are, in turn: empty, prefix without a category, unknown kind "xx", no
  // backslash after the category, and a category that isn't a GUID.
  for (const char16_t* bad : {u"", u"@device:sw:", u"@device:xx:{6D3A0050-0000-4000-8000-0000000DE71C}\\a",
                              u"@device:sw:{6D3A0050-0000-4000-8000-0000000DE71C}a", u"@device:pnp:{nonsense}\\a"})
    EXPECT_FALSE(kinetra::ParseDeviceDisplayName(bad));

  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(m->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), S_OK);
  EXPECT_EQ(ReadString(bag.Get(), u"FriendlyName"), u"Bagged");
  EXPECT_EQ(ReadString(bag.Get(), u"CLSID"), GuidToWString(kLoadable));
  VARIANT merit;
  // The variant stays VT_EMPTY, so the bag chooses the type itself, and the type it chose is part
  // of what is tested.
  VariantInit(&merit);
  ASSERT_EQ(bag->Read(u"Merit", &merit, nullptr), S_OK);
  EXPECT_EQ(merit.vt, VT_I4);
  EXPECT_EQ(merit.lVal, 0x123456);
  VARIANT data;
  VariantInit(&data);
  ASSERT_EQ(bag->Read(u"FilterData", &data, nullptr), S_OK);
  EXPECT_EQ(data.vt, VT_ARRAY | VT_UI1);
  // The byte array is owned by the variant and has to be cleared; the integer merit above owns
  // nothing.
  VariantClear(&data);
  ComPtr<IStream> notABag;
  EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&notABag)), E_NOINTERFACE);
}

TEST_F(DeviceEnumTest, BindToObjectCreatesAndLoadsTheFilter) {
  constexpr CLSID category = MakeGuid("{6D3A0060-0000-4000-8000-0000000DE71C}");
  Register(kLoadable, u"Loaded From Bag", &category, u"loadable");
  Register(kPlain, u"Plain", &category, u"plain");
  Register(kUnregistered, u"Nobody", &category, u"nobody");
  ComPtr<IMoniker> loadable = kinetra::CreateDeviceMoniker(category, u"loadable");
  ComPtr<IMoniker> plain = kinetra::CreateDeviceMoniker(category, u"plain");
  ComPtr<IMoniker> nobody = kinetra::CreateDeviceMoniker(category, u"nobody");
  // Nothing is registered under this instance. Creating the moniker doesn't report that; the binds
  // below do.
  ComPtr<IMoniker> missing = kinetra::CreateDeviceMoniker(category, u"missing");

  ComPtr<IPersistPropertyBag> object;
  ASSERT_EQ(loadable->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&object)), S_OK);
  // The downcast holds because this moniker's CLSID is registered to Loadable::Create in this same
  // process, so the interface pointer belongs to a real Loadable.
  auto* created = static_cast<Loadable*>(object.Get());
  EXPECT_EQ(created->loads, 1);
  EXPECT_EQ(created->name, u"Loaded From Bag");

  ComPtr<IPersist> persist;
  // Plain has no IPersistPropertyBag, so this shows that binding succeeds without a load step for
  // such classes.
  EXPECT_EQ(plain->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&persist)), S_OK);
  CLSID clsid{};
  ASSERT_TRUE(persist);
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, kPlain);
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(plain->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)), E_NOINTERFACE);
  // Two different failures: this entry exists but its class can't be created, while the next
  // moniker has no entry at all.
  EXPECT_EQ(nobody->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&persist)), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(missing->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&persist)), MK_E_NOOBJECT);
  ComPtr<IPropertyBag> bag;
  EXPECT_EQ(missing->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), MK_E_NOOBJECT);

  // A filter that refuses its bag is not handed out.
  loadResult = E_FAIL;
  // Only EXPECT is used until loadResult is reset; an ASSERT that failed here would leave E_FAIL
  // behind for later tests.
  EXPECT_EQ(loadable->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&object)), E_FAIL);
  EXPECT_FALSE(object);
  loadResult = S_OK;
}

TEST_F(DeviceEnumTest, SavedMonikerBindsToTheSameFilter) {
  constexpr CLSID category = MakeGuid("{6D3A0070-0000-4000-8000-0000000DE71C}");
  Register(kLoadable, u"Persisted", &category, u"persisted");
  const std::vector<Entry> entries = List(category);
  ASSERT_EQ(entries.size(), 1u);
  ComPtr<IPersistStream> persist = entries[0].moniker.As<IPersistStream>();
  ASSERT_TRUE(persist);
  ComPtr<IStream> stream;
  ASSERT_EQ(kinetra::MemoryStream::Create(nullptr, 0, &stream), S_OK);
  ASSERT_EQ(OleSaveToStream(persist.Get(), stream.Get()), S_OK);
  LARGE_INTEGER start{};
  // Saving leaves the stream position after the written data. Without this rewind the load would
  // start at the end and find nothing to read.
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IMoniker> loaded;
  ASSERT_EQ(OleLoadFromStream(stream.Get(), IID_PPV_ARGS(&loaded)), S_OK);
  EXPECT_EQ(loaded->IsEqual(entries[0].moniker.Get()), S_OK);
  EXPECT_EQ(DisplayName(loaded.Get()), entries[0].display);
  ComPtr<IPersistPropertyBag> object;
  // Binds the reloaded moniker instead of only comparing it, which shows that the saved form still
  // leads to the registration and its bag.
  ASSERT_EQ(loaded->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&object)), S_OK);
  EXPECT_EQ(static_cast<Loadable*>(object.Get())->name, u"Persisted");
}

TEST_F(DeviceEnumTest, HardwareMonikersNameDevicesThatMayBeGone) {
  const std::u16string display =
      u"@device:pnp:" + GuidToWString(CLSID_VideoInputDeviceCategory) + u"\\v4l2:no-such-bus";
  ComPtr<IMoniker> m = kinetra::ParseDeviceDisplayName(display);
  ASSERT_TRUE(m);
  EXPECT_EQ(DisplayName(m.Get()), display);
  EXPECT_EQ(m->IsEqual(kinetra::CreateHardwareDeviceMoniker(CLSID_VideoInputDeviceCategory, u"v4l2:no-such-bus").Get()),
            S_OK);
  // Same category and same instance text, but a software moniker, so the kind has to take part in
  // equality.
  EXPECT_EQ(m->IsEqual(kinetra::CreateDeviceMoniker(CLSID_VideoInputDeviceCategory, u"v4l2:no-such-bus").Get()),
            S_FALSE);
  ComPtr<IPropertyBag> bag;
  EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), MK_E_NOOBJECT);
  ComPtr<IBaseFilter> filter;
  EXPECT_EQ(m->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)), MK_E_NOOBJECT);

  // The kind survives saving; the filter mappers do not take hardware names as places.
  ComPtr<IStream> stream;
  ASSERT_EQ(kinetra::MemoryStream::Create(nullptr, 0, &stream), S_OK);
  // The temporary returned by As lives until the end of the full expression, long enough for the
  // save.
  ASSERT_EQ(OleSaveToStream(m.As<IPersistStream>().Get(), stream.Get()), S_OK);
  LARGE_INTEGER start{};
  ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IMoniker> loaded;
  ASSERT_EQ(OleLoadFromStream(stream.Get(), IID_PPV_ARGS(&loaded)), S_OK);
  EXPECT_EQ(DisplayName(loaded.Get()), display);
  CLSID category;
  std::u16string instance;
  // This parser yields a category and instance for registered filters, so a well-formed pnp name
  // must still be refused.
  EXPECT_FALSE(kinetra::ParseDeviceMonikerName(display, &category, &instance));
}

// Cameras and sound capture devices of the machine running the tests, when there are any.
TEST_F(DeviceEnumTest, DevicesPresentAreListedWithTheirPath) {
  struct Kind {
    const GUID& category;
    const GUID& clsid;
    const char16_t* pathPrefix;
  };
  int present = 0;
  for (const Kind& kind : {Kind{CLSID_VideoInputDeviceCategory, CLSID_V4L2Capture, u"/dev/video"},
                           Kind{CLSID_AudioInputDeviceCategory, CLSID_AlsaCapture, u"hw:CARD="}}) {
    const std::vector<kinetra::HardwareDevice> devices = kinetra::FindHardwareDevices(kind.category);
    if (devices.empty()) continue;
    ++present;
    // Restricting the list to hardware keeps registered filters of the same category out of the
    // count compared below.
    const std::vector<Entry> listed = List(kind.category, CDEF_DEVMON_PNP_DEVICE);
    ASSERT_EQ(listed.size(), devices.size());
    for (const Entry& e : listed) {
      // rfind with start position 0 can match only at the beginning, so a result of 0 means the
      // text has this prefix.
      EXPECT_EQ(e.display.rfind(u"@device:pnp:" + GuidToWString(kind.category) + u"\\", 0), 0u);
      EXPECT_EQ(e.clsid, GuidToWString(kind.clsid));
      ComPtr<IPropertyBag> bag;
      ASSERT_EQ(e.moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)), S_OK);
      EXPECT_EQ(ReadString(bag.Get(), u"DevicePath").rfind(kind.pathPrefix, 0), 0u);
      EXPECT_EQ(kinetra::ParseDeviceDisplayName(e.display)->IsEqual(e.moniker.Get()), S_OK);
    }
  }
  // The test is skipped only when neither kind of device was found; one kind is enough for it to
  // count as run.
  if (present == 0) GTEST_SKIP() << "no V4L2 or ALSA capture device";
}

}  // namespace
