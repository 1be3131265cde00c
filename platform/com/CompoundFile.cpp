/*
 * Converts between the bytes of a compound file and a tree of Element objects. On reading, the
 * header leads to the FAT, the FAT to the directory and the mini FAT, and these to the tree, so
 * the parser's steps depend on their order. On writing, the tree is first flattened into directory
 * entries, then each region gets its sector numbers, and only then are bytes placed in one
 * zero-filled buffer. Both directions work on whole streams in memory and turn a failed allocation
 * into an error code at the public functions.
 */
#include "com/CompoundFile.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kinetra::cfb {

namespace {

constexpr BYTE kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The greatest number that can name a real sector; the values above it are markers, so one
// comparison in Claim refuses them all.
constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
// Equal in value to kFreeSect, but used for directory entry ids and not for sector numbers.
constexpr uint32_t kNoStream = 0xFFFFFFFF;
constexpr size_t kHeaderSize = 512;
constexpr size_t kEntrySize = 128;
constexpr size_t kMiniSectorSize = 64;
// The list starts at 0x4C in the header and fills it to the end: 76 + 109 * 4 = 512.
constexpr size_t kHeaderDifatEntries = 109;

constexpr BYTE kTypeStorage = 1;
constexpr BYTE kTypeStream = 2;
constexpr BYTE kTypeRoot = 5;

constexpr BYTE kRed = 0;
constexpr BYTE kBlack = 1;

// These helpers assemble little-endian values byte by byte, so neither the host's byte order nor
// the alignment of `p` matters.
uint16_t Get16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const BYTE* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(BYTE* p, uint16_t v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void Put32(BYTE* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}
// The first three fields are stored little-endian, while the last eight bytes keep their order.
void PutGuid(BYTE* p, const GUID& g) {
  Put32(p, g.Data1);
  Put16(p + 4, g.Data2);
  Put16(p + 6, g.Data3);
  std::memcpy(p + 8, g.Data4, 8);
}
GUID GetGuid(const BYTE* p) {
  GUID g{};
  g.Data1 = Get32(p);
  g.Data2 = Get16(p + 4);
  g.Data3 = Get16(p + 6);
  std::memcpy(g.Data4, p + 8, 8);
  return g;
}
void PutFileTime(BYTE* p, const FILETIME& t) {
  Put32(p, t.dwLowDateTime);
  Put32(p + 4, t.dwHighDateTime);
}
FILETIME GetFileTime(const BYTE* p) { return FILETIME{Get32(p), Get32(p + 4)}; }

// Maps one UTF-16 unit to upper case without any locale, so the order of names is the same on
// every machine. Units outside the listed ranges, surrogates among them, come back unchanged.
char16_t UpperUnit(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
  // 0xF7 is the division sign, which sits among the letters but has no upper case.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  bool odd = (c & 1) != 0;
  // In these ranges the even unit is the capital: 0x101 becomes 0x100.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return odd ? static_cast<char16_t>(c - 1) : c;
  // Here the pairs are shifted by one and the odd unit is the capital: 0x13A becomes 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return odd ? c : static_cast<char16_t>(c - 1);
  // Final sigma (0x3C2) has no capital of its own and shares 0x3A3 with the ordinary sigma, 0x3C3
  // - 32.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? char16_t{0x3A3} : static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  if (c >= 0xFF41 && c <= 0xFF5A) return static_cast<char16_t>(c - 32);
  return c;
}

}  // namespace

// Length decides before any letter does, so "z" sorts before "AA". Names of equal length compare
// by upper-cased units, and a result of 0 means equal apart from case.
int CompareNames(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = UpperUnit(a[i]), y = UpperUnit(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool IsValidName(const std::u16string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // NUL needs its own search because the terminator of the literal is not part of the character
  // set passed to find_first_of.
  return name.find_first_of(u"/\\:!") == std::u16string::npos && name.find(u'\0') == std::u16string::npos;
}

// Copies the whole subtree, stream data included, so the result shares no node with the source.
// `live` is not copied: each new node starts with the default of its type.
std::shared_ptr<Element> CloneElement(const Element& element) {
  auto copy = std::make_shared<Element>();
  copy->name = element.name;
  copy->type = element.type;
  copy->clsid = element.clsid;
  copy->stateBits = element.stateBits;
  copy->ctime = element.ctime;
  copy->mtime = element.mtime;
  copy->data = element.data;
  for (const auto& [key, child] : element.children) copy->children.emplace(key, CloneElement(*child));
  return copy;
}

// Marks the element and everything below it as no longer live. The nodes stay linked and
// allocated, so whoever still holds one can read the flag.
void RetireElement(Element& element) {
  element.live = false;
  for (auto& [key, child] : element.children) RetireElement(*child);
}

bool HasCompoundFileSignature(const BYTE* data, size_t size) {
  // The size is tested first, so that input shorter than the signature is not read past its end.
  return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

// --- Reading -------------------------------------------------------------------------

namespace {

// Reads one compound file. Every sector and mini sector can be claimed once only, which turns
// loops and chains that share a sector into errors and bounds the work by the input's size. An
// object serves a single Run, since fat_ is only ever appended to, and the source must outlive it.
class Parser {
 public:
  explicit Parser(const ByteSource& source) : source_(source), size_(source.Size()) {}

  // The first failure skips the remaining steps. `*root` is assigned at the very end of BuildTree,
  // so it keeps its old value on failure.
  HRESULT Run(std::shared_ptr<Element>* root) {
    HRESULT hr = ReadHeader();
    if (SUCCEEDED(hr)) hr = ReadFat();
    if (SUCCEEDED(hr)) hr = ReadDirectory();
    if (SUCCEEDED(hr)) hr = ReadMiniFat();
    if (SUCCEEDED(hr)) hr = BuildTree(root);
    return hr;
  }

 private:
  HRESULT ReadHeader() {
    if (size_ < kHeaderSize) return STG_E_INVALIDHEADER;
    if (HRESULT hr = source_.ReadAt(0, data_, kHeaderSize); FAILED(hr)) return hr;
    if (!HasCompoundFileSignature(data_, kHeaderSize)) return STG_E_INVALIDHEADER;
    uint16_t major = Get16(data_ + 0x1A);
    uint16_t byteOrder = Get16(data_ + 0x1C);
    uint16_t shift = Get16(data_ + 0x1E);
    uint16_t miniShift = Get16(data_ + 0x20);
    if (byteOrder != 0xFFFE || miniShift != 6 || Get32(data_ + 0x38) != kMiniStreamCutoff)
      return STG_E_INVALIDHEADER;
    // Only two pairings are accepted: version 3 with 512-byte sectors and version 4 with 4096-byte
    // sectors.
    if (!(major == 3 && shift == 9) && !(major == 4 && shift == 12)) return STG_E_INVALIDHEADER;
    version_ = major;
    sectorSize_ = size_t{1} << shift;
    // The header takes up the first whole sector, and a partial last sector counts as one. With
    // 512-byte sectors, 1300 bytes give (1300 - 512 + 511) / 512 = 2 sectors, the second holding
    // 276 bytes.
    const ULONGLONG sectors = size_ > sectorSize_ ? (size_ - sectorSize_ + sectorSize_ - 1) / sectorSize_ : 0;
    // The cap keeps the count within 32 bits while still covering every number up to kMaxRegSect.
    sectorCount_ = static_cast<uint32_t>(std::min<ULONGLONG>(sectors, ULONGLONG{kMaxRegSect} + 1));
    claimed_.assign(sectorCount_, false);
    return S_OK;
  }

  // Reads the first `count` bytes of sector `s` (zero-padded when the input ends inside it).
  HRESULT ReadSector(uint32_t s, BYTE* out, size_t count) const {
    // Sector 0 follows the header's sector, hence the + 1; the 64-bit product cannot wrap for
    // large sector numbers.
    const ULONGLONG offset = (ULONGLONG{s} + 1) * sectorSize_;
    // `s` must have passed Claim: that guarantees offset < size_, without which the unsigned
    // subtraction would wrap.
    const size_t n = static_cast<size_t>(std::min<ULONGLONG>(count, size_ - offset));
    std::memset(out + n, 0, count - n);
    return source_.ReadAt(offset, out, n);
  }

  // Checks that `s` names a sector in the input not yet used by any chain, and claims it.
  HRESULT Claim(uint32_t s) {
    // Markers and reused sectors count as corruption, whereas a plausible number beyond the input
    // gives a read fault, as for a file that was cut short.
    if (s > kMaxRegSect) return STG_E_DOCFILECORRUPT;
    if (s >= sectorCount_) return STG_E_READFAULT;
    if (claimed_[s]) return STG_E_DOCFILECORRUPT;
    claimed_[s] = true;
    return S_OK;
  }

  // Collects the numbers of the FAT sectors, first from the header and then from the DIFAT chain,
  // and joins the contents of those sectors into fat_. For 240 FAT sectors, 109 numbers come from
  // the header, 127 from the first DIFAT sector and 4 from the second.
  HRESULT ReadFat() {
    uint32_t fatCount = Get32(data_ + 0x2C);
    // Checked before the list is built, so a wrong count cannot make it grow beyond the number of
    // sectors present.
    if (fatCount > sectorCount_) return STG_E_READFAULT;
    std::vector<uint32_t> fatSectors;
    for (size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i)
      fatSectors.push_back(Get32(data_ + 0x4C + 4 * i));
    uint32_t difat = Get32(data_ + 0x44);
    const size_t perSector = sectorSize_ / 4;
    std::vector<BYTE> sector(sectorSize_);
    while (fatSectors.size() < fatCount) {
      // The chain ended before it supplied as many numbers as the header announced.
      if (difat == kEndOfChain || difat == kFreeSect) return STG_E_DOCFILECORRUPT;
      // Claiming also ends the loop when the DIFAT chain runs in a circle.
      if (HRESULT hr = Claim(difat); FAILED(hr)) return hr;
      if (HRESULT hr = ReadSector(difat, sector.data(), sectorSize_); FAILED(hr)) return hr;
      for (size_t i = 0; i + 1 < perSector && fatSectors.size() < fatCount; ++i)
        fatSectors.push_back(Get32(sector.data() + 4 * i));
      // The last slot of a DIFAT sector links to the next one, which is why the loop above stops
      // one short of perSector.
      difat = Get32(sector.data() + 4 * (perSector - 1));
    }
    // Every FAT sector the header counts is claimed; only those describing sectors of the
    // input are read, as no chain can reach past its end.
    for (uint32_t s : fatSectors) {
      if (HRESULT hr = Claim(s); FAILED(hr)) return hr;
      if (fat_.size() >= sectorCount_) continue;
      if (HRESULT hr = ReadSector(s, sector.data(), sectorSize_); FAILED(hr)) return hr;
      for (size_t i = 0; i < perSector; ++i) fat_.push_back(Get32(sector.data() + 4 * i));
    }
    return S_OK;
  }

  // Reads the chain from `start` into `out`: `length` bytes when given, else up to the
  // end of the chain.
  HRESULT ReadChain(uint32_t start, const ULONGLONG* length, std::vector<BYTE>* out) {
    out->clear();
    size_t want = 0;
    if (length) {
      if (version_ == 3 && *length > kMaxStreamSize) return STG_E_DOCFILECORRUPT;
      // No chain can hold more than the input does; testing this before the resize avoids a huge
      // allocation for a false length.
      if (*length > static_cast<ULONGLONG>(sectorCount_) * sectorSize_) return STG_E_READFAULT;
      want = static_cast<size_t>(*length);
      out->resize(want);
    }
    size_t done = 0;
    uint32_t s = start;
    // With a length, reading stops once the bytes are there and the link of the last sector is
    // ignored. Without one, only the end marker stops it, and Claim limits the loop to one turn
    // per sector.
    while (length ? done < want : s != kEndOfChain) {
      // Reached only when a length was given: the chain is shorter than the stream claims to be.
      if (s == kEndOfChain) return STG_E_DOCFILECORRUPT;
      if (HRESULT hr = Claim(s); FAILED(hr)) return hr;
      // Claim compares `s` with the size of the input, but the FAT may describe fewer sectors than
      // that, so the index needs its own test.
      if (s >= fat_.size()) return STG_E_DOCFILECORRUPT;
      // The last sector is read only as far as needed: 5000 bytes in 512-byte sectors take nine
      // full ones and 392 bytes of the tenth.
      size_t n = length ? std::min(sectorSize_, want - done) : sectorSize_;
      if (!length) out->resize(done + n);
      if (HRESULT hr = ReadSector(s, out->data() + done, n); FAILED(hr)) return hr;
      done += n;
      s = fat_[s];
    }
    return S_OK;
  }

  HRESULT ReadDirectory() {
    HRESULT hr = ReadChain(Get32(data_ + 0x30), nullptr, &directory_);
    if (FAILED(hr)) return hr;
    entryCount_ = directory_.size() / kEntrySize;
    // The count is tested first because Entry(0) needs at least one complete entry. Entry 0 must
    // be the root, on which ReadMiniFat and BuildTree rely.
    if (entryCount_ == 0 || Entry(0)[0x42] != kTypeRoot) return STG_E_DOCFILECORRUPT;
    return S_OK;
  }

  // Loads the tables for small streams: miniFat_ links the 64-byte mini sectors, and miniStream_
  // holds their contents. It needs the directory, because the root entry's start and size describe
  // the mini stream.
  HRESULT ReadMiniFat() {
    uint32_t start = Get32(data_ + 0x3C);
    std::vector<BYTE> bytes;
    // Either marker means that there is no mini FAT; miniFat_ then stays empty and any non-empty
    // small stream is refused in ReadMiniChain.
    if (start != kEndOfChain && start != kFreeSect) {
      HRESULT hr = ReadChain(start, nullptr, &bytes);
      if (FAILED(hr)) return hr;
    }
    miniFat_.resize(bytes.size() / 4);
    for (size_t i = 0; i < miniFat_.size(); ++i) miniFat_[i] = Get32(bytes.data() + 4 * i);
    miniClaimed_.assign(miniFat_.size(), false);
    const BYTE* root = Entry(0);
    ULONGLONG miniSize = StreamSize(root);
    if (miniSize == 0) return S_OK;
    return ReadChain(Get32(root + 0x74), &miniSize, &miniStream_);
  }

  // Does no range check: `id` must be below entryCount_.
  const BYTE* Entry(uint32_t id) const { return directory_.data() + static_cast<size_t>(id) * kEntrySize; }

  ULONGLONG StreamSize(const BYTE* entry) const {
    ULONGLONG low = Get32(entry + 0x78), high = Get32(entry + 0x7C);
    // Version 3 writers may leave garbage in the high half.
    return version_ == 3 ? low : low | (high << 32);
  }

  // The counterpart of ReadChain for small streams, copying from miniStream_ instead of the
  // source. Its caller passes only lengths below kMiniStreamCutoff, so the resize stays small.
  HRESULT ReadMiniChain(uint32_t start, ULONGLONG length, std::vector<BYTE>* out) {
    out->resize(static_cast<size_t>(length));
    size_t done = 0;
    uint32_t m = start;
    while (done < length) {
      if (m >= miniFat_.size()) return STG_E_DOCFILECORRUPT;
      size_t offset = static_cast<size_t>(m) * kMiniSectorSize;
      size_t n = std::min<size_t>(kMiniSectorSize, static_cast<size_t>(length) - done);
      // Only the bytes needed must exist, so the mini stream may end inside the last mini sector.
      // Comparing by subtraction after the offset test avoids any overflow.
      if (offset >= miniStream_.size() || miniStream_.size() - offset < n) return STG_E_DOCFILECORRUPT;
      if (miniClaimed_[m]) return STG_E_DOCFILECORRUPT;
      miniClaimed_[m] = true;
      std::memcpy(out->data() + done, miniStream_.data() + offset, n);
      done += n;
      m = miniFat_[m];
    }
    return S_OK;
  }

  // Builds one element from its directory entry and loads its data if it is a stream. Links to
  // siblings and children are left to BuildTree, which must have checked `id`.
  HRESULT ReadElement(uint32_t id, std::shared_ptr<Element>* out) {
    const BYTE* e = Entry(id);
    BYTE type = e[0x42];
    if (type != kTypeStorage && type != kTypeStream) return STG_E_DOCFILECORRUPT;
    uint16_t nameBytes = Get16(e + 0x40);
    // The length is in bytes and includes the terminator, so it is even, at least 2 and at most
    // the 64 bytes of the field.
    if (nameBytes < 2 || nameBytes > 64 || (nameBytes & 1)) return STG_E_DOCFILECORRUPT;
    auto element = std::make_shared<Element>();
    // Leaves out the terminator: a length of 10 bytes is five units, of which the first four are
    // read.
    for (size_t i = 0; i + 1 < nameBytes / 2u; ++i) {
      char16_t c = static_cast<char16_t>(Get16(e + 2 * i));
      if (c == 0) break;
      element->name += c;
    }
    if (element->name.empty()) return STG_E_DOCFILECORRUPT;
    if (type == kTypeStorage) {
      element->type = STGTY_STORAGE;
      element->clsid = GetGuid(e + 0x50);
      element->stateBits = Get32(e + 0x60);
      element->ctime = GetFileTime(e + 0x64);
      element->mtime = GetFileTime(e + 0x6C);
    } else {
      element->type = STGTY_STREAM;
      // An empty stream has no chain, so its start is not looked at. Otherwise the size alone
      // decides whether the start counts mini sectors or ordinary sectors.
      ULONGLONG size = StreamSize(e);
      uint32_t start = Get32(e + 0x74);
      HRESULT hr = S_OK;
      if (size == 0)
        hr = S_OK;
      else if (size < kMiniStreamCutoff)
        hr = ReadMiniChain(start, size, &element->data);
      else
        hr = ReadChain(start, &size, &element->data);
      if (FAILED(hr)) return hr;
    }
    *out = std::move(element);
    return S_OK;
  }

  // Walks the directory with explicit stacks, so a long run of siblings does not deepen the call
  // stack. The colours and the order of the sibling trees are not checked; only the links matter.
  HRESULT BuildTree(std::shared_ptr<Element>* out) {
    const BYTE* rootEntry = Entry(0);
    auto root = std::make_shared<Element>();
    // The name is set here, whatever the root entry has stored.
    root->name = u"Root Entry";
    root->type = STGTY_STORAGE;
    root->clsid = GetGuid(rootEntry + 0x50);
    root->stateBits = Get32(rootEntry + 0x60);
    root->ctime = GetFileTime(rootEntry + 0x64);
    root->mtime = GetFileTime(rootEntry + 0x6C);

    // An entry reached twice, through a loop or from two parents, is an error. The root is marked
    // from the start, so no link may lead back to it.
    std::vector<bool> visited(entryCount_, false);
    visited[0] = true;
    // A storage whose children are still to be read. The raw pointer stays valid because the tree
    // under `root` owns the element, and moving its shared_ptr into the parent's map does not move
    // the element itself.
    struct Pending {
      uint32_t child;
      Element* storage;
      int depth;
    };
    std::vector<Pending> storages{{Get32(rootEntry + 0x4C), root.get(), 0}};
    std::vector<uint32_t> siblings;
    while (!storages.empty()) {
      Pending p = storages.back();
      storages.pop_back();
      siblings.assign(1, p.child);
      while (!siblings.empty()) {
        uint32_t id = siblings.back();
        siblings.pop_back();
        if (id == kNoStream) continue;
        if (id >= entryCount_ || visited[id]) return STG_E_DOCFILECORRUPT;
        visited[id] = true;
        std::shared_ptr<Element> element;
        if (HRESULT hr = ReadElement(id, &element); FAILED(hr)) return hr;
        const BYTE* e = Entry(id);
        if (element->type == STGTY_STORAGE) {
          // Storages directly under the root have depth 1. The limit also bounds the recursion of
          // functions such as CloneElement on a parsed tree.
          if (p.depth + 1 > kMaxDepth) return STG_E_DOCFILECORRUPT;
          storages.push_back({Get32(e + 0x4C), element.get(), p.depth + 1});
        }
        // The name is copied before `element` is moved from in the same call that inserts it.
        std::u16string key = element->name;
        // Two children of one storage whose names the map treats as equal make the file corrupt.
        if (!p.storage->children.emplace(std::move(key), std::move(element)).second) return STG_E_DOCFILECORRUPT;
        siblings.push_back(Get32(e + 0x44));
        siblings.push_back(Get32(e + 0x48));
      }
    }
    *out = std::move(root);
    return S_OK;
  }

  const ByteSource& source_;
  const ULONGLONG size_;
  BYTE data_[kHeaderSize];  // the header
  uint16_t version_ = 3;
  size_t sectorSize_ = 512;
  uint32_t sectorCount_ = 0;
  // One flag per sector of the input, shared by the FAT, the directory, the mini FAT and all
  // streams.
  std::vector<bool> claimed_;
  // fat_[s] is the sector that follows `s` in its chain, or a marker.
  std::vector<uint32_t> fat_;
  std::vector<BYTE> directory_;
  size_t entryCount_ = 0;
  std::vector<uint32_t> miniFat_;
  std::vector<bool> miniClaimed_;
  std::vector<BYTE> miniStream_;
};

}  // namespace

// Only allocation failures are converted; any other exception thrown by the source passes through.
HRESULT ParseCompoundFile(const ByteSource& source, std::shared_ptr<Element>* root) {
  if (!root) return STG_E_INVALIDPOINTER;
  try {
    return Parser(source).Run(root);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

HRESULT ParseCompoundFile(const BYTE* data, size_t size, std::shared_ptr<Element>* root) {
  // Null data with size 0 is let through and then fails in the parser as a header that is too
  // short.
  if (!root || (!data && size)) return STG_E_INVALIDPOINTER;
  class MemorySource : public ByteSource {
   public:
    MemorySource(const BYTE* data, size_t size) : data_(data), size_(size) {}
    ULONGLONG Size() const override { return size_; }
    // Does no bounds check of its own: the parser asks only for ranges inside Size().
    HRESULT ReadAt(ULONGLONG offset, BYTE* out, size_t count) const override {
      if (count) std::memcpy(out, data_ + offset, count);
      return S_OK;
    }

   private:
    const BYTE* data_;
    size_t size_;
  };
  // The temporary source lives until the call returns, which is long enough for the reference held
  // by the parser.
  return ParseCompoundFile(MemorySource(data, size), root);
}

// --- Writing -------------------------------------------------------------------------

namespace {

// Output uses 512-byte sectors throughout, matching the version 3 header that WriteHeader writes.
constexpr size_t kSectorSize = 512;
constexpr size_t kEntriesPerFatSector = kSectorSize / 4;

// A directory entry in the making; its index in dir_ is its id in the file. `start` counts mini
// sectors for small streams and file sectors for large ones and for the root.
struct DirEntry {
  const Element* element;
  bool root = false;
  uint32_t left = kNoStream, right = kNoStream, child = kNoStream;
  BYTE color = kBlack;
  uint32_t start = kEndOfChain;
  ULONGLONG size = 0;
};

// Rounds up: 5000 bytes in units of 512 give 10, and 0 bytes give 0.
size_t SectorsFor(ULONGLONG bytes, size_t unit) { return static_cast<size_t>((bytes + unit - 1) / unit); }

// Lays the sorted ids [lo, hi) out as a balanced binary tree whose nodes on the last,
// incomplete level are red and all others black, which satisfies the red-black rules.
uint32_t BuildSiblingTree(std::vector<DirEntry>& dir, const std::vector<uint32_t>& ids, size_t lo, size_t hi,
                          int depth, int redDepth) {
  if (lo >= hi) return kNoStream;
  size_t mid = lo + (hi - lo) / 2;
  // The reference stays valid across the recursion because `dir` does not grow while the tree is
  // built.
  DirEntry& node = dir[ids[mid]];
  node.color = depth == redDepth ? kRed : kBlack;
  uint32_t left = BuildSiblingTree(dir, ids, lo, mid, depth + 1, redDepth);
  uint32_t right = BuildSiblingTree(dir, ids, mid + 1, hi, depth + 1, redDepth);
  dir[ids[mid]].left = left;
  dir[ids[mid]].right = right;
  return ids[mid];
}

// Writes one tree as a compound file. It keeps references into the tree, which must neither change
// nor go away during Run, since sizes recorded in Layout are relied on when the data is copied.
class Writer {
 public:
  explicit Writer(const Element& root) : root_(root) {}

  HRESULT Run(std::vector<BYTE>* out) {
    CollectEntries();
    // Checked before Layout, so that every stream size fits the 32-bit field written for it.
    for (const auto& e : dir_)
      if (e.element->type == STGTY_STREAM && e.element->data.size() > kMaxStreamSize) return STG_E_MEDIUMFULL;
    Layout();
    // One sector more than counted, for the header. Zero filling supplies the padding and every
    // field that the later steps leave out.
    out->assign((totalSectors_ + 1) * kSectorSize, 0);
    WriteHeader(out->data());
    WriteFat(out->data());
    WriteDirectory(out->data());
    WriteStreams(out->data());
    return S_OK;
  }

 private:
  void CollectEntries() {
    // The root must be entry 0, as readers, ReadDirectory included, expect.
    dir_.push_back({&root_, true});
    // Breadth first: each storage's children get consecutive ids.
    for (size_t i = 0; i < dir_.size(); ++i) {
      // The element pointer is taken out first, because adding children can reallocate dir_ and
      // would invalidate a reference to its entry.
      const Element* storage = dir_[i].element;
      if (storage->type != STGTY_STORAGE || storage->children.empty()) continue;
      std::vector<uint32_t> ids;
      for (const auto& [key, child] : storage->children) {
        ids.push_back(static_cast<uint32_t>(dir_.size()));
        dir_.push_back({child.get()});
      }
      int height = 0;
      while ((size_t{1} << height) - 1 < ids.size()) ++height;
      // A full tree has no incomplete level, and -1 matches no depth, so all its nodes are black.
      // Five children need height 3, so redDepth is 2: index 2 is the top, 1 and 4 lie below it,
      // and 0 and 3 are red.
      int redDepth = ((size_t{1} << height) - 1 == ids.size()) ? -1 : height - 1;
      dir_[i].child = BuildSiblingTree(dir_, ids, 0, ids.size(), 0, redDepth);
    }
  }

  // Gives every region and stream its place. The order in the file is FAT, DIFAT, directory, mini
  // FAT, mini stream, then the large streams, each contiguous.
  void Layout() {
    size_t miniSectors = 0, largeSectors = 0;
    for (auto& e : dir_) {
      if (e.root || e.element->type != STGTY_STREAM) continue;
      e.size = e.element->data.size();
      if (e.size == 0) continue;
      if (e.size < kMiniStreamCutoff) {
        e.start = static_cast<uint32_t>(miniSectors);
        miniSectors += SectorsFor(e.size, kMiniSectorSize);
      } else {
        largeSectors += SectorsFor(e.size, kSectorSize);
      }
    }
    dirSectors_ = SectorsFor(dir_.size() * kEntrySize, kSectorSize);
    miniFatSectors_ = SectorsFor(miniSectors * 4, kSectorSize);
    miniStreamSectors_ = SectorsFor(miniSectors * kMiniSectorSize, kSectorSize);
    size_t base = dirSectors_ + miniFatSectors_ + miniStreamSectors_ + largeSectors;
    fatSectors_ = 1;
    // The FAT must also describe its own sectors and those of the DIFAT, so its size is raised
    // until it suffices. A base of 127 fits in one FAT sector (127 + 1 = 128 entries); a base of
    // 128 needs 129 entries, hence two sectors, and 130 entries still fit.
    for (;;) {
      // A DIFAT sector lists 127 FAT sectors, as its last slot is the link: 110 FAT sectors need
      // one DIFAT sector for the one that the header cannot list.
      difatSectors_ = fatSectors_ > kHeaderDifatEntries
                          ? SectorsFor(fatSectors_ - kHeaderDifatEntries, kEntriesPerFatSector - 1)
                          : 0;
      size_t need = SectorsFor(base + fatSectors_ + difatSectors_, kEntriesPerFatSector);
      if (need <= fatSectors_) break;
      fatSectors_ = need;
    }
    totalSectors_ = base + fatSectors_ + difatSectors_;
    dirStart_ = fatSectors_ + difatSectors_;
    miniFatStart_ = dirStart_ + dirSectors_;
    miniStreamStart_ = miniFatStart_ + miniFatSectors_;
    size_t next = miniStreamStart_ + miniStreamSectors_;
    for (auto& e : dir_) {
      // Storages have size 0 and are skipped by the same test as small streams.
      if (e.root || e.size < kMiniStreamCutoff) continue;
      e.start = static_cast<uint32_t>(next);
      next += SectorsFor(e.size, kSectorSize);
    }
    // The root entry describes the mini stream as a whole. Without small streams it keeps size 0
    // and the end marker.
    if (miniSectors) {
      dir_[0].start = static_cast<uint32_t>(miniStreamStart_);
      dir_[0].size = miniSectors * kMiniSectorSize;
    }
  }

  static BYTE* Sector(BYTE* file, size_t s) { return file + (s + 1) * kSectorSize; }

  // Fills in the header fields that are not zero; the rest relies on the buffer having been
  // cleared.
  void WriteHeader(BYTE* h) const {
    std::memcpy(h, kSignature, sizeof kSignature);
    Put16(h + 0x18, 0x3E);
    Put16(h + 0x1A, 3);
    Put16(h + 0x1C, 0xFFFE);
    Put16(h + 0x1E, 9);
    Put16(h + 0x20, 6);
    Put32(h + 0x2C, static_cast<uint32_t>(fatSectors_));
    Put32(h + 0x30, static_cast<uint32_t>(dirStart_));
    Put32(h + 0x38, static_cast<uint32_t>(kMiniStreamCutoff));
    Put32(h + 0x3C, miniFatSectors_ ? static_cast<uint32_t>(miniFatStart_) : kEndOfChain);
    Put32(h + 0x40, static_cast<uint32_t>(miniFatSectors_));
    // The DIFAT directly follows the FAT, which starts at sector 0, so its first sector number
    // equals the FAT's sector count.
    Put32(h + 0x44, difatSectors_ ? static_cast<uint32_t>(fatSectors_) : kEndOfChain);
    Put32(h + 0x48, static_cast<uint32_t>(difatSectors_));
    for (size_t i = 0; i < kHeaderDifatEntries; ++i)
      Put32(h + 0x4C + 4 * i, i < fatSectors_ ? static_cast<uint32_t>(i) : kFreeSect);
  }

  void WriteFat(BYTE* file) const {
    // Entries beyond the last sector of the file keep the free marker.
    std::vector<uint32_t> fat(fatSectors_ * kEntriesPerFatSector, kFreeSect);
    for (size_t s = 0; s < fatSectors_; ++s) fat[s] = kFatSect;
    for (size_t s = 0; s < difatSectors_; ++s) fat[fatSectors_ + s] = kDifSect;
    // Links `count` consecutive sectors: start 5 and count 3 give 5 to 6, 6 to 7, and an end
    // marker at 7. A count of 0 writes nothing, so absent regions need no test.
    auto chain = [&](size_t start, size_t count) {
      for (size_t i = 0; i < count; ++i) fat[start + i] = i + 1 < count ? static_cast<uint32_t>(start + i + 1) : kEndOfChain;
    };
    chain(dirStart_, dirSectors_);
    chain(miniFatStart_, miniFatSectors_);
    chain(miniStreamStart_, miniStreamSectors_);
    for (const auto& e : dir_)
      if (!e.root && e.size >= kMiniStreamCutoff) chain(e.start, SectorsFor(e.size, kSectorSize));
    // Each FAT sector holds 128 entries: entry 130 lands in FAT sector 1 at byte 8.
    for (size_t i = 0; i < fat.size(); ++i) Put32(Sector(file, i / kEntriesPerFatSector) + 4 * (i % kEntriesPerFatSector), fat[i]);

    // DIFAT sectors list the FAT sectors beyond the 109 in the header.
    size_t listed = kHeaderDifatEntries;
    for (size_t d = 0; d < difatSectors_; ++d) {
      BYTE* sector = Sector(file, fatSectors_ + d);
      // `listed` runs on across DIFAT sectors, and slots left over after the last FAT sector are
      // marked free.
      for (size_t i = 0; i + 1 < kEntriesPerFatSector; ++i, ++listed)
        Put32(sector + 4 * i, listed < fatSectors_ ? static_cast<uint32_t>(listed) : kFreeSect);
      Put32(sector + 4 * (kEntriesPerFatSector - 1),
            d + 1 < difatSectors_ ? static_cast<uint32_t>(fatSectors_ + d + 1) : kEndOfChain);
    }

    // The mini FAT chains each small stream's mini sectors.
    std::vector<uint32_t> miniFat(miniFatSectors_ * kEntriesPerFatSector, kFreeSect);
    for (const auto& e : dir_) {
      if (e.root || e.size == 0 || e.size >= kMiniStreamCutoff) continue;
      size_t count = SectorsFor(e.size, kMiniSectorSize);
      for (size_t i = 0; i < count; ++i)
        miniFat[e.start + i] = i + 1 < count ? static_cast<uint32_t>(e.start + i + 1) : kEndOfChain;
    }
    for (size_t i = 0; i < miniFat.size(); ++i)
      Put32(Sector(file, miniFatStart_ + i / kEntriesPerFatSector) + 4 * (i % kEntriesPerFatSector), miniFat[i]);
  }

  void WriteDirectory(BYTE* file) const {
    BYTE* base = Sector(file, dirStart_);
    // The directory fills whole sectors of four entries: five entries take two sectors, leaving
    // three spare slots with type 0 and no links.
    size_t slots = dirSectors_ * kSectorSize / kEntrySize;
    for (size_t i = 0; i < slots; ++i) {
      BYTE* p = base + i * kEntrySize;
      Put32(p + 0x44, kNoStream);
      Put32(p + 0x48, kNoStream);
      Put32(p + 0x4C, kNoStream);
      if (i >= dir_.size()) continue;
      const DirEntry& e = dir_[i];
      const Element& el = *e.element;
      std::u16string name = e.root ? std::u16string(u"Root Entry") : el.name;
      for (size_t k = 0; k < name.size(); ++k) Put16(p + 2 * k, name[k]);
      // The length is in bytes and counts the terminator, which the cleared buffer supplies: "Root
      // Entry" gives 22. The name field ends at 0x40, so a name may have at most 31 units.
      Put16(p + 0x40, static_cast<uint16_t>((name.size() + 1) * 2));
      p[0x42] = e.root ? kTypeRoot : el.type == STGTY_STORAGE ? kTypeStorage : kTypeStream;
      p[0x43] = e.color;
      Put32(p + 0x44, e.left);
      Put32(p + 0x48, e.right);
      Put32(p + 0x4C, e.child);
      if (el.type == STGTY_STORAGE) {
        PutGuid(p + 0x50, el.clsid);
        Put32(p + 0x60, el.stateBits);
        // The root's creation time is left at zero in the file; its modification time is written.
        if (!e.root) PutFileTime(p + 0x64, el.ctime);
        PutFileTime(p + 0x6C, el.mtime);
      }
      Put32(p + 0x74, e.root || el.type == STGTY_STREAM ? e.start : 0);
      // The low half is enough, as Run has limited the stream sizes; the high half stays zero.
      Put32(p + 0x78, static_cast<uint32_t>(e.size));
    }
  }

  void WriteStreams(BYTE* file) const {
    for (const auto& e : dir_) {
      if (e.root || e.size == 0) continue;
      const auto& data = e.element->data;
      // The mini stream is contiguous, so a mini sector's address follows directly from its
      // number: start 9 lies 576 bytes into the region.
      BYTE* to = e.size < kMiniStreamCutoff ? Sector(file, miniStreamStart_) + e.start * kMiniSectorSize
                                            : Sector(file, e.start);
      std::memcpy(to, data.data(), data.size());
    }
  }

  const Element& root_;
  std::vector<DirEntry> dir_;
  size_t dirSectors_ = 0, miniFatSectors_ = 0, miniStreamSectors_ = 0, fatSectors_ = 0, difatSectors_ = 0;
  // Sector numbers as stored in the file, where 0 is the sector after the header; Sector() adds
  // the header back.
  size_t totalSectors_ = 0, dirStart_ = 0, miniFatStart_ = 0, miniStreamStart_ = 0;
};

}  // namespace

// Names are not validated here, and the tree is only read. `*out` is replaced as a whole, but
// keeps its contents when a stream is too large.
HRESULT SerializeCompoundFile(const Element& root, std::vector<BYTE>* out) {
  if (!out) return STG_E_INVALIDPOINTER;
  try {
    return Writer(root).Run(out);
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

}  // namespace kinetra::cfb
