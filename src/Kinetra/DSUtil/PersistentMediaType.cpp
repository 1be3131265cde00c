#include "Kinetra/DSUtil/PersistentMediaType.h"

#include <algorithm>
#include <cstring>

#include "Kinetra/DSUtil/DescriptiveTables.h"
#include "Kinetra/DSUtil/LittleEndian.h"
#include "Kinetra/DSUtil/MediaTypeUtil.h"
#include "com/Com.h"
#include "com/Variant.h"
#include "dshow/Qedit.h"
#include "dshow/Uuids.h"
#include "vcl/Consts.h"
#include "vcl/Filer.h"
#include "vcl/Streams.h"
#include "win32/Unicode.h"

namespace {

// Offsets of the persisted 32-bit record.
constexpr size_t kMajorType = 0;
constexpr size_t kSubType = 16;
constexpr size_t kFixedSize = 32;
constexpr size_t kTemporal = 36;
constexpr size_t kSampleSize = 40;
constexpr size_t kFormatType = 44;
constexpr size_t kUnkSlot = 60;
constexpr size_t kFormatLength = 64;
constexpr size_t kFormatSlot = 68;
constexpr size_t kRecordSize = 72;

bool SameFormat(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
  if (a.formattype != b.formattype || a.cbFormat != b.cbFormat) return false;
  if (a.cbFormat == 0) return true;
  return a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0;
}

}  // namespace

// --- TMediaType ----------------------------------------------------------------------

TMediaType::TMediaType() { InitMediaType(); }

TMediaType::TMediaType(REFGUID majorType) : TMediaType() { MediaTypeRec->majortype = majorType; }

TMediaType::TMediaType(const AM_MEDIA_TYPE* source) : TMediaType() {
  if (source) CopyMediaType(MediaTypeRec, source);
}

TMediaType::TMediaType(const TMediaType* source) : TMediaType(source ? source->MediaTypeRec : nullptr) {}

TMediaType::~TMediaType() {
  FreeMediaType(MediaTypeRec);
  delete MediaTypeRec;
}

void TMediaType::InitMediaType() {
  if (MediaTypeRec)
    FreeMediaType(MediaTypeRec);
  else
    MediaTypeRec = new AM_MEDIA_TYPE;
  *MediaTypeRec = AM_MEDIA_TYPE{};
  MediaTypeRec->bFixedSizeSamples = -1;
  MediaTypeRec->lSampleSize = 1;
}

void TMediaType::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TMediaType*>(source)) {
    Read(other->MediaTypeRec);
    return;
  }
  TPersistent::Assign(source);
}

void TMediaType::Read(const AM_MEDIA_TYPE* source) {
  if (!source || source == MediaTypeRec) return;
  FreeMediaType(MediaTypeRec);
  CopyMediaType(MediaTypeRec, source);
}

bool TMediaType::Equal(const TMediaType* other) const {
  if (!other) return false;
  const AM_MEDIA_TYPE& a = *MediaTypeRec;
  const AM_MEDIA_TYPE& b = *other->MediaTypeRec;
  return a.majortype == b.majortype && a.subtype == b.subtype && SameFormat(a, b);
}

bool TMediaType::MatchesPartial(const TMediaType* pattern) const {
  if (!pattern) return true;
  const AM_MEDIA_TYPE& p = *pattern->MediaTypeRec;
  if (p.majortype != GUID_NULL && p.majortype != MediaTypeRec->majortype) return false;
  if (p.subtype != GUID_NULL && p.subtype != MediaTypeRec->subtype) return false;
  if (p.formattype == GUID_NULL) return true;
  return SameFormat(*MediaTypeRec, p);
}

bool TMediaType::IsPartiallySpecified() const {
  return MediaTypeRec->majortype == GUID_NULL || MediaTypeRec->formattype == GUID_NULL;
}

bool TMediaType::IsValid() const { return MediaTypeRec->majortype != GUID_NULL; }

ULONG TMediaType::GetSampleSize() const { return IsFixedSize() ? MediaTypeRec->lSampleSize : 0; }

void TMediaType::SetSampleSize(ULONG size) {
  if (size == 0) {
    SetVariableSize();
    return;
  }
  MediaTypeRec->bFixedSizeSamples = -1;
  MediaTypeRec->lSampleSize = size;
}

