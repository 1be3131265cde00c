/*
 * Keeps a filter choice as a block of bytes that is saved and loaded with a form, and turns it
 * back into a moniker, a filter or a property value on demand. SetMoniker writes the moniker
 * through a memory stream into the block; GetMoniker takes the same path backwards, and
 * CreateFilter and PropertyBag start from it. The bytes are the only state, so each such call
 * loads the moniker anew.
 */
#include "Kinetra/DSUtil/BaseFilter.h"

#include <algorithm>
#include <cstring>

#include "Kinetra/DSUtil/LittleEndian.h"
#include "vcl/Filer.h"
#include "vcl/StreamAdapter.h"
#include "vcl/Streams.h"

// --- TPersistentMemory ---------------------------------------------------------------

void TPersistentMemory::AllocateMemory(ULONG size) {
  // Swapping with an empty vector frees the old storage before the new block is allocated, so the
  // two never exist together; clearing alone would keep the capacity. The old bytes are gone even
  // if the allocation throws.
  std::vector<uint8_t>().swap(FBuffer);
  FBuffer.resize(size);
}

void TPersistentMemory::Assign(TPersistent* source) {
  if (auto* other = dynamic_cast<TPersistentMemory*>(source)) {
    if (other != this) FBuffer = other->FBuffer;
    return;
  }
  TPersistent::Assign(source);
}

void TPersistentMemory::AssignTo(TPersistent* dest) {
  if (auto* other = dynamic_cast<TPersistentMemory*>(dest)) {
    other->Assign(this);
    return;
  }
  TPersistent::AssignTo(dest);
}

bool TPersistentMemory::Equal(const TPersistentMemory* other) const {
  return other && !FBuffer.empty() && FBuffer == other->FBuffer;
}

void TPersistentMemory::DefineProperties(TFiler& filer) {
  auto* ancestor = dynamic_cast<TPersistentMemory*>(filer.GetAncestor());
  filer.DefineBinaryProperty(
      "data", [this](TStream& s) { ReadData(s); }, [this](TStream& s) { WriteData(s); },
      !ancestor || !Equal(ancestor));
}

void TPersistentMemory::ReadData(TStream& stream) {
  uint8_t count[4];
  // Emptied first, so a stream with fewer than four bytes left yields an empty block, not the
  // previous one.
  AllocateMemory(0);
  if (stream.Read(count, 4) != 4) return;
  // A stored length beyond the bytes that follow takes what is there.
  const int64_t left = std::max<int64_t>(0, stream.GetSize() - stream.GetPosition());
  // A stored length of 100 with 40 bytes left allocates 40.
  AllocateMemory(static_cast<ULONG>(std::min<int64_t>(kinetra::le::Get32(count), left)));
  if (FBuffer.empty()) return;
  const int64_t read = stream.Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  // A short read cuts the block to the bytes received, and a negative result counts as none.
  FBuffer.resize(static_cast<size_t>(std::max<int64_t>(0, read)));
}

void TPersistentMemory::WriteData(TStream& stream) const {
  uint8_t count[4];
  kinetra::le::Put32(count, BufferSize());
  stream.WriteBuffer(count, 4);
  if (!FBuffer.empty()) stream.WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
}

// --- TBaseFilter ---------------------------------------------------------------------

bool TBaseFilter::SetMoniker(IMoniker* moniker) {
  // Done before anything can fail, so a null moniker and a failed save both end with an empty
  // block.
  AllocateMemory(0);
  if (!moniker) return true;
  TMemoryStream image;
  const ComPtr<IStream> stream = TStreamAdapter::Create(&image);
  if (FAILED(OleSaveToStream(moniker, stream.Get()))) return false;
  AllocateMemory(static_cast<ULONG>(image.Bytes().size()));
  if (BufferSize() != 0) std::memcpy(Buffer(), image.Bytes().data(), BufferSize());
  return true;
}

ComPtr<IMoniker> TBaseFilter::GetMoniker() const {
  if (BufferSize() == 0) return nullptr;
  TMemoryStream image;
  image.WriteBuffer(Buffer(), BufferSize());
  // Writing left the position at the end; loading has to begin at the first byte.
  image.SetPosition(0);
  const ComPtr<IStream> stream = TStreamAdapter::Create(&image);
  ComPtr<IMoniker> moniker;
  if (FAILED(OleLoadFromStream(stream.Get(), IID_PPV_ARGS(&moniker)))) return nullptr;
  return moniker;
}

ComPtr<IBaseFilter> TBaseFilter::CreateFilter() const {
  const ComPtr<IMoniker> moniker = GetMoniker();
  ComPtr<IBaseFilter> filter;
  if (moniker && FAILED(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&filter)))) filter = nullptr;
  return filter;
}

VARIANT TBaseFilter::PropertyBag(const std::u16string& name) const {
  VARIANT value;
  VariantInit(&value);
  const ComPtr<IMoniker> moniker = GetMoniker();
  if (!moniker) {
    // A block that holds bytes but does not load keeps VT_EMPTY from VariantInit, which tells it
    // apart from no choice at all.
    if (BufferSize() == 0) value.vt = VT_NULL;
    return value;
  }
  ComPtr<IPropertyBag> bag;
  if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) && bag &&
      FAILED(bag->Read(name.c_str(), &value, nullptr)))
    VariantClear(&value);
  return value;
}
