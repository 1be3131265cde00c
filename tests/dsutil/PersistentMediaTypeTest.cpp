// TMediaType: accessors, equality and matching, the format block, and its stored form,
// written and read by the component framework's form streaming and compared byte for byte
// with the 32-bit layout assembled here by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Kinetra/DSUtil/PersistentMediaType.h"
#include "com/Com.h"
#include "dshow/Uuids.h"
#include "vcl/FormStreaming.h"
#include "vcl/Streams.h"

namespace {

// A component with a media type property, as a sample grabber has.
class TMediaHolder : public TComponent {
  KINETRA_CLASS(TMediaHolder, TComponent)

 public:
  explicit TMediaHolder(TComponent* owner) : TComponent(owner) {}
  // The property is published by a getter alone, so streaming works on the object the holder
  // already owns. Its name here is the first half of the "MediaType.data" that StoredData searches
  // for.
  static void Published(TPropertyTable<TMediaHolder>& t) { t.Object("MediaType", &TMediaHolder::GetMediaType); }
  TMediaType* GetMediaType() const { return media_.get(); }

 private:
  std::unique_ptr<TMediaType> media_ = std::make_unique<TMediaType>();
};

// The expected stored bytes, assembled field by field.
class Bytes {
 public:
  // Lowest byte first whatever the host's byte order: 0x12345678 becomes 78 56 34 12.
  Bytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b_.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // Sixteen bytes: Data1, Data2 and Data3 are little-endian numbers, while Data4 is a plain byte
  // array and is copied in order.
  Bytes& Guid(const GUID& g) {
    U32(g.Data1);
    for (uint16_t v : {g.Data2, g.Data3}) {
      b_.push_back(uint8_t(v));
      b_.push_back(uint8_t(v >> 8));
    }
    b_.insert(b_.end(), g.Data4, g.Data4 + 8);
    return *this;
  }
  Bytes& Raw(const std::vector<uint8_t>& raw) {
    b_.insert(b_.end(), raw.begin(), raw.end());
    return *this;
  }
  const std::vector<uint8_t>& Get() const { return b_; }

 private:
  std::vector<uint8_t> b_;
};

// Bytes run 3, 10, 17 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so a
// block that is shifted or cut shows up in a comparison. A length of 0 gives an empty vector.
std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return v;
}

// Reads the whole stream from the start and leaves the position at its end, so a caller that goes
// on to read the stream must set the position back to 0 first.
std::vector<uint8_t> StreamBytes(TMemoryStream& s) {
  std::vector<uint8_t> out(static_cast<size_t>(s.GetSize()));
  s.SetPosition(0);
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
  return out;
}

// The bytes of the binary property "MediaType.data" in a binary form: the property's
// name as a short string, value type 10, a 32-bit count and the bytes.
std::vector<uint8_t> StoredData(const std::vector<uint8_t>& form) {
  // The key is the length byte 14, the 14 characters and the type byte 10. Matching all of it, not
  // just the name, puts the iterator exactly on the count.
  const std::string name = "MediaType.data";
  std::vector<uint8_t> key{uint8_t(name.size())};
  key.insert(key.end(), name.begin(), name.end());
  key.push_back(10);
  auto at = std::search(form.begin(), form.end(), key.begin(), key.end());
  // An empty result means the property was not written, which the ancestor test relies on.
  if (at == form.end()) return {};
  at += static_cast<std::ptrdiff_t>(key.size());
  // The top byte is widened to unsigned before the shift, so a value of 0x80 or more does not run
  // into the sign bit of int.
  const uint32_t n = at[0] | at[1] << 8 | at[2] << 16 | uint32_t(at[3]) << 24;
  return {at + 4, at + 4 + n};
}

// A memory stream holding the bytes, positioned at 0.
std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes, size_t count) {
  // A count below the size of the vector gives a stream that ends early, which is how a truncated
  // record is made. The count must not exceed the vector's size.
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(bytes.data(), int64_t(count));
  s->SetPosition(0);
  return s;
}

TEST(TMediaType, AFreshTypeIsFixedSizeOfOneByteAndUnspecified) {
  TMediaType mt;
  EXPECT_FALSE(mt.IsValid());
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 1u);
  EXPECT_TRUE(mt.IsPartiallySpecified());
  // True is held as -1, all bits set, which is why the stored form further down expects 0xFFFFFFFF
  // for a set flag.
  EXPECT_EQ(mt.MediaTypeRec->bFixedSizeSamples, -1);
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_EQ(mt.Format(), nullptr);
  TMediaType video(MEDIATYPE_Video);
  EXPECT_TRUE(video.IsValid());
  EXPECT_TRUE(video.IsPartiallySpecified());
  video.SetFormatType(FORMAT_VideoInfo);
  // A major type and a format type are enough: the subtype is still unset here, yet the type no
  // longer counts as partial.
  EXPECT_FALSE(video.IsPartiallySpecified());
}

