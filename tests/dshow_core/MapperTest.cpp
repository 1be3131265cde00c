// Filter mappers: registrations in a private registry, matching by type, merit and pin
// properties, monikers of the results, and a second process that sees the registrations.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "com/Com.h"
#include "dshow/DeviceMoniker.h"
#include "dshow/FilterData.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"
#include "PrivateRegistry.h"

// Filters are registered through the newer or the older mapper interface into a private registry
// and then looked for by every route that leads to them: matching, raw registry keys, monikers,
// and a second process. Enumerate turns a matching call into a list of Found records, and Contains
// and Only pick out the test's own classes, so other registrations do not disturb a result.
// RegisterThree and UnregisterThree enclose the tests that share three sample filters; the others
// remove what they register. The last test needs no registry and checks the encoded form of a
// registration on its own. environ is declared here because the child process gets a copy of it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Carries the path of a file to the child process. The child creates that file when it finds the
// shared filter.
constexpr const char* kMarkerEnv = "KINETRA_TEST_MAPPER_MARKER";

// Registered during static initialisation, so the private registry is set up before the first test
// runs. The variable exists to make that call happen; the test framework owns the environment
// object.
const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new kinetra::test::PrivateRegistry);

// A class the monikers can bind to.
constexpr CLSID kBindable = MakeGuid("{5A1E0001-0000-4000-8000-00000000B1D0}");
// Offers nothing but IUnknown, which is enough to show that a moniker created an object of the
// registered class.
struct Bindable final : IUnknown {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  // Starts at 0 because the QueryInterface in CreateInstance adds the first reference. The caller
  // then holds exactly one, and its Release deletes the object.
  ULONG refs = 0;
};
// The one factory is a static object, so its counts are constants and QueryInterface can skip
// AddRef.
struct BindableFactory : IClassFactory {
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
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    return (new Bindable)->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};
// The function handed to CoRegisterBuiltinClass: it gives out the factory under the interface
// asked for.
HRESULT BindableClassObject(REFIID riid, void** ppv) {
  static BindableFactory factory;
  return factory.QueryInterface(riid, ppv);
}

// The tests ask for a mapper wherever they need one. Registrations live in the registry and not in
// the mapper, so what one writes another can find or remove.
ComPtr<IFilterMapper2> Mapper2() {
  ComPtr<IFilterMapper2> m;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, m.AsOut()), S_OK);
  return m;
}

ComPtr<IFilterMapper> Mapper1() {
  ComPtr<IFilterMapper> m;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, m.AsOut()), S_OK);
  return m;
}

// Gives a marker text instead of failing when the value is absent or not a string, so a comparison
// in the test shows what was missing.
std::u16string ReadBagString(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  if (FAILED(bag->Read(name, &v, nullptr)) || v.vt != VT_BSTR) return u"<missing>";
  // Copied with its stored length before VariantClear frees the string.
  std::u16string s(v.bstrVal, SysStringLen(v.bstrVal));
  VariantClear(&v);
  return s;
}

struct Found {
  CLSID clsid;
  std::u16string name;
};

// The matches in order, read through each moniker's property bag.
std::vector<Found> Enumerate(IFilterMapper2* mapper, BOOL exact, DWORD merit, BOOL inputNeeded,
                             std::vector<GUID> inTypes, BOOL render, BOOL outputNeeded, std::vector<GUID> outTypes,
                             const CLSID* inCategory = nullptr, const CLSID* outCategory = nullptr,
                             const REGPINMEDIUM* outMedium = nullptr) {
  ComPtr<IEnumMoniker> e;
  // The type lists are flat, major and minor in turn, so four GUIDs make two types and the count
  // is half the size. An empty list asks for no type.
  EXPECT_EQ(mapper->EnumMatchingFilters(&e, 0, exact, merit, inputNeeded, static_cast<DWORD>(inTypes.size() / 2),
                                        inTypes.data(), nullptr, inCategory, render, outputNeeded,
                                        static_cast<DWORD>(outTypes.size() / 2), outTypes.data(), outMedium,
                                        outCategory),
            S_OK);
  std::vector<Found> found;
  // With no enumerator there is nothing to walk through; the caller gets an empty list next to the
  // failure reported above.
  if (!e) return found;
  ComPtr<IMoniker> m;
  while (e->Next(1, &m, nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut()), S_OK);
    if (!bag) continue;
    CLSID clsid{};
    // The property bag holds the class id as text, so it is converted to UTF-8 and parsed back
    // into a CLSID.
    EXPECT_TRUE(kinetra::GuidFromString(kinetra::Utf16ToUtf8(ReadBagString(bag.Get(), u"CLSID")), &clsid));
    found.push_back({clsid, ReadBagString(bag.Get(), u"FriendlyName")});
  }
  return found;
}

bool Contains(const std::vector<Found>& found, REFCLSID clsid) {
  for (const Found& f : found)
    if (f.clsid == clsid) return true;
  return false;
}