void TMediaType::SetVariableSize() { MediaTypeRec->bFixedSizeSamples = 0; }

void TMediaType::SetTemporalCompression(bool value) { MediaTypeRec->bTemporalCompression = value ? -1 : 0; }

bool TMediaType::SetFormat(const BYTE* data, ULONG length) {
  BYTE* block = AllocFormatBuffer(length);
  if (!block) return false;
  if (data) std::memcpy(block, data, length);
  return true;
}

void TMediaType::ResetFormatBuffer() {
  if (MediaTypeRec->cbFormat != 0) CoTaskMemFree(MediaTypeRec->pbFormat);
  MediaTypeRec->cbFormat = 0;
  MediaTypeRec->pbFormat = nullptr;
}

BYTE* TMediaType::AllocFormatBuffer(ULONG length) { return NewFormatBuffer(length, false); }

BYTE* TMediaType::ReallocFormatBuffer(ULONG length) { return NewFormatBuffer(length, true); }

BYTE* TMediaType::NewFormatBuffer(ULONG length, bool keepContent) {
  Assert(length != 0);
  AM_MEDIA_TYPE& mt = *MediaTypeRec;
  if (length == mt.cbFormat) return mt.pbFormat;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return mt.cbFormat >= length ? mt.pbFormat : nullptr;
  if (mt.cbFormat != 0) {
    if (keepContent && mt.pbFormat) std::memcpy(block, mt.pbFormat, std::min(mt.cbFormat, length));
    CoTaskMemFree(mt.pbFormat);
  }
  mt.cbFormat = length;
  mt.pbFormat = block;
  return block;
}

void TMediaType::DefineProperties(TFiler& filer) {
  auto* ancestor = dynamic_cast<TMediaType*>(filer.GetAncestor());
  filer.DefineBinaryProperty(
      "data", [this](TStream& s) { ReadData(s); }, [this](TStream& s) { WriteData(s); },
      !ancestor || !Equal(ancestor));
}

void TMediaType::ReadData(TStream& stream) {
  // What the record owned goes first: the stored pointer slots are never taken.
  FreeMediaType(MediaTypeRec);
  AM_MEDIA_TYPE& mt = *MediaTypeRec;
  uint8_t bytes[kRecordSize];
  const auto got = static_cast<size_t>(std::max<int64_t>(0, stream.Read(bytes, kRecordSize)));
  const auto has = [got](size_t offset, size_t size) { return offset + size <= got; };
  using namespace kinetra::le;
  if (has(kMajorType, kGuidSize)) mt.majortype = GetGuid(bytes + kMajorType);
  if (has(kSubType, kGuidSize)) mt.subtype = GetGuid(bytes + kSubType);
  if (has(kFixedSize, 4)) mt.bFixedSizeSamples = static_cast<BOOL>(Get32(bytes + kFixedSize));
  if (has(kTemporal, 4)) mt.bTemporalCompression = static_cast<BOOL>(Get32(bytes + kTemporal));
  if (has(kSampleSize, 4)) mt.lSampleSize = Get32(bytes + kSampleSize);
  if (has(kFormatType, kGuidSize)) mt.formattype = GetGuid(bytes + kFormatType);
  const ULONG stored = has(kFormatLength, 4) ? Get32(bytes + kFormatLength) : 0;
  const int64_t left = std::max<int64_t>(0, stream.GetSize() - stream.GetPosition());
  const auto length = static_cast<ULONG>(std::min<int64_t>(stored, left));
  if (length == 0) return;
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
  if (!block) return;
  const auto read = static_cast<ULONG>(std::max<int64_t>(0, stream.Read(block, length)));
  if (read == 0) {
    CoTaskMemFree(block);
    return;
  }
  mt.pbFormat = block;
  mt.cbFormat = read;
}

