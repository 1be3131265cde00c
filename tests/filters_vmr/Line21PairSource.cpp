/*
 * Feeds caption bytes into a filter graph and helps check what they draw. PopOnPairs builds a flat
 * byte list through AddControl and AddText, which pass each byte through WithParity; PairSamples
 * cuts that list into two-byte samples, and the stream copies one sample into each buffer it is
 * asked to fill. The position in the list is reset when the streaming thread starts, so a second
 * run begins again at the first sample.
 */
#include "Line21PairSource.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "dshow/Uuids.h"

namespace kinetra::test {
namespace {

const GUID CLSID_TestLine21PairSource = MakeGuid("{4C0E7A52-93B1-4D6F-8E2A-17F5B3C9D804}");
constexpr REFERENCE_TIME kFieldTime = 333667;  // 29.97 frames a second

class TLine21PairStream final : public TBCSourceStream {
 public:
  TLine21PairStream(HRESULT* hr, TBCSource* source, const GUID& subtype, std::vector<std::vector<BYTE>> samples)
      : TBCSourceStream("Line 21 pair stream", hr, source, u"Line21"), FSubtype(subtype), FSamples(std::move(samples)) {
    for (const auto& s : FSamples) FLargest = std::max(FLargest, s.size());
  }

  HRESULT GetMediaType(AM_MEDIA_TYPE* mt) override {
    FreeMediaType(mt);
    mt->majortype = MEDIATYPE_AUXLine21Data;
    mt->subtype = FSubtype;
    mt->formattype = FORMAT_None;
    mt->bFixedSizeSamples = 0;
    mt->lSampleSize = 0;
    return S_OK;
  }
  using TBCSourceStream::GetMediaType;

  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    // The floor of 2 keeps the request above zero bytes when there are no samples or just empty
    // ones.
    return SetBuffersAtLeast(allocator, request, 2, static_cast<LONG>(std::max<size_t>(FLargest, 2)));
  }

  HRESULT OnThreadCreate() override {
    FSent = 0;
    return S_OK;
  }

  HRESULT FillSampleData(IMediaSample* sample) override {
    // S_FALSE tells the streaming loop that the data has ended; it is not an error.
    if (FSent >= FSamples.size()) return S_FALSE;
    const std::vector<BYTE>& bytes = FSamples[FSent];
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data)) || sample->GetSize() < static_cast<LONG>(bytes.size())) return E_FAIL;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
    // Times follow from the index, so they leave no gap: sample 2 runs from 667334 to 1001001.
    REFERENCE_TIME start = static_cast<REFERENCE_TIME>(FSent) * kFieldTime, stop = start + kFieldTime;
    sample->SetTime(&start, &stop);
    ++FSent;
    return S_OK;
  }

 private:
  const GUID FSubtype;
  const std::vector<std::vector<BYTE>> FSamples;
  size_t FLargest = 0;
  size_t FSent = 0;
};

}  // namespace

TLine21PairSource::TLine21PairSource(const GUID& subtype, std::vector<std::vector<BYTE>> samples)
    : TBCSource("Line 21 pair source", nullptr, CLSID_TestLine21PairSource) {
  HRESULT hr = S_OK;
  new TLine21PairStream(&hr, this, subtype, std::move(samples));
}

BYTE WithParity(BYTE b) {
  // Dropping bit 7 first makes a second call harmless. 0x14 has two bits set and becomes 0x94,
  // 0x20 has one and stays, and 0 becomes 0x80.
  b &= 0x7F;
  return (std::popcount(static_cast<unsigned>(b)) & 1) ? b : static_cast<BYTE>(b | 0x80);
}

void AddControl(std::vector<BYTE>& pairs, BYTE first, BYTE second) {
  for (int copy = 0; copy < 2; ++copy) {
    pairs.push_back(WithParity(first));
    pairs.push_back(WithParity(second));
  }
}

void AddText(std::vector<BYTE>& pairs, const std::string& text) {
  for (size_t k = 0; k < text.size(); k += 2) {
    pairs.push_back(WithParity(static_cast<BYTE>(text[k])));
    // "HELLO 608" has nine characters, so its last pair is 0x38 and 0x80.
    pairs.push_back(WithParity(k + 1 < text.size() ? static_cast<BYTE>(text[k + 1]) : 0));
  }
}

std::vector<std::vector<BYTE>> PairSamples(const std::vector<BYTE>& pairs) {
  std::vector<std::vector<BYTE>> samples;
  // Writing k + 1 on the left avoids size() - 1 wrapping round for an empty list; an odd last byte
  // is dropped.
  for (size_t k = 0; k + 1 < pairs.size(); k += 2) samples.push_back({pairs[k], pairs[k + 1]});
  return samples;
}

std::vector<BYTE> PopOnPairs() {
  std::vector<BYTE> pairs;
  AddControl(pairs, 0x14, 0x20);  // RCL
  AddControl(pairs, 0x14, 0x2E);  // ENM
  AddControl(pairs, 0x14, 0x52);  // row 14, indent 4
  AddText(pairs, "HELLO 608");
  AddControl(pairs, 0x14, 0x2F);  // EOC
  // Four doubled controls give 16 bytes and the padded text 10: 26 bytes, or 13 samples.
  return pairs;
}

std::set<LONG> RowsThatDiffer(const TPicture& a, const TPicture& b) {
  std::set<LONG> rows;
  for (LONG y = 0; y < std::min(a.height, b.height); ++y)
    for (LONG x = 0; x < std::min(a.width, b.width); ++x)
      for (int c = 0; c < 3; ++c)
        if (std::abs(Channel(a.At(x, y), c) - Channel(b.At(x, y), c)) > 60) rows.insert(y);
  return rows;
}

}  // namespace kinetra::test