TEST(TMediaType, SampleSizeAndFlags) {
  TMediaType mt;
  mt.SetSampleSize(4096);
  // Size 0 switches to variable-size samples. GetSampleSize then reports 0, but the record keeps
  // the earlier 4096, so lSampleSize must not be read without looking at the fixed-size flag.
  mt.SetSampleSize(0);
  EXPECT_EQ(mt.GetSampleSize(), 0u);
  EXPECT_EQ(mt.MediaTypeRec->lSampleSize, 4096u);
  mt.SetSampleSize(4096);
  EXPECT_TRUE(mt.IsFixedSize());
  EXPECT_EQ(mt.GetSampleSize(), 4096u);
  mt.SetTemporalCompression(true);
  EXPECT_EQ(mt.MediaTypeRec->bTemporalCompression, -1);
  EXPECT_TRUE(mt.IsTemporalCompressed());
  mt.SetTemporalCompression(false);
  EXPECT_FALSE(mt.IsTemporalCompressed());
}

TEST(TMediaType, EqualityAndPartialMatching) {
  const std::vector<uint8_t> block = Pattern(88);
  TMediaType a(MEDIATYPE_Video), b(MEDIATYPE_Video);
  for (TMediaType* t : {&a, &b}) {
    t->SetSubType(MEDIASUBTYPE_RGB24);
    t->SetFormatType(FORMAT_VideoInfo);
    ASSERT_TRUE(t->SetFormat(block.data(), 88));
  }
  // The two differ in sample size and in the fixed-size flag, and still compare equal: equality
  // rests on the types and the format block.
  a.SetSampleSize(230400);
  b.SetSampleSize(0);
  EXPECT_TRUE(a.Equal(&b));
  EXPECT_FALSE(a.NotEqual(&b));

  // Unset types in the argument act as wildcards: the first candidate names nothing, the second
  // only a major type, and the third is a full copy of a.
  TMediaType any, majorOnly(MEDIATYPE_Video), full(&a);
  EXPECT_TRUE(a.MatchesPartial(&any));
  EXPECT_TRUE(a.MatchesPartial(&majorOnly));
  EXPECT_TRUE(a.MatchesPartial(&full));
  // Flips one bit in the last byte of the 88. Types and length still agree, so the mismatch can
  // only come from comparing the block to its very end. It also shows that the copy has its own
  // block.
  full.Format()[87] ^= 1;
  EXPECT_FALSE(a.MatchesPartial(&full));
  EXPECT_FALSE(a.Equal(&full));
  majorOnly.SetMajorType(MEDIATYPE_Audio);
  EXPECT_FALSE(a.MatchesPartial(&majorOnly));
}

TEST(TMediaType, FormatBuffer) {
  TMediaType mt;
  const std::vector<uint8_t> block = Pattern(32);
  ASSERT_TRUE(mt.SetFormat(block.data(), 32));
  // Asking for the present length returns the same buffer with its contents intact.
  BYTE* same = mt.AllocFormatBuffer(32);
  EXPECT_EQ(same, mt.Format());
  EXPECT_EQ(std::memcmp(same, block.data(), 32), 0);
  // Growing carries the old 32 bytes over; shrinking below keeps the first 8. The block may move,
  // so only the returned pointer is used afterwards.
  BYTE* grown = mt.ReallocFormatBuffer(64);
  ASSERT_TRUE(grown);
  EXPECT_EQ(mt.FormatLength(), 64u);
  EXPECT_EQ(std::memcmp(grown, block.data(), 32), 0);
  BYTE* shrunk = mt.ReallocFormatBuffer(8);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(std::memcmp(shrunk, block.data(), 8), 0);
  EXPECT_TRUE(mt.AllocFormatBuffer(16));
  EXPECT_EQ(mt.FormatLength(), 16u);
  mt.ResetFormatBuffer();
  EXPECT_EQ(mt.FormatLength(), 0u);
  EXPECT_EQ(mt.Format(), nullptr);
  // A zero length is a caller's error here; ResetFormatBuffer is the way to have no block.
  EXPECT_THROW(mt.AllocFormatBuffer(0), EAssertionFailed);
}

TEST(TMediaType, AssignCopiesDeeply) {
  TMediaType a(MEDIATYPE_Audio);
  const std::vector<uint8_t> block = Pattern(18);
  ASSERT_TRUE(a.SetFormat(block.data(), 18));
  TMediaType b;
  b.Assign(&a);
  EXPECT_TRUE(b.Equal(&a));
  // Separate blocks let either object change or release its own without touching the other.
  EXPECT_NE(b.Format(), a.Format());
  // Self-assignment must keep the block: releasing it before copying would lose the source.
  b.Assign(&b);
  EXPECT_TRUE(b.Equal(&a));
  TMediaHolder other(nullptr);
  // A TMediaHolder is accepted by the parameter's type but is no media type, so the conversion is
  // refused by an exception.
  EXPECT_THROW(b.Assign(&other), EConvertError);
}