// Keeps the order in which the mapper returned the filters, so a comparison with a plain list
// checks the ranking as well as the selection.
std::vector<CLSID> Only(const std::vector<Found>& found, std::initializer_list<CLSID> among) {
  std::vector<CLSID> out;
  for (const Found& f : found)
    for (const CLSID& c : among)
      if (f.clsid == c) out.push_back(c);
  return out;
}

// Three filters registered through REGFILTER2 version 1.
constexpr CLSID kDecoder = MakeGuid("{5A1E0002-0000-4000-8000-000000000001}");
constexpr CLSID kAnyVideo = MakeGuid("{5A1E0002-0000-4000-8000-000000000002}");
constexpr CLSID kAudioRenderer = MakeGuid("{5A1E0002-0000-4000-8000-000000000003}");

class FilterMapperTest : public ::testing::Test {
 protected:
  // Runs once for the whole fixture, before any moniker is bound; kBindable needs a factory only
  // when it is created.
  static void SetUpTestSuite() { CoRegisterBuiltinClass(kBindable, &BindableClassObject); }

  void RegisterThree() {
    ComPtr<IFilterMapper2> m = Mapper2();
    const REGPINTYPES rgb24[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
    // GUID_NULL as the registered subtype is a wildcard: the pin takes any kind of video.
    const REGPINTYPES anyVideo[] = {{&MEDIATYPE_Video, &GUID_NULL}};
    const REGPINTYPES pcm[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
    // The pin records hold pointers to non-const text, so the names are arrays and not string
    // literals.
    WCHAR in[] = u"In", out[] = u"Out";
    // The four flags after the name are rendered, output, zero and many. The second pin is an
    // output through its second flag, and the renderer below sets the first.
    const REGFILTERPINS decoderPins[] = {{in, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, rgb24},
                                         {out, FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, anyVideo}};
    const REGFILTERPINS anyVideoPins[] = {{in, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, anyVideo}};
    const REGFILTERPINS rendererPins[] = {{in, TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, pcm}};
    // One record is filled three times. These arrays are locals, so a registration can be found
    // later only because RegisterFilter has stored what it needs before it returns.
    REGFILTER2 rf{};
    rf.dwVersion = 1;
    rf.dwMerit = MERIT_NORMAL;
    rf.cPins = 2;
    rf.rgPins = decoderPins;
    ASSERT_EQ(m->RegisterFilter(kDecoder, u"Test decoder", nullptr, nullptr, nullptr, &rf), S_OK);
    rf.dwMerit = MERIT_PREFERRED;
    // The count has to go down together with the array: the next two filters have one pin each,
    // and a count left at 2 would read past the end.
    rf.cPins = 1;
    rf.rgPins = anyVideoPins;
    ASSERT_EQ(m->RegisterFilter(kAnyVideo, u"Test any video", nullptr, nullptr, nullptr, &rf), S_OK);
    rf.dwMerit = MERIT_UNLIKELY;
    rf.rgPins = rendererPins;
    ASSERT_EQ(m->RegisterFilter(kAudioRenderer, u"Test audio renderer", nullptr, nullptr, nullptr, &rf), S_OK);
  }

  void UnregisterThree() {
    ComPtr<IFilterMapper2> m = Mapper2();
    // The results are ignored, because a test may already have removed one of the three itself.
    for (const CLSID& c : {kDecoder, kAnyVideo, kAudioRenderer}) m->UnregisterFilter(nullptr, nullptr, c);
  }
};

TEST_F(FilterMapperTest, EnumeratesByTypeMeritAndRendering) {
  RegisterThree();
  ComPtr<IFilterMapper2> m = Mapper2();
  const std::initializer_list<CLSID> ours = {kDecoder, kAnyVideo, kAudioRenderer};
  const std::vector<GUID> rgb24 = {MEDIATYPE_Video, MEDIASUBTYPE_RGB24};
  struct Case {
    const char* what;
    BOOL exact;
    DWORD merit;
    BOOL inputNeeded;
    std::vector<GUID> in;
    BOOL render;
    BOOL outputNeeded;
    std::vector<GUID> out;
    // The order counts: the merits rank kAnyVideo (preferred) before kDecoder (normal) before
    // kAudioRenderer (unlikely).
    std::vector<CLSID> want;  // in this order
  };
  // The RGB24 rows show the rules side by side. Without exact, kAnyVideo matches through its
  // wildcard and leads on merit; with exact it drops out and kDecoder is left. The minimum merit
  // is inclusive: MERIT_PREFERRED still finds kAnyVideo, while one more finds nothing.
  const Case cases[] = {
      {"RGB24 input, highest merit first", FALSE, 0, TRUE, rgb24, FALSE, FALSE, {}, {kAnyVideo, kDecoder}},
      {"exact: a registered wildcard does not count", TRUE, 0, TRUE, rgb24, FALSE, FALSE, {}, {kDecoder}},
      {"minimum merit", FALSE, MERIT_PREFERRED, TRUE, rgb24, FALSE, FALSE, {}, {kAnyVideo}},
      {"wildcard subtype asked", FALSE, 0, TRUE, {MEDIATYPE_Video, GUID_NULL}, FALSE, FALSE, {}, {kAnyVideo, kDecoder}},
      {"audio input", FALSE, 0, TRUE, {MEDIATYPE_Audio, GUID_NULL}, FALSE, FALSE, {}, {kAudioRenderer}},
      {"rendering asked", FALSE, 0, TRUE, {}, TRUE, FALSE, {}, {kAudioRenderer}},
      {"video output needed", FALSE, 0, FALSE, {}, FALSE, TRUE, {MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {kDecoder}},
      {"an output pin at all", FALSE, 0, FALSE, {}, FALSE, TRUE, {}, {kDecoder}},
      {"second of two asked types", FALSE, 0, TRUE,
       {MEDIATYPE_Text, GUID_NULL, MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, FALSE, FALSE, {}, {kAudioRenderer}},
      {"nothing asked: all", FALSE, 0, FALSE, {}, FALSE, FALSE, {}, {kAnyVideo, kDecoder, kAudioRenderer}},
      {"merit above all", FALSE, MERIT_PREFERRED + 1, FALSE, {}, FALSE, FALSE, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Only(Enumerate(m.Get(), c.exact, c.merit, c.inputNeeded, c.in, c.render, c.outputNeeded, c.out), ours),
              c.want);
  }
  UnregisterThree();
}

TEST_F(FilterMapperTest, RegistrationIsStoredUnderTheCategoryKeys) {
  RegisterThree();
  HKEY key = nullptr;
  // No instance name was given at registration, so the key is named after the class id in text
  // form.
  const std::u16string path = kinetra::InstanceKeyPath(CLSID_LegacyAmFilterCategory, kinetra::GuidToWString(kDecoder));
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, merit = 0, size = sizeof merit;
  EXPECT_EQ(RegQueryValueEx(key, u"Merit", nullptr, &type, reinterpret_cast<BYTE*>(&merit), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(merit, static_cast<DWORD>(MERIT_NORMAL));
  size = 0;
  // The first call has no buffer and only fetches the length; the second reads into a vector of
  // exactly that size.
  EXPECT_EQ(RegQueryValueEx(key, u"FilterData", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  std::vector<BYTE> data(size);
  EXPECT_EQ(RegQueryValueEx(key, u"FilterData", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  kinetra::FilterRegistration reg;
  ASSERT_TRUE(kinetra::DecodeFilterData(data.data(), data.size(), &reg));
  // The merit is kept twice, as a value of its own and inside the encoded data, and the two must
  // agree.
  EXPECT_EQ(reg.merit, static_cast<DWORD>(MERIT_NORMAL));
  ASSERT_EQ(reg.pins.size(), 2u);
  EXPECT_EQ(reg.pins[0].name, u"In");
  EXPECT_FALSE(reg.pins[0].IsOutput());
  ASSERT_EQ(reg.pins[0].types.size(), 1u);
  // The decoded pins keep their order and direction, so matching can rely on the data alone.
  EXPECT_EQ(reg.pins[0].types[0].minor, MEDIASUBTYPE_RGB24);
  EXPECT_TRUE(reg.pins[1].IsOutput());

  // The class key carries the friendly name.
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, (u"CLSID\\" + kinetra::GuidToWString(kDecoder)).c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  // Zeroed in advance, so the text is terminated even if the read fails.
  WCHAR name[64] = {};
  size = sizeof name;
  // A null value name reads the key's default value, which is where the friendly name is kept.
  EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(name), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Test decoder");
  RegCloseKey(key);
  UnregisterThree();
}

// IAMFilterData: the stored value read back as a version 1 record in one block, a value
// made from a record, and damaged values refused.
TEST_F(FilterMapperTest, FilterDataIsReadAndMadeThroughTheMapper) {
  RegisterThree();
  HKEY key = nullptr;
  const std::u16string path = kinetra::InstanceKeyPath(CLSID_LegacyAmFilterCategory, kinetra::GuidToWString(kDecoder));
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  EXPECT_EQ(RegQueryValueEx(key, u"FilterData", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  std::vector<BYTE> data(size);
  EXPECT_EQ(RegQueryValueEx(key, u"FilterData", nullptr, &type, data.data(), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  // The bytes have been copied, and the rest of the test works on them without the registry.
  UnregisterThree();

  ComPtr<IAMFilterData> filterData;
  // The temporary mapper pointer is gone after this statement; the queried interface holds the
  // reference that keeps the object alive.
  ASSERT_EQ(Mapper2()->QueryInterface(IID_PPV_ARGS(&filterData)), S_OK);
  BYTE* block = nullptr;
  ASSERT_EQ(filterData->ParseFilterData(data.data(), ULONG(data.size()), &block), S_OK);
  // The record sits at the start of the block, and its pins, names and types are part of the same
  // allocation. It is valid until the block is freed, and one CoTaskMemFree releases it all.
  const REGFILTER2& record = *reinterpret_cast<const REGFILTER2*>(block);
  EXPECT_EQ(record.dwVersion, 1u);
  EXPECT_EQ(record.dwMerit, static_cast<DWORD>(MERIT_NORMAL));
  ASSERT_EQ(record.cPins, 2u);
  EXPECT_EQ(std::u16string(record.rgPins[0].strName), u"In");
  EXPECT_FALSE(record.rgPins[0].bOutput);
  ASSERT_EQ(record.rgPins[0].nMediaTypes, 1u);
  EXPECT_EQ(*record.rgPins[0].lpMediaType[0].clsMajorType, MEDIATYPE_Video);
  EXPECT_EQ(*record.rgPins[0].lpMediaType[0].clsMinorType, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(std::u16string(record.rgPins[1].strName), u"Out");
  EXPECT_TRUE(record.rgPins[1].bOutput);
  // The wildcard comes back as a pointer to GUID_NULL, not as a null pointer.
  EXPECT_EQ(*record.rgPins[1].lpMediaType[0].clsMinorType, GUID_NULL);

  // The record made into a value again gives the stored bytes.
  BYTE* made = nullptr;
  ULONG madeSize = 0;
  ASSERT_EQ(filterData->CreateFilterData(const_cast<REGFILTER2*>(&record), &made, &madeSize), S_OK);
  EXPECT_EQ(std::vector<BYTE>(made, made + madeSize), data);
  CoTaskMemFree(made);
  // Freed last, since CreateFilterData still reads the record inside the block.
  CoTaskMemFree(block);

  // The cuts cover no data, a piece shorter than one DWORD, half of the record, and all but the
  // last byte.
  for (const size_t cut : {size_t{0}, size_t{3}, data.size() / 2, data.size() - 1}) {
    // Starts as a dummy pointer, so the null below shows that a refused call clears its result.
    block = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(filterData->ParseFilterData(data.data(), ULONG(cut), &block), E_INVALIDARG) << cut;
    EXPECT_EQ(block, nullptr);
  }
  REGFILTER2 unknownVersion{};
  // The mapper knows versions 1 and 2; a record of another version cannot be read, since the
  // version decides which pin list it carries.
  unknownVersion.dwVersion = 3;
  EXPECT_EQ(filterData->CreateFilterData(&unknownVersion, &made, &madeSize), E_INVALIDARG);
}

TEST_F(FilterMapperTest, UnregisterRemovesAndFailsForUnknownClasses) {
  RegisterThree();
  ComPtr<IFilterMapper2> m = Mapper2();
  EXPECT_EQ(m->UnregisterFilter(nullptr, nullptr, kDecoder), S_OK);
  EXPECT_FALSE(Contains(Enumerate(m.Get(), FALSE, 0, FALSE, {}, FALSE, FALSE, {}), kDecoder));
  // Removing one filter must leave its neighbours in the same category in place.
  EXPECT_TRUE(Contains(Enumerate(m.Get(), FALSE, 0, FALSE, {}, FALSE, FALSE, {}), kAnyVideo));
  EXPECT_TRUE(FAILED(m->UnregisterFilter(nullptr, nullptr, kDecoder)));
  const CLSID unknown = MakeGuid("{5A1E0003-0000-4000-8000-0000DEADBEEF}");
  EXPECT_TRUE(FAILED(m->UnregisterFilter(nullptr, nullptr, unknown)));
  // kAnyVideo does exist, but in the legacy category. The category is part of the lookup, so
  // naming another one must fail and not remove the filter.
  EXPECT_TRUE(FAILED(m->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, kAnyVideo)));  // other category
  EXPECT_TRUE(FAILED(Mapper1()->UnregisterFilter(unknown)));
  UnregisterThree();
}

TEST_F(FilterMapperTest, MonikersBindAndPersist) {
  ComPtr<IFilterMapper2> m = Mapper2();
  // A record without pins is accepted. It matches few questions, but a moniker needs only the
  // class.
  REGFILTER2 rf{};
  rf.dwVersion = 1;
  rf.dwMerit = MERIT_NORMAL;
  ComPtr<IMoniker> moniker;
  // The moniker pointer is empty on the way in, so the mapper fills it with a moniker for the new
  // registration.
  ASSERT_EQ(m->RegisterFilter(kBindable, u"Bindable", &moniker, nullptr, nullptr, &rf), S_OK);
  ASSERT_TRUE(moniker);

  ComPtr<IUnknown> object;
  // Binding looks up the class id of the registration and creates the object through the factory
  // that the fixture registered.
  EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IUnknown, object.AsOut()), S_OK);
  EXPECT_TRUE(object);

  LPOLESTR display = nullptr;
  ASSERT_EQ(moniker->GetDisplayName(nullptr, nullptr, &display), S_OK);
  EXPECT_EQ(std::u16string(display), u"@device:sw:" + kinetra::GuidToWString(CLSID_LegacyAmFilterCategory) + u"\\" +
                                         kinetra::GuidToWString(kBindable));
  CoTaskMemFree(display);

  // Saved as an object stream and loaded back, it names and binds the same filter.
  ComPtr<IStream> stream;
  ASSERT_EQ(CreateStreamOnMemory(nullptr, 0, &stream), S_OK);
  ComPtr<IPersistStream> persist;
  ASSERT_EQ(moniker.As(std::addressof(persist)), S_OK);
  // OleSaveToStream writes the class id ahead of the moniker's own data, which tells
  // OleLoadFromStream which class to create.
  ASSERT_EQ(OleSaveToStream(persist.Get(), stream.Get()), S_OK);
  LARGE_INTEGER zero{};
  // Saving leaves the position at the end of the data, where a load would find nothing to read.
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
  ComPtr<IMoniker> loaded;
  ASSERT_EQ(OleLoadFromStream(stream.Get(), IID_IMoniker, loaded.AsOut()), S_OK);
  EXPECT_EQ(loaded->IsEqual(moniker.Get()), S_OK);
  ComPtr<IUnknown> again;
  EXPECT_EQ(loaded->BindToObject(nullptr, nullptr, IID_IUnknown, again.AsOut()), S_OK);

  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(loaded->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut()), S_OK);
  EXPECT_EQ(ReadBagString(bag.Get(), u"FriendlyName"), u"Bindable");
  VARIANT data;
  VariantInit(&data);
  ASSERT_EQ(bag->Read(u"FilterData", &data, nullptr), S_OK);
  // The encoded registration comes out of the property bag as an array of bytes, the counterpart
  // of the binary registry value.
  EXPECT_EQ(data.vt, VT_ARRAY | VT_UI1);
  VariantClear(&data);

  // Once unregistered the moniker names nothing.
  ASSERT_EQ(m->UnregisterFilter(nullptr, nullptr, kBindable), S_OK);
  // The moniker holds a name and not a copy of the registration, so each bind looks it up again.
  // This one worked a moment ago and now finds nothing.
  EXPECT_EQ(loaded->BindToObject(nullptr, nullptr, IID_IUnknown, again.AsOut()), MK_E_NOOBJECT);
  EXPECT_EQ(loaded->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut()), MK_E_NOOBJECT);
}

TEST_F(FilterMapperTest, Version2PinsMatchByCategoryAndMedium) {
  constexpr CLSID kCapture = MakeGuid("{5A1E0004-0000-4000-8000-000000000001}");
  constexpr GUID kMedium = MakeGuid("{5A1E0004-0000-4000-8000-0000000000ED}");
  const REGPINTYPES video[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_YUY2}};
  // A medium is a GUID with two numbers. All three take part in a match, as the queries below
  // show.
  const REGPINMEDIUM mediums[] = {{kMedium, 1, 0}};
  // A version 2 pin has flags instead of separate booleans and no name, and adds mediums and a pin
  // category, which version 1 cannot express.
  const REGFILTERPINS2 pins[] = {{REG_PINFLAG_B_OUTPUT, 1, 1, video, 1, mediums, &PIN_CATEGORY_CAPTURE}};
  REGFILTER2 rf{};
  // The version selects the pin list in use: with 2, the mapper reads cPins2 and rgPins2.
  rf.dwVersion = 2;
  // A very low merit does not hide the filter by itself: the queries with a minimum of 0 find it,
  // and only the one that asks for more than this value leaves it out.
  rf.dwMerit = MERIT_DO_NOT_USE;
  rf.cPins2 = 1;
  rf.rgPins2 = pins;
  ComPtr<IFilterMapper2> m = Mapper2();
  ASSERT_EQ(m->RegisterFilter(kCapture, u"Test capture", nullptr, nullptr, nullptr, &rf), S_OK);

  // The two differ in the first number alone, 1 against 2, which is enough to stop a match.
  const REGPINMEDIUM same{kMedium, 1, 0}, other{kMedium, 2, 0};
  EXPECT_TRUE(Contains(Enumerate(m.Get(), FALSE, 0, FALSE, {}, FALSE, TRUE, {}, nullptr, &PIN_CATEGORY_CAPTURE), kCapture));
  EXPECT_FALSE(Contains(Enumerate(m.Get(), FALSE, 0, FALSE, {}, FALSE, TRUE, {}, nullptr, &PIN_CATEGORY_PREVIEW), kCapture));
  EXPECT_TRUE(Contains(Enumerate(m.Get(), FALSE, 0, FALSE, {}, FALSE, TRUE, {}, nullptr, nullptr, &same), kCapture));
  EXPECT_FALSE(Contains(Enumerate(m.Get(), FALSE, 0, FALSE, {}, FALSE, TRUE, {}, nullptr, nullptr, &other), kCapture));
  EXPECT_FALSE(Contains(Enumerate(m.Get(), FALSE, MERIT_DO_NOT_USE + 1, FALSE, {}, FALSE, FALSE, {}), kCapture));
  EXPECT_FALSE(Contains(Enumerate(m.Get(), FALSE, 0, TRUE, {}, FALSE, FALSE, {}), kCapture));  // no input pin
  EXPECT_EQ(m->UnregisterFilter(nullptr, nullptr, kCapture), S_OK);
}

TEST_F(FilterMapperTest, RefusesBadRecords) {
  ComPtr<IFilterMapper2> m = Mapper2();
  constexpr CLSID kBad = MakeGuid("{5A1E0005-0000-4000-8000-000000000001}");
  REGFILTER2 rf{};
  rf.dwVersion = 3;
  EXPECT_EQ(m->RegisterFilter(kBad, u"Bad", nullptr, nullptr, nullptr, &rf), E_INVALIDARG);
  rf.dwVersion = 1;
  rf.cPins = 2;  // without pins
  // The count promises two pins while the list pointer is null, so the record is refused before
  // anything is read from it.
  EXPECT_EQ(m->RegisterFilter(kBad, u"Bad", nullptr, nullptr, nullptr, &rf), E_POINTER);
  EXPECT_EQ(m->RegisterFilter(kBad, u"Bad", nullptr, nullptr, nullptr, nullptr), E_POINTER);
  // A failing removal proves that the refused calls left no half-written registration behind.
  EXPECT_TRUE(FAILED(m->UnregisterFilter(nullptr, nullptr, kBad)));  // nothing was written
  ComPtr<IEnumMoniker> e;
  // One input type is announced but the type list is null, which is the same mistake on the query
  // side.
  EXPECT_EQ(m->EnumMatchingFilters(&e, 0, FALSE, 0, TRUE, 1, nullptr, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                   nullptr, nullptr),
            E_POINTER);
}

TEST_F(FilterMapperTest, RegistersInOtherCategoriesAndUnderInstanceNames) {
  ComPtr<IFilterMapper2> m = Mapper2();
  constexpr CLSID kDevice = MakeGuid("{5A1E0006-0000-4000-8000-000000000001}");
  REGFILTER2 rf{};
  rf.dwVersion = 2;
  rf.dwMerit = MERIT_NORMAL;
  // With an instance name the key is called "camera0" and not after the class id, so several
  // devices of one class can stand side by side.
  ASSERT_EQ(m->RegisterFilter(kDevice, u"Camera", nullptr, &CLSID_VideoInputDeviceCategory, u"camera0", &rf), S_OK);
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT,
                         kinetra::InstanceKeyPath(CLSID_VideoInputDeviceCategory, u"camera0").c_str(), 0, KEY_READ,
                         &key),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);
  // Only the legacy category takes part in matching.
  EXPECT_FALSE(Contains(Enumerate(m.Get(), FALSE, 0, FALSE, {}, FALSE, FALSE, {}), kDevice));
  // Without a name the mapper looks for the class id, and no key in this category has that name.
  EXPECT_TRUE(FAILED(m->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, kDevice)));  // not its name
  EXPECT_EQ(m->UnregisterFilter(&CLSID_VideoInputDeviceCategory, u"camera0", kDevice), S_OK);

  // A moniker given on the way in names the place of the registration.
  ComPtr<IMoniker> place = kinetra::CreateDeviceMoniker(CLSID_VideoInputDeviceCategory, u"camera1");
  // A plain copy of the pointer without a reference of its own; place goes on owning the moniker.
  IMoniker* given = place.Get();
  // Category and instance are both null here, so the moniker alone decides where the registration
  // goes.
  ASSERT_EQ(m->RegisterFilter(kDevice, u"Camera", &given, nullptr, nullptr, &rf), S_OK);
  // The pointer serves as input in this case and must come back unchanged. A new moniker in its
  // place would have no owner in this test.
  EXPECT_EQ(given, place.Get());
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(place->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsOut()), S_OK);
  EXPECT_EQ(ReadBagString(bag.Get(), u"FriendlyName"), u"Camera");
  EXPECT_EQ(m->UnregisterFilter(&CLSID_VideoInputDeviceCategory, u"camera1", kDevice), S_OK);

  constexpr CLSID kCategory = MakeGuid("{5A1E0006-0000-4000-8000-0000000000CA}");
  // A category is itself stored as an instance, under the category of categories and named by its
  // GUID.
  ASSERT_EQ(m->CreateCategory(kCategory, MERIT_NORMAL, u"Test category"), S_OK);
  EXPECT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT,
                         kinetra::InstanceKeyPath(CLSID_ActiveMovieCategories, kinetra::GuidToWString(kCategory)).c_str(),
                         0, KEY_READ, &key),
            ERROR_SUCCESS);
  if (key) RegCloseKey(key);
}

TEST_F(FilterMapperTest, OlderInterfaceBuildsRegistrationsStepByStep) {
  ComPtr<IFilterMapper> m = Mapper1();
  constexpr CLSID kOld = MakeGuid("{5A1E0007-0000-4000-8000-000000000001}");
  // Pins are added to a filter that is already stored, so this order has to fail: first the
  // filter, then its pins, then their types.
  EXPECT_TRUE(FAILED(m->RegisterPin(kOld, u"In", FALSE, FALSE, FALSE, FALSE, GUID_NULL, nullptr)));  // no filter yet
  ASSERT_EQ(m->RegisterFilter(kOld, u"Old filter", MERIT_NORMAL + 1), S_OK);
  ASSERT_EQ(m->RegisterPin(kOld, u"In", FALSE, FALSE, FALSE, FALSE, GUID_NULL, nullptr), S_OK);
  ASSERT_EQ(m->RegisterPin(kOld, u"Out", FALSE, TRUE, FALSE, FALSE, GUID_NULL, nullptr), S_OK);
  ASSERT_EQ(m->RegisterPinType(kOld, u"In", MEDIATYPE_Audio, MEDIASUBTYPE_PCM), S_OK);
  ASSERT_EQ(m->RegisterPinType(kOld, u"Out", MEDIATYPE_Audio, GUID_NULL), S_OK);
  // A type finds its pin by name, so a misspelt name is an error and does not create a pin.
  EXPECT_EQ(m->RegisterPinType(kOld, u"Missing", MEDIATYPE_Audio, GUID_NULL), VFW_E_NOT_FOUND);

  ComPtr<IEnumRegFilters> e;
  // The minimum equals the filter's own merit, which still counts. The question asks for a PCM
  // input and an audio output, so both registered pins have to match.
  ASSERT_EQ(m->EnumMatchingFilters(&e, MERIT_NORMAL + 1, TRUE, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FALSE, TRUE,
                                   MEDIATYPE_Audio, GUID_NULL),
            S_OK);
  REGFILTER* rf = nullptr;
  ULONG fetched = 0;
  bool found = false;
  while (e->Next(1, &rf, &fetched) == S_OK) {
    // Other filters may answer the same question, so the loop looks for its own class and goes
    // through to the end.
    if (rf->Clsid == kOld) {
      found = true;
      EXPECT_EQ(std::u16string(rf->Name), u"Old filter");
    }
    // The name was compared before this line because it goes with the record.
    CoTaskMemFree(rf);
  }
  EXPECT_TRUE(found);
  // With more than one record asked for, the caller could not tell how many it got without a
  // count, so a null count is refused. For a single record it may be left out.
  EXPECT_EQ(e->Next(2, &rf, nullptr), E_INVALIDARG);

  // The newer interface sees the same registration.
  ComPtr<IFilterMapper2> m2 = Mapper2();
  EXPECT_TRUE(Contains(Enumerate(m2.Get(), FALSE, 0, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, FALSE, FALSE, {}), kOld));

  ASSERT_EQ(m->UnregisterPin(kOld, u"In"), S_OK);
  EXPECT_EQ(m->UnregisterPin(kOld, u"In"), VFW_E_NOT_FOUND);
  // The filter is still registered with its output, but nothing is left that accepts PCM, so a
  // query that needs an input passes it by.
  EXPECT_FALSE(Contains(Enumerate(m2.Get(), FALSE, 0, TRUE, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}, FALSE, FALSE, {}), kOld));

  CLSID instance{};
  ASSERT_EQ(m->RegisterFilterInstance(kOld, u"Old instance", &instance), S_OK);
  // The mapper makes up a new id for the instance, and the filter's own registration stays
  // separate from it.
  EXPECT_NE(instance, kOld);
  EXPECT_EQ(m->UnregisterFilterInstance(instance), S_OK);
  EXPECT_TRUE(FAILED(m->UnregisterFilterInstance(instance)));
  // Removes the filter with the pin that is still registered, so the second attempt has nothing to
  // find.
  EXPECT_EQ(m->UnregisterFilter(kOld), S_OK);
  EXPECT_TRUE(FAILED(m->UnregisterFilter(kOld)));
}

// ---- Another process --------------------------------------------------------------------

constexpr CLSID kShared = MakeGuid("{5A1E0008-0000-4000-8000-000000000001}");

// Run only as the child of SecondProcessSeesRegistrations.
TEST(FilterMapperChild, FindsSharedRegistration) {
  const char* marker = std::getenv(kMarkerEnv);
  // Both variables have to be set. In an ordinary run of all tests they are not, and the test
  // skips itself.
  if (!std::getenv(kinetra::test::kInheritRegistryEnv) || !marker) GTEST_SKIP() << "runs as a child process only";
  const std::vector<Found> found =
      Enumerate(Mapper2().Get(), FALSE, 0, TRUE, {MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, FALSE, FALSE, {});
  // The child passes whether or not it finds the filter, so its exit code says only that it ran
  // properly. The file is the answer to the question.
  for (const Found& f : found)
    if (f.clsid == kShared && f.name == u"Shared filter") std::ofstream(marker) << "found";
}

TEST_F(FilterMapperTest, SecondProcessSeesRegistrations) {
  const REGPINTYPES rgb24[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
  WCHAR in[] = u"In";
  const REGFILTERPINS pins[] = {{in, FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, rgb24}};
  REGFILTER2 rf{};
  rf.dwVersion = 1;
  rf.dwMerit = MERIT_NORMAL;
  rf.cPins = 1;
  rf.rgPins = pins;
  ComPtr<IFilterMapper2> m = Mapper2();
  ASSERT_EQ(m->RegisterFilter(kShared, u"Shared filter", nullptr, nullptr, nullptr, &rf), S_OK);

  auto runChild = [](const std::string& marker) {
    // A marker left by the first run would make the second look successful, so the file is removed
    // before the child starts.
    fs::remove(marker);
    // Resolves the link to the running program, so the child is this same test binary with a
    // filter that picks a single test.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=FilterMapperChild.FindsSharedRegistration";
    char* argv[] = {self.data(), filter.data(), nullptr};
    // All strings are collected before the first pointer is taken. Growing the vector may move
    // them, and pointers taken earlier would then be left dangling.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kinetra::test::kInheritRegistryEnv) + "=1");
    env.push_back(std::string(kMarkerEnv) + "=" + marker);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    // posix_spawn finds the end of the list by a null pointer, as it does for argv.
    envp.push_back(nullptr);
    // The child's report would interleave with this one: it goes nowhere.
    std::unique_ptr<FILE, int (*)(FILE*)> null(std::fopen("/dev/null", "w"), &std::fclose);
    if (!null) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Redirects standard output alone; what the child writes to standard error still shows up.
    posix_spawn_file_actions_adddup2(&actions, fileno(null.get()), STDOUT_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    // Waits for the end of the child, so the marker is complete or known to be absent when it is
    // looked for, and no zombie process stays behind.
    waitpid(pid, &status, 0);
    // A crash, a failed test or a missing file all give false, so the first expectation needs a
    // clean exit as well as the file.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(marker);
  };
  // The marker goes into the directory that KINETRA_REGISTRY names, next to the private registry
  // and not into a shared temporary place.
  const std::string marker = std::string(std::getenv("KINETRA_REGISTRY")) + "/child-found";
  EXPECT_TRUE(runChild(marker));

  ASSERT_EQ(m->UnregisterFilter(nullptr, nullptr, kShared), S_OK);
  // False here has to come from the missing registration: the same call with the same arguments
  // has just succeeded.
  EXPECT_FALSE(runChild(marker));  // and sees it gone
}

// ---- The stored form --------------------------------------------------------------------

TEST(FilterData, RoundTripsAndRefusesDamagedData) {
  // The two pins together fill the optional parts: the first has a non-ASCII name, a connection
  // and two types, the second an instance count, a category and a medium but no name.
  kinetra::FilterRegistration reg;
  reg.merit = 0x123456;
  kinetra::RegisteredPin a;
  a.name = u"Input \u00e9";
  a.flags = REG_PINFLAG_B_RENDERER | REG_PINFLAG_B_MANY;
  a.connectsToFilter = kDecoder;
  a.connectsToPin = u"Out";
  a.types = {{MEDIATYPE_Video, MEDIASUBTYPE_RGB24}, {MEDIATYPE_Video, GUID_NULL}};
  kinetra::RegisteredPin b;
  b.flags = REG_PINFLAG_B_OUTPUT;
  b.instances = 3;
  b.category = PIN_CATEGORY_CAPTURE;
  b.mediums = {{kDecoder, 7, 9}};
  reg.pins = {a, b};
  const std::vector<BYTE> data = kinetra::EncodeFilterData(reg);

  kinetra::FilterRegistration back;
  ASSERT_TRUE(kinetra::DecodeFilterData(data.data(), data.size(), &back));
  EXPECT_EQ(back.merit, reg.merit);
  ASSERT_EQ(back.pins.size(), 2u);
  EXPECT_EQ(back.pins[0].name, a.name);
  EXPECT_EQ(back.pins[0].flags, a.flags);
  EXPECT_EQ(back.pins[0].connectsToFilter, kDecoder);
  EXPECT_EQ(back.pins[0].connectsToPin, u"Out");
  ASSERT_EQ(back.pins[0].types.size(), 2u);
  // Each pin must get back its own lists, in their order; a misplaced offset in the encoding would
  // mix them.
  EXPECT_EQ(back.pins[0].types[0].minor, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(back.pins[1].instances, 3u);
  EXPECT_EQ(back.pins[1].category, PIN_CATEGORY_CAPTURE);
  ASSERT_EQ(back.pins[1].mediums.size(), 1u);
  EXPECT_EQ(back.pins[1].mediums[0].dw1, 7u);
  EXPECT_EQ(back.pins[1].mediums[0].dw2, 9u);

  // Every truncation, and every single damaged count byte, is refused or decodes safely.
  for (size_t n = 0; n < data.size(); ++n)
    EXPECT_FALSE(kinetra::DecodeFilterData(data.data(), n, &back)) << "prefix of " << n << " bytes";
  std::vector<BYTE> longer = data;
  longer.push_back(0);
  EXPECT_FALSE(kinetra::DecodeFilterData(longer.data(), longer.size(), &back));
  for (size_t i = 0; i < data.size(); ++i) {
    // A fresh copy for each position, so exactly one byte is wrong at a time.
    std::vector<BYTE> damaged = data;
    damaged[i] ^= 0xFF;
    // The result is left unchecked, since a flipped byte in the merit or in a name can still give
    // readable data. The loop shows only that the decoder gets through.
    kinetra::DecodeFilterData(damaged.data(), damaged.size(), &back);
  }
  std::vector<BYTE> wrongTag = data;
  // Changing one bit of the first byte is enough for a refusal, so this byte is compared with a
  // fixed value and not merely read.
  wrongTag[0] ^= 1;
  EXPECT_FALSE(kinetra::DecodeFilterData(wrongTag.data(), wrongTag.size(), &back));
}

}  // namespace
