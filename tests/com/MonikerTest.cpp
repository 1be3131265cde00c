/*
 * Tests monikers and what surrounds them: saving and loading objects through streams, the running
 * object table, enumerators, bind contexts and the in-memory property bag. PersistentThing is the
 * object that gets saved, registered and bound; a static factory creates it when a stream is
 * loaded. The fixture compares the number of live task memory blocks before and after each test,
 * so strings, BSTRs and arrays handed to a test must be freed in it. The running object table is
 * shared by the whole process, so its test counts relative to what was there and revokes what it
 * registered.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestInterfaces.h"
#include "com/Com.h"
#include "com/ComObject.h"
#include "com/ItemMoniker.h"
#include "com/MonikerEnumerator.h"
#include "com/PropertyBag.h"

namespace {

// Every test here must leave no task block behind (display names, BSTRs, arrays).
struct Monikers : ::testing::Test {
  // Taking the count per test means blocks that were already live do not matter, only the
  // difference.
  void SetUp() override { before = CoTaskMemLiveBlocks(); }
  void TearDown() override {
    // Comes first so that a test stopped early by an ASSERT cannot leave allocations failing for
    // the next one.
    CoTaskMemFailClear();
    EXPECT_EQ(CoTaskMemLiveBlocks(), before) << "task blocks leaked";
  }
  size_t before = 0;
};

ComPtr<IMoniker> Item(const char16_t* delimiter, const char16_t* item) {
  ComPtr<IMoniker> m;
  // ASSERT needs a function returning void, so a failure is only recorded here and the pointer is
  // returned as it is.
  EXPECT_EQ(CreateItemMoniker(delimiter, item, m.ReleaseAndGetAddressOf()), S_OK);
  return m;
}

std::u16string DisplayName(IMoniker* m) {
  LPOLESTR name = nullptr;
  // The failure text differs from the names the tests expect, so a failed call shows up in the
  // caller's comparison.
  if (FAILED(m->GetDisplayName(nullptr, nullptr, &name))) return u"<failed>";
  std::u16string s(name);
  // The name is a task block owned by the caller; it is copied and freed here, so callers have
  // nothing to release.
  CoTaskMemFree(name);
  return s;
}

ComPtr<IStream> MemoryStream() {
  ComPtr<IStream> s;
  EXPECT_EQ(CreateStreamOnMemory(nullptr, 0, s.ReleaseAndGetAddressOf()), S_OK);
  return s;
}

// Writing and reading share one stream position, so after a save it stands at the end and has to
// be moved back before loading.
void Rewind(IStream* s) {
  LARGE_INTEGER zero{};
  ASSERT_EQ(s->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
}

// A persistent object holding one number: the class that the round trips create.
class PersistentThing final : public kinetra::ComObject<IPersistStream, IThing> {
 public:
  explicit PersistentThing(int value = 0) : value_(value) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // IPersist is only a base of IPersistStream and is not in the list given to ComObject, so it
    // is answered here and the rest is left to the base class.
    if (ppv && riid == IID_IPersist) return Hand(static_cast<IPersistStream*>(this), ppv);
    return ComObject::QueryInterface(riid, ppv);
  }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = CLSID_PersistentThing;
    return S_OK;
  }
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stream) override {
    ULONG read = 0;
    int32_t v;
    // A short read can still report success, so the byte count is checked too. value_ changes only
    // once the four bytes have arrived.
    if (FAILED(stream->Read(&v, 4, &read)) || read != 4) return STG_E_READFAULT;
    value_ = v;
    return S_OK;
  }
  HRESULT Save(IStream* stream, BOOL clearDirty) override {
    const int32_t v = value_;
    if (clearDirty) dirty_ = false;
    return stream->Write(&v, 4, nullptr);
  }
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override {
    // Must match the four bytes that Save writes and Load expects.
    size->QuadPart = 4;
    return S_OK;
  }
  int Value() override { return value_; }
  bool dirty_ = true;

 private:
  int value_;
};

struct PersistentThingFactory final : IClassFactory {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // Constant counts, since the factory is a static object that is not destroyed by Release.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The temporary pointer holds the object during the query. If the interface is refused,
    // dropping that pointer destroys the object; otherwise the caller's reference remains.
    return kinetra::MakeComObject<PersistentThing>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
} g_persistentFactory;

HRESULT GetPersistentFactory(REFIID riid, void** ppv) { return g_persistentFactory.QueryInterface(riid, ppv); }

TEST_F(Monikers, SaveAndLoadAnObjectThroughAStream) {
  // Saving needs only the object, but loading has to create one from the class identifier in the
  // stream, so the factory must be registered by then.
  CoRegisterBuiltinClass(CLSID_PersistentThing, &GetPersistentFactory);
  auto original = kinetra::MakeComObject<PersistentThing>(1234);
  ComPtr<IStream> stream = MemoryStream();
  ASSERT_EQ(OleSaveToStream(original.Get(), stream.Get()), S_OK);
  EXPECT_EQ(original->IsDirty(), S_FALSE) << "saved with clearDirty";

  // The class identifier comes first, in its 16-byte little-endian layout.
  Rewind(stream.Get());
  // 16 bytes of class identifier plus the 4 bytes written by Save.
  uint8_t head[20];
  ULONG read = 0;
  ASSERT_EQ(stream->Read(head, sizeof head, &read), S_OK);
  ASSERT_EQ(read, 20u);
  const uint8_t expected[16] = {0x0A, 0x2E, 0x1C, 0x6F, 0x7D, 0x3B, 0x53, 0x4F,
                                0x9C, 0x1E, 0x2A, 0x4B, 0x5D, 0x6E, 0x7F, 0x83};
  EXPECT_EQ(std::memcmp(head, expected, 16), 0);

  Rewind(stream.Get());
  ComPtr<IThing> loaded;
  ASSERT_EQ(OleLoadFromStream(stream.Get(), IID_IThing, loaded.AsOut()), S_OK);
  EXPECT_EQ(loaded->Value(), 1234);
  CoRegisterBuiltinClass(CLSID_PersistentThing, nullptr);

  // Once the class is gone, loading fails and hands out nothing.
  Rewind(stream.Get());
  // The stream still holds a complete record, so the failure below comes only from the missing
  // class.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(OleLoadFromStream(stream.Get(), IID_IThing, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
}

TEST_F(Monikers, StreamRecordsOfNoObjectAndOfTooLittle) {
  ComPtr<IStream> stream = MemoryStream();
  // Saving no object writes just a null class identifier, hence the 16 bytes below.
  ASSERT_EQ(OleSaveToStream(nullptr, stream.Get()), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 16u);
  Rewind(stream.Get());
  CLSID clsid = IID_IUnknown;
  EXPECT_EQ(ReadClassStm(stream.Get(), &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NULL);
  Rewind(stream.Get());
  void* p = reinterpret_cast<void*>(1);
  // The null class means there is nothing to create, which is reported apart from a read failure.
  EXPECT_EQ(OleLoadFromStream(stream.Get(), IID_IUnknown, &p), OLE_E_BLANK);
  EXPECT_EQ(p, nullptr);

  ComPtr<IStream> shortStream;
  // Five bytes cannot hold the 16 of a class identifier.
  ASSERT_EQ(CreateStreamOnMemory("12345", 5, shortStream.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(ReadClassStm(shortStream.Get(), &clsid), STG_E_READFAULT);
  EXPECT_EQ(OleLoadFromStream(shortStream.Get(), IID_IUnknown, nullptr), E_POINTER);
  EXPECT_EQ(OleSaveToStream(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(Monikers, ItemMonikerNamesAndCompares) {
  ComPtr<IMoniker> a = Item(u"!", u"FilterGraph 1 pid 2");
  // The display name is the delimiter followed by the item.
  EXPECT_EQ(DisplayName(a.Get()), u"!FilterGraph 1 pid 2");
  DWORD mksys = 0;
  EXPECT_EQ(a->IsSystemMoniker(&mksys), S_OK);
  EXPECT_EQ(mksys, DWORD{MKSYS_ITEMMONIKER});
  CLSID clsid{};
  EXPECT_EQ(a->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ItemMoniker);

  ComPtr<IMoniker> sameButCase = Item(u"!", u"filtergraph 1 PID 2");
  ComPtr<IMoniker> otherDelimiter = Item(u"/", u"FilterGraph 1 pid 2");
  ComPtr<IMoniker> otherItem = Item(u"!", u"FilterGraph 1 pid 3");
  // Case is ignored, while a different delimiter or item makes the monikers unequal.
  EXPECT_EQ(a->IsEqual(sameButCase.Get()), S_OK);
  EXPECT_EQ(a->IsEqual(otherDelimiter.Get()), S_FALSE);
  EXPECT_EQ(a->IsEqual(otherItem.Get()), S_FALSE);
  EXPECT_EQ(a->IsEqual(nullptr), E_INVALIDARG);
  DWORD h1 = 0, h2 = 0;
  EXPECT_EQ(a->Hash(&h1), S_OK);
  EXPECT_EQ(sameButCase->Hash(&h2), S_OK);
  EXPECT_EQ(h1, h2) << "equal monikers hash alike";

  // The moniker must also answer for the base interfaces through which it is saved.
  ComPtr<IPersistStream> persist;
  EXPECT_EQ(a.As(std::addressof(persist)), S_OK);
  ComPtr<IPersist> base;
  EXPECT_EQ(a.As(std::addressof(base)), S_OK);
}

TEST_F(Monikers, ItemMonikerSurvivesAStreamRoundTrip) {
  // Characters beyond ASCII, one of them beyond 8 bits, show that the text is not narrowed on the
  // way.
  ComPtr<IMoniker> a = Item(u"!", u"Item \u00e9\u4e2d");
  ComPtr<IStream> stream = MemoryStream();
  ASSERT_EQ(OleSaveToStream(a.Get(), stream.Get()), S_OK);
  ULARGE_INTEGER max{};
  EXPECT_EQ(a->GetSizeMax(&max), S_OK);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  // GetSizeMax covers the moniker's own data only; the extra 16 bytes are the class identifier
  // written by OleSaveToStream. It is an upper bound, so the stream may be smaller.
  EXPECT_LE(stat.cbSize.QuadPart, 16 + max.QuadPart);
  Rewind(stream.Get());
  ComPtr<IMoniker> b;
  // This test registers no class, so the runtime has to know the item moniker by itself.
  ASSERT_EQ(OleLoadFromStream(stream.Get(), IID_IMoniker, b.AsOut()), S_OK);
  EXPECT_EQ(DisplayName(b.Get()), u"!Item \u00e9\u4e2d");
  EXPECT_EQ(a->IsEqual(b.Get()), S_OK);
}

TEST_F(Monikers, ItemMonikerRefusesCorruptStreams) {
  const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F, 'x', 0};
  const uint8_t truncated[] = {3, 0, 0, 0, '!', 0};
  for (auto [bytes, size] : {std::pair{huge, sizeof huge}, std::pair{truncated, sizeof truncated}}) {
    ComPtr<IStream> s;
    ASSERT_EQ(CreateStreamOnMemory(bytes, static_cast<ULONG>(size), s.ReleaseAndGetAddressOf()), S_OK);
    // The moniker has a name before the load, so a load that wrote part of its result before
    // failing would change it.
    ComPtr<IMoniker> m = Item(u"!", u"keep");
    ComPtr<IPersistStream> persist;
    ASSERT_EQ(m.As(std::addressof(persist)), S_OK);
    EXPECT_EQ(persist->Load(s.Get()), STG_E_READFAULT);
    EXPECT_EQ(DisplayName(m.Get()), u"!keep") << "a failed load changes nothing";
  }
}

TEST_F(Monikers, RunningObjectTableRegistersAndRevokes) {
  ComPtr<IRunningObjectTable> rot, again;
  ASSERT_EQ(GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf()), S_OK);
  ASSERT_EQ(GetRunningObjectTable(0, again.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(rot, again) << "one table per process";

  // Counts by enumerating one moniker at a time. A request for one needs no fetched count, and
  // ReleaseAndGetAddressOf drops the previous moniker before each step.
  auto countRunning = [&] {
    ComPtr<IEnumMoniker> e;
    EXPECT_EQ(rot->EnumRunning(e.ReleaseAndGetAddressOf()), S_OK);
    int n = 0;
    ComPtr<IMoniker> m;
    while (e->Next(1, m.ReleaseAndGetAddressOf(), nullptr) == S_OK) ++n;
    return n;
  };
  const int before = countRunning();

  auto object = kinetra::MakeComObject<PersistentThing>(5);
  ComPtr<IMoniker> name = Item(u"!", u"Graph A");
  EXPECT_EQ(rot->IsRunning(name.Get()), S_FALSE);
  DWORD cookie = 0;
  // The object reaches IUnknown through both of its interfaces; casting to IThing first picks one
  // and avoids an ambiguous conversion.
  ASSERT_EQ(rot->Register(0, static_cast<IThing*>(object.Get()), name.Get(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // Another moniker object with different case finds the entry, so the table compares with moniker
  // equality and not by pointer.
  EXPECT_EQ(rot->IsRunning(Item(u"!", u"graph a").Get()), S_OK);
  EXPECT_EQ(countRunning(), before + 1);

  // The object is held by the table while registered.
  IThing* raw = object.Get();
  object = nullptr;
  EXPECT_EQ(raw->Value(), 5);

  ComPtr<IUnknown> found;
  ASSERT_EQ(rot->GetObject(name.Get(), found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(IsSameObject(found.Get(), raw));

  // The moniker binds through the table, with or without a bind context.
  ComPtr<IThing> bound;
  EXPECT_EQ(name->BindToObject(nullptr, nullptr, IID_IThing, bound.AsOut()), S_OK);
  EXPECT_EQ(bound->Value(), 5);
  ComPtr<IBindCtx> bc;
  ASSERT_EQ(CreateBindCtx(0, bc.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(name->BindToObject(bc.Get(), nullptr, IID_IThing, bound.AsOut()), S_OK);
  EXPECT_EQ(name->IsRunning(bc.Get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(bc->ReleaseBoundObjects(), S_OK);

  DWORD second = 0;
  // An equal name may be registered twice. The result is a success code that warns of it, and the
  // second entry has its own cookie to revoke.
  EXPECT_EQ(rot->Register(0, found.Get(), Item(u"!", u"GRAPH A").Get(), &second), MK_S_MONIKERALREADYREGISTERED);
  EXPECT_NE(second, cookie);
  EXPECT_EQ(rot->Revoke(second), S_OK);

  FILETIME t{7, 8}, back{};
  // Being registered is not enough: a time exists only after NoteChangeTime has stored one.
  EXPECT_EQ(rot->GetTimeOfLastChange(name.Get(), &back), MK_E_UNAVAILABLE);
  EXPECT_EQ(rot->NoteChangeTime(cookie, &t), S_OK);
  EXPECT_EQ(rot->GetTimeOfLastChange(name.Get(), &back), S_OK);
  EXPECT_EQ(back.dwLowDateTime, 7u);

  // The test's own references go before the table's. After the Revoke below, raw must no longer be
  // used.
  found = nullptr;
  bound = nullptr;
  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
  EXPECT_EQ(rot->IsRunning(name.Get()), S_FALSE);
  EXPECT_EQ(countRunning(), before) << "the table is as it was";
  void* p = reinterpret_cast<void*>(1);
  // For the same absent object the moniker and the table give different codes, MK_E_NOOBJECT and
  // MK_E_UNAVAILABLE, and both clear the output.
  EXPECT_EQ(name->BindToObject(nullptr, nullptr, IID_IThing, &p), MK_E_NOOBJECT);
  EXPECT_EQ(p, nullptr);
  IUnknown* none = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(rot->GetObject(name.Get(), &none), MK_E_UNAVAILABLE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(rot->Register(0, nullptr, name.Get(), &cookie), E_INVALIDARG);
  // Registering gave a non-zero cookie above, so zero marks the failed call.
  EXPECT_EQ(cookie, 0u);
}

TEST_F(Monikers, OutOfMemoryIsReportedNotHidden) {
  ComPtr<IMoniker> name = Item(u"!", u"x");
  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, rot.ReleaseAndGetAddressOf()), S_OK);
  auto object = kinetra::MakeComObject<PersistentThing>(1);
  LPOLESTR text = reinterpret_cast<LPOLESTR>(1);
  // With the second argument set the failure lasts, so the allocating calls below fail one after
  // another until it is cleared. The moniker, the table and the object are made before this point.
  CoTaskMemFailAfter(0, true);
  EXPECT_EQ(name->GetDisplayName(nullptr, nullptr, &text), E_OUTOFMEMORY);
  EXPECT_EQ(text, nullptr);
  DWORD cookie = 1;
  EXPECT_EQ(rot->Register(0, static_cast<IThing*>(object.Get()), name.Get(), &cookie), E_OUTOFMEMORY);
  EXPECT_EQ(cookie, 0u);
  ComPtr<IPropertyBag> bag = kinetra::CreateMemoryPropertyBag();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  // Storing an integer succeeds without task memory; reading it back as text needs a new BSTR, and
  // that fails.
  EXPECT_EQ(bag->Write(u"n", &v), S_OK);
  v.vt = VT_BSTR;
  EXPECT_EQ(bag->Read(u"n", &v, nullptr), E_OUTOFMEMORY);
  CoTaskMemFailClear();
  // The failed registration must not leave an entry behind.
  EXPECT_EQ(rot->IsRunning(name.Get()), S_FALSE);
}

TEST_F(Monikers, EnumeratorHandsOutReferencesInOrder) {
  std::vector<ComPtr<IMoniker>> list = {Item(u"!", u"a"), Item(u"!", u"b"), Item(u"!", u"c")};
  ComPtr<IEnumMoniker> e = kinetra::CreateMonikerEnumerator(list);
  IMoniker* got[4] = {};
  ULONG fetched = 0;
  EXPECT_EQ(e->Next(2, got, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], list[0].Get());
  EXPECT_EQ(got[1], list[1].Get());
  ComPtr<IEnumMoniker> clone;
  // Made after two items were fetched, so the clone starts at the third and moves independently of
  // the original.
  ASSERT_EQ(e->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
  // Two are asked for and one is left: S_FALSE, with the real number in fetched.
  EXPECT_EQ(e->Next(2, got + 2, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(got[2], list[2].Get());
  EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG) << "a count needs somewhere to go";
  // Next gives the caller a reference with each moniker; three were fetched in total.
  for (int i = 0; i < 3; ++i) got[i]->Release();

  IMoniker* one = nullptr;
  EXPECT_EQ(clone->Next(1, &one, nullptr), S_OK) << "the clone continues where it was made";
  EXPECT_EQ(one, list[2].Get());
  one->Release();
  // The clone has just handed out the last item, so not even one can be skipped. After Reset the
  // three are available again.
  EXPECT_EQ(clone->Skip(1), S_FALSE);
  EXPECT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(clone->Skip(3), S_OK);
}

TEST_F(Monikers, BindContextKeepsOptionsAndParameters) {
  ComPtr<IBindCtx> bc;
  ASSERT_EQ(CreateBindCtx(0, bc.ReleaseAndGetAddressOf()), S_OK);
  // The first field is the structure's size, which the caller fills in before asking for the
  // options.
  BIND_OPTS opts{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_EQ(bc->GetBindOptions(&opts), S_OK);
  EXPECT_EQ(opts.grfMode, DWORD{STGM_READWRITE});
  opts.grfMode = STGM_READ;
  opts.dwTickCountDeadline = 99;
  EXPECT_EQ(bc->SetBindOptions(&opts), S_OK);
  // Starts zeroed, so the values checked below must come from the context.
  BIND_OPTS back{sizeof(BIND_OPTS), 0, 0, 0};
  ASSERT_EQ(bc->GetBindOptions(&back), S_OK);
  EXPECT_EQ(back.grfMode, DWORD{STGM_READ});
  EXPECT_EQ(back.dwTickCountDeadline, 99u);

  ComPtr<IRunningObjectTable> rot;
  EXPECT_EQ(bc->GetRunningObjectTable(rot.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(rot);

  auto thing = kinetra::MakeComObject<PersistentThing>(1);
  OLECHAR key[] = u"key";
  EXPECT_EQ(bc->RegisterObjectParam(key, static_cast<IThing*>(thing.Get())), S_OK);
  ComPtr<IUnknown> param;
  EXPECT_EQ(bc->GetObjectParam(key, param.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_TRUE(IsSameObject(param.Get(), static_cast<IThing*>(thing.Get())));
  EXPECT_EQ(bc->RevokeObjectParam(key), S_OK);
  EXPECT_EQ(bc->RevokeObjectParam(key), E_FAIL);
  EXPECT_EQ(bc->GetObjectParam(key, param.ReleaseAndGetAddressOf()), E_FAIL);
  // The failed lookup just above left param empty, so this passes a null pointer.
  EXPECT_EQ(bc->RevokeObjectBound(param.Get()), E_INVALIDARG);
  EXPECT_EQ(bc->RegisterObjectBound(static_cast<IThing*>(thing.Get())), S_OK);
  EXPECT_EQ(bc->RevokeObjectBound(static_cast<IThing*>(thing.Get())), S_OK);
  // One registration allows one revocation; the second finds nothing bound.
  EXPECT_EQ(bc->RevokeObjectBound(static_cast<IThing*>(thing.Get())), MK_E_NOTBOUND);
  IBindCtx* none = reinterpret_cast<IBindCtx*>(1);
  // The argument is reserved, so a value other than zero is refused and the output cleared.
  EXPECT_EQ(CreateBindCtx(1, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

// The returned VARIANT owns its BSTR, so the caller has to pass it to VariantClear or the fixture
// reports a leak.
VARIANT Text(const char16_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

TEST_F(Monikers, PropertyBagReadsInTheRequestedType) {
  ComPtr<IPropertyBag> bag = kinetra::CreateMemoryPropertyBag();
  VARIANT name = Text(u"Test Pattern");
  EXPECT_EQ(bag->Write(u"FriendlyName", &name), S_OK);
  // The source is freed before the bag is read, so the bag must have made its own copy.
  VariantClear(&name);
  VARIANT merit;
  VariantInit(&merit);
  merit.vt = VT_I4;
  merit.lVal = 0x600000;
  EXPECT_EQ(bag->Write(u"Merit", &merit), S_OK);
  VARIANT blob;
  VariantInit(&blob);
  blob.vt = VT_ARRAY | VT_UI1;
  blob.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
  EXPECT_EQ(bag->Write(u"FilterData", &blob), S_OK);
  VariantClear(&blob);

  VARIANT v;
  VariantInit(&v);
  // An empty VARIANT asks for the stored type; one with vt already set, as in the reads below,
  // asks for a conversion to that type.
  EXPECT_EQ(bag->Read(u"friendlyname", &v, nullptr), S_OK) << "names ignore case";
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"Test Pattern");
  VariantClear(&v);

  v.vt = VT_BSTR;
  // 0x600000 is 6291456 in decimal, which is the text expected.
  EXPECT_EQ(bag->Read(u"Merit", &v, nullptr), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"6291456");
  VariantClear(&v);
  v.vt = VT_UI1;
  // 6291456 does not fit the 0 to 255 of a VT_UI1.
  EXPECT_EQ(bag->Read(u"Merit", &v, nullptr), DISP_E_OVERFLOW);
  EXPECT_EQ(v.vt, VT_UI1) << "left as it was";
  v.vt = VT_ARRAY | VT_UI1;
  // With vt set to an array type the pointer counts as content, so it is made null rather than
  // left undefined.
  v.parray = nullptr;
  EXPECT_EQ(bag->Read(u"FilterData", &v, nullptr), S_OK);
  EXPECT_EQ(SafeArrayGetElemsize(v.parray), 1u);
  VariantClear(&v);

  // Nothing was written under this name.
  EXPECT_EQ(bag->Read(u"CLSID", &v, nullptr), E_INVALIDARG);
  EXPECT_EQ(bag->Read(nullptr, &v, nullptr), E_POINTER);

  VARIANT replaced = Text(u"Other");
  // Names ignore case on writing too, so this replaces the first value instead of adding a second
  // entry.
  EXPECT_EQ(bag->Write(u"FRIENDLYNAME", &replaced), S_OK);
  VariantClear(&replaced);
  VariantInit(&v);
  EXPECT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
  EXPECT_EQ(std::u16string(v.bstrVal), u"Other");
  VariantClear(&v);
}

}  // namespace