void TMediaType::WriteData(TStream& stream) const {
  const AM_MEDIA_TYPE& mt = *MediaTypeRec;
  // A length without a block (a record broken by direct access) is stored as no block.
  const ULONG length = mt.pbFormat ? mt.cbFormat : 0;
  uint8_t bytes[kRecordSize] = {};
  using namespace kinetra::le;
  PutGuid(bytes + kMajorType, mt.majortype);
  PutGuid(bytes + kSubType, mt.subtype);
  Put32(bytes + kFixedSize, static_cast<uint32_t>(mt.bFixedSizeSamples));
  Put32(bytes + kTemporal, static_cast<uint32_t>(mt.bTemporalCompression));
  Put32(bytes + kSampleSize, mt.lSampleSize);
  PutGuid(bytes + kFormatType, mt.formattype);
  Put32(bytes + kUnkSlot, 0);
  Put32(bytes + kFormatLength, length);
  Put32(bytes + kFormatSlot, 0);
  stream.WriteBuffer(bytes, kRecordSize);
  if (length != 0) stream.WriteBuffer(mt.pbFormat, length);
}

// --- TEnumMediaType ------------------------------------------------------------------

TEnumMediaType::TEnumMediaType(IPin* pin) { Assign(pin); }
TEnumMediaType::TEnumMediaType(IEnumMediaTypes* enumerator) { Assign(enumerator); }
TEnumMediaType::TEnumMediaType(const std::string& fileName) { Assign(fileName); }

void TEnumMediaType::Assign(IEnumMediaTypes* enumerator) {
  Clear();
  Assert(enumerator, "IEnumMediaType not assigned");
  for (;;) {
    AM_MEDIA_TYPE* mt = nullptr;
    ULONG fetched = 0;
    const HRESULT hr = enumerator->Next(1, &mt, &fetched);
    if (hr != S_OK || fetched != 1 || !mt) {
      DeleteMediaType(mt);
      return;
    }
    FMediaTypes.push_back(std::make_unique<TMediaType>(mt));
    DeleteMediaType(mt);
  }
}

void TEnumMediaType::Assign(IPin* pin) {
  Clear();
  Assert(pin, "IPin not assigned");
  ComPtr<IEnumMediaTypes> types;
  if (SUCCEEDED(pin->EnumMediaTypes(&types)) && types) Assign(types.Get());
}

void TEnumMediaType::Assign(const std::string& fileName) {
  Clear();
  ComPtr<IMediaDet> detector;
  const HRESULT hr = CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                      IID_PPV_ARGS(&detector));
  Assert(SUCCEEDED(hr) && detector, "Media Detector not available");
  BSTR name = SysAllocString(kinetra::Utf8ToUtf16(fileName).c_str());
  const HRESULT opened = detector->put_Filename(name);
  SysFreeString(name);
  if (FAILED(opened)) return;
  LONG streams = 0;
  if (FAILED(detector->get_OutputStreams(&streams))) return;
  for (LONG i = 0; i < streams; ++i) {
    AM_MEDIA_TYPE mt{};
    if (FAILED(detector->put_CurrentStream(i)) || FAILED(detector->get_StreamMediaType(&mt))) continue;
    FMediaTypes.push_back(std::make_unique<TMediaType>(&mt));
    FreeMediaType(&mt);
  }
}

void TEnumMediaType::Check(int index) const {
  if (index < 0 || index >= GetCount()) throw EListError(Format(SListIndexError, index));
}

TMediaType* TEnumMediaType::GetItem(int index) const {
  Check(index);
  return FMediaTypes[static_cast<size_t>(index)].get();
}

void TEnumMediaType::SetItem(int index, const TMediaType* mediaType) {
  Check(index);
  std::unique_ptr<TMediaType>& item = FMediaTypes[static_cast<size_t>(index)];
  if (!mediaType) return;
  if (item)
    item->Read(mediaType->MediaTypeRec);
  else
    item = std::make_unique<TMediaType>(mediaType);
}

std::string TEnumMediaType::GetMediaDescription(int index) const {
  if (index < 0 || index >= GetCount() || !FMediaTypes[static_cast<size_t>(index)]) return {};
  return GetMediaTypeDescription(FMediaTypes[static_cast<size_t>(index)]->MediaTypeRec);
}

void TEnumMediaType::Add(TMediaType* mediaType) { FMediaTypes.emplace_back(mediaType); }

void TEnumMediaType::Delete(int index) {
  Check(index);
  FMediaTypes.erase(FMediaTypes.begin() + index);
}
