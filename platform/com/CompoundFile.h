// The compound-file binary format: a file of fixed-size sectors holding a header, a
// sector allocation table (FAT) extended by DIFAT sectors, a directory of 128-byte
// entries whose siblings form a red-black tree, and a mini stream with its own
// allocation table (mini FAT) for streams shorter than 4096 bytes.
//
// A document is handled as a whole: ParseCompoundFile reads every element of a file
// into an in-memory tree, SerializeCompoundFile writes a tree as a fresh file
// (version 3, 512-byte sectors). Parsing accepts versions 3 and 4 and refuses
// malformed input with a result code, in time and memory bounded by the input's size:
// every sector and mini sector may belong to one chain only, so loops, shared chains
// and sizes larger than the file are caught. It reads only the sectors the header's
// structures reach, so a large file costs the memory of its allocation tables and streams,
// not of its size.
//
// These functions are pure; the caller serialises access to a tree.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "com/ObjIdl.h"

namespace kinetra::cfb {

// Longest element name, in UTF-16 units (without the terminator).
inline constexpr size_t kMaxNameLength = 31;
// Streams shorter than this live in the mini stream.
inline constexpr ULONGLONG kMiniStreamCutoff = 4096;
// Largest stream a version 3 file holds.
inline constexpr ULONGLONG kMaxStreamSize = 0x80000000u;
// Deepest nesting of storages accepted when reading and creating.
inline constexpr int kMaxDepth = 128;

// Element names order as the format's directory requires: shorter names first, names of
// equal length by their upper-case UTF-16 units. Equal names (ignoring case) are the
// same element.
int CompareNames(const std::u16string& a, const std::u16string& b);
struct NameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return CompareNames(a, b) < 0; }
};
// True for a name of 1 to 31 units without '/', '\\', ':' or '!'.
bool IsValidName(const std::u16string& name);

// One storage or stream of a document. The root is a storage.
struct Element {
  std::u16string name;
  DWORD type = STGTY_STREAM;  // STGTY_STORAGE or STGTY_STREAM
  CLSID clsid{};              // storages
  DWORD stateBits = 0;        // storages
  FILETIME ctime{};           // storages
  FILETIME mtime{};           // storages
  std::vector<BYTE> data;     // streams
  std::map<std::u16string, std::shared_ptr<Element>, NameLess> children;  // storages

  // Bookkeeping of the storage objects over the tree (not stored in files): an element
  // taken out of its document (destroyed, replaced, reverted) is no longer live, and an
  // element is open while a stream or storage object works on it.
  bool live = true;
  int openCount = 0;
};

// A deep copy of `element` and its descendants (live, not open).
std::shared_ptr<Element> CloneElement(const Element& element);
// Marks `element` and its descendants as no longer live.
void RetireElement(Element& element);

// Random access to the bytes of a compound file being read.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ULONGLONG Size() const = 0;
  // Reads `count` bytes at `offset`, a range inside Size(); STG_E_READFAULT when they
  // cannot all be read.
  virtual HRESULT ReadAt(ULONGLONG offset, BYTE* out, size_t count) const = 0;
};

// Reads a compound file. Refuses input that is not a compound file or a header that
// cannot be used with STG_E_INVALIDHEADER, structures that contradict each other with
// STG_E_DOCFILECORRUPT, and sizes or references past the end of the input (a truncated
// file) or bytes that cannot be read with STG_E_READFAULT.
HRESULT ParseCompoundFile(const ByteSource& source, std::shared_ptr<Element>* root);
// The same for a file in memory.
HRESULT ParseCompoundFile(const BYTE* data, size_t size, std::shared_ptr<Element>* root);

// True when the input starts with the compound-file signature.
bool HasCompoundFileSignature(const BYTE* data, size_t size);

// Writes `root` as a version 3 compound file.
HRESULT SerializeCompoundFile(const Element& root, std::vector<BYTE>* out);

}  // namespace kinetra::cfb