// The name becomes the suffix of the generated test's name, so it may hold only letters, digits
// and underscores.
struct StoredCase {
  const char* name;
  ULONG formatLength;
};

class TMediaTypeStored : public ::testing::TestWithParam<StoredCase> {};

TEST_P(TMediaTypeStored, FormRoundTripIsByteExact) {
  const std::vector<uint8_t> block = Pattern(GetParam().formatLength);
  TMediaHolder holder(nullptr);
  TMediaType& mt = *holder.GetMediaType();
  mt.SetMajorType(MEDIATYPE_Video);
  mt.SetSubType(MEDIASUBTYPE_RGB24);
  mt.SetFormatType(FORMAT_VideoInfo);
  mt.SetTemporalCompression(true);
  mt.SetSampleSize(230400);
  // With length 0 the type keeps having no block at all, and the vector's data pointer, which may
  // be null, is not passed on.
  if (!block.empty()) {
    ASSERT_TRUE(mt.SetFormat(block.data(), ULONG(block.size())));
  }

  TMemoryStream form;
  WriteComponent(form, &holder);
  // Field order of the 32-bit record: major type, subtype, the fixed-size and temporal flags,
  // sample size, format type, pUnk, format length and pbFormat. Both pointer slots are written as
  // 0, although pbFormat is set in memory when there is a block.
  const std::vector<uint8_t> expected = Bytes()
                                            .Guid(MEDIATYPE_Video)
                                            .Guid(MEDIASUBTYPE_RGB24)
                                            .U32(0xFFFFFFFF)
                                            .U32(0xFFFFFFFF)
                                            .U32(230400)
                                            .Guid(FORMAT_VideoInfo)
                                            .U32(0)
                                            .U32(ULONG(block.size()))
                                            .U32(0)
                                            .Raw(block)
                                            .Get();
  // 16 + 16 + 4 + 4 + 4 + 16 + 4 + 4 + 4 = 72, and the block follows with no padding: 1001 bytes
  // make 1073.
  EXPECT_EQ(expected.size(), 72 + block.size());
  EXPECT_EQ(StoredData(StreamBytes(form)), expected);

  TMediaHolder back(nullptr);
  // StreamBytes left the stream at its end.
  form.SetPosition(0);
  ReadComponent(form, &back);
  EXPECT_TRUE(back.GetMediaType()->Equal(&mt));
  EXPECT_EQ(back.GetMediaType()->MediaTypeRec->pUnk, nullptr);
  EXPECT_EQ(back.GetMediaType()->GetSampleSize(), 230400u);
  EXPECT_TRUE(back.GetMediaType()->IsTemporalCompressed());

  // The text form holds the same bytes and reads back the same.
  TMemoryStream text, again;
  WriteComponent(text, &holder, sofText);
  TMediaHolder fromText(nullptr);
  text.SetPosition(0);
  ReadComponent(text, &fromText);
  EXPECT_TRUE(fromText.GetMediaType()->Equal(&mt));
  // Writing the object read from text in binary form lets StoredData check it against the same
  // expected bytes.
  WriteComponent(again, &fromText);
  EXPECT_EQ(StoredData(StreamBytes(again)), expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, TMediaTypeStored,
                         ::testing::Values(StoredCase{"NoBlock", 0}, StoredCase{"VideoInfo", 88},
                                           StoredCase{"OddLength", 1001}),
                         [](const auto& info) { return std::string(info.param.name); });

// Addresses in a stored record mean nothing in the reading process. Both slots hold non-zero junk
// here, and the object must come out with null pointers, or later use or release would follow
// them.
TEST(TMediaType, ReadingIgnoresThePointerSlots) {
  const std::vector<uint8_t> stored = Bytes()
                                          .Guid(MEDIATYPE_Audio)
                                          .Guid(MEDIASUBTYPE_PCM)
                                          .U32(0)
                                          .U32(0)
                                          .U32(4)
                                          .Guid(FORMAT_WaveFormatEx)
                                          .U32(0xDEADBEEF)
                                          .U32(0)
                                          .U32(0x12345678)
                                          .Get();
  TMediaType mt;
  mt.ReadData(*StreamOf(stored, stored.size()));
  EXPECT_EQ(mt.MediaTypeRec->pUnk, nullptr);
  EXPECT_EQ(mt.Format(), nullptr);
  EXPECT_EQ(mt.GetMajorType(), MEDIATYPE_Audio);
  // The flag was stored as 0, so the samples are variable in size even though the record carries a
  // sample size of 4.
  EXPECT_FALSE(mt.IsFixedSize());
  EXPECT_EQ(mt.MediaTypeRec->lSampleSize, 4u);
}

TEST(TMediaType, AStoredFormatLengthIsBoundByTheBytesLeft) {
  // The length says 1 MiB; only 10 bytes follow.
  const std::vector<uint8_t> tail = Pattern(10);
  const std::vector<uint8_t> stored = Bytes()
                                          .Guid(MEDIATYPE_Video)
                                          .Guid(MEDIASUBTYPE_RGB8)
                                          .U32(0xFFFFFFFF)
                                          .U32(0)
                                          .U32(1)
                                          .Guid(FORMAT_VideoInfo)
                                          .U32(0)
                                          .U32(1 << 20)
                                          .U32(0)
                                          .Raw(tail)
                                          .Get();
  TMediaType mt;
  mt.ReadData(*StreamOf(stored, stored.size()));
  // 1048576 bytes were announced, but the block is cut to the 10 that the stream still holds, so
  // the length never covers bytes that were not read.
  ASSERT_EQ(mt.FormatLength(), 10u);
  EXPECT_EQ(std::vector<uint8_t>(mt.Format(), mt.Format() + 10), tail);

  // A record cut short keeps the fields it does not reach and owns no block.
  TMediaType fresh;
  // Gives the object a block beforehand, so that the empty block at the end proves the read
  // dropped it.
  ASSERT_TRUE(fresh.SetFormat(tail.data(), 10));
  // 40 bytes cover the two GUIDs (32) and the two flags (8). The record ends right before the
  // sample size, so the format type stays GUID_NULL.
  fresh.ReadData(*StreamOf(stored, 40));
  EXPECT_EQ(fresh.GetMajorType(), MEDIATYPE_Video);
  EXPECT_EQ(fresh.GetSubType(), MEDIASUBTYPE_RGB8);
  EXPECT_EQ(fresh.GetFormatType(), GUID_NULL);
  EXPECT_EQ(fresh.MediaTypeRec->lSampleSize, 1u);
  EXPECT_EQ(fresh.FormatLength(), 0u);
  EXPECT_EQ(fresh.Format(), nullptr);
}

TEST(TMediaType, AnUnchangedValueIsNotStoredAgainstAnAncestor) {
  TMediaHolder ancestor(nullptr), same(nullptr), changed(nullptr);
  ancestor.GetMediaType()->SetMajorType(MEDIATYPE_Audio);
  same.GetMediaType()->SetMajorType(MEDIATYPE_Audio);
  changed.GetMediaType()->SetMajorType(MEDIATYPE_Video);
  for (auto [holder, stored] : {std::pair{&same, false}, std::pair{&changed, true}}) {
    TMemoryStream form;
    TWriter writer(form);
    // Only differences from the ancestor are written, so the holder with the same major type must
    // leave no "MediaType.data" behind, while the changed one must.
    writer.WriteDescendent(holder, &ancestor);
    EXPECT_EQ(!StoredData(StreamBytes(form)).empty(), stored);
  }
}

TEST(TEnumMediaType, ListOperations) {
  TEnumMediaType list;
  // The raw pointers are handed over to the list; the test does not delete them.
  list.Add(new TMediaType(MEDIATYPE_Video));
  // A null entry is allowed. It counts as an item, has an empty description and can be deleted
  // like the others.
  list.Add(nullptr);
  list.Add(new TMediaType(MEDIATYPE_Audio));
  EXPECT_EQ(list.GetCount(), 3);
  // Descriptions tolerate a bad index and return an empty string, whereas GetItem and Delete below
  // throw EListError.
  EXPECT_EQ(list.GetMediaDescription(-1), "");
  EXPECT_EQ(list.GetMediaDescription(3), "");
  EXPECT_EQ(list.GetMediaDescription(1), "");
  EXPECT_EQ(list.GetMediaDescription(0), "Major Type: Video - Sub Type: UnKnown  Format: Unknown");
  TMediaType text(MEDIATYPE_Text);
  TMediaType* item = list.GetItem(2);
  // Copies the value into the item already at that index. The item's address stays the same, and
  // the list does not take over the local object.
  list.SetItem(2, &text);
  EXPECT_EQ(list.GetItem(2), item);
  EXPECT_EQ(item->GetMajorType(), MEDIATYPE_Text);
  EXPECT_THROW(list.GetItem(3), EListError);
  EXPECT_THROW(list.Delete(-1), EListError);
  list.Delete(1);
  EXPECT_EQ(list.GetCount(), 2);
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
  // The casts pick the constructor, since a bare nullptr would fit both overloads.
  EXPECT_THROW(TEnumMediaType(static_cast<IPin*>(nullptr)), EAssertionFailed);
  EXPECT_THROW(TEnumMediaType(static_cast<IEnumMediaTypes*>(nullptr)), EAssertionFailed);
}

}  // namespace
