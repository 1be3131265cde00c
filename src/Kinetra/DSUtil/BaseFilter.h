// TPersistentMemory, a block of bytes saved with the form, and TBaseFilter, the saved
// image of a filter's moniker from which the filter is created again, in this process or
// in another one on the same system.
//
// Used on the user-interface thread (COM initialised on it); no locking.
#pragma once

#include <cstdint>
#include <vector>

#include "com/ObjIdl.h"
#include "com/Variant.h"
#include "dshow/Strmif.h"
#include "vcl/Classes.h"

class TStream;

// Persisted as the binary property "data": the block's length N as a little-endian 32-bit
// number, then the N bytes. Written unless the form's ancestor value is Equal (an empty
// block is never Equal, so it is always written, as N = 0).
class TPersistentMemory : public TPersistent {
  KINETRA_CLASS(TPersistentMemory, TPersistent)

 public:
  TPersistentMemory() = default;
  ~TPersistentMemory() override = default;

  // Replaces the block by size zero bytes (none for 0). A size the heap cannot satisfy
  // raises the platform's out-of-memory error (std::bad_alloc).
  void AllocateMemory(ULONG size);
  // From another TPersistentMemory: a copy of its bytes (itself: nothing); anything else is
  // refused (EConvertError).
  void Assign(TPersistent* source) override;
  // Both blocks non-empty, of one size, with the same bytes.
  bool Equal(const TPersistentMemory* other) const;
  void DefineProperties(TFiler& filer) override;
  // Reads N and then the bytes the stream still has, at most N of them.
  void ReadData(TStream& stream);
  void WriteData(TStream& stream) const;

  const uint8_t* Buffer() const { return FBuffer.empty() ? nullptr : FBuffer.data(); }
  uint8_t* Buffer() { return FBuffer.empty() ? nullptr : FBuffer.data(); }
  ULONG BufferSize() const { return static_cast<ULONG>(FBuffer.size()); }

 protected:
  void AssignTo(TPersistent* dest) override;

 private:
  std::vector<uint8_t> FBuffer;
};

// The bytes are what OleSaveToStream writes for the moniker (its class identifier, then
// its own saved state); empty when no filter is chosen.
class TBaseFilter : public TPersistentMemory {
  KINETRA_CLASS(TBaseFilter, TPersistentMemory)

 public:
  TBaseFilter() = default;

  // Saves the moniker's image; null empties the block. false when the moniker cannot be
  // saved (the block is then empty).
  bool SetMoniker(IMoniker* moniker);
  // The moniker loaded from the image; null for an empty block or one the platform cannot
  // load.
  ComPtr<IMoniker> GetMoniker() const;
  // The filter the moniker binds to; null when there is none or the device is gone.
  ComPtr<IBaseFilter> CreateFilter() const;
  // The value of name in the moniker's property bag (the caller clears the variant):
  // VT_NULL for an empty block, VT_EMPTY when the bag is missing or has no such value.
  VARIANT PropertyBag(const std::u16string& name) const;
};
