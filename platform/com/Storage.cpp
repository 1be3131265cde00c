/*
 * Implements compound file storages and streams over a tree of elements held in memory. Opening
 * parses a file or memory block into a Document, which the storages and streams made from it share
 * along with its lock. Direct changes mark the document dirty and are written by Commit or, at the
 * latest, when the last object lets the document go. A transacted storage works on a private clone
 * that Commit copies into its parent's tree. The lock is not recursive, so code that calls other
 * storage or stream methods first takes a snapshot and leaves the lock.
 */
#include "com/Storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "com/Com.h"
#include "com/ComObject.h"
#include "com/CompoundFile.h"
#include "com/StgUtil.h"
#include "win32/Unicode.h"
#include "com/Streams.h"

namespace kinetra {

namespace {

using cfb::Element;
using ElementPtr = std::shared_ptr<Element>;

// Access is a field of the mode, not a set of flags: STGM_READ is zero, and both bits together are
// refused by the mode checks.
constexpr DWORD kAccessMask = STGM_WRITE | STGM_READWRITE;
constexpr DWORD kShareMask = 0x70;
// Largest compound file opened (its streams are held in memory).
constexpr ULONGLONG kMaxFileSize = 1ull << 32;

// STGM_READ cannot be tested as a bit because it is zero, so these two ask which single-direction
// mode it is not: read-write passes both, read and write-only pass one each.
bool ModeCanRead(DWORD mode) { return (mode & kAccessMask) != STGM_WRITE; }
bool ModeCanWrite(DWORD mode) { return (mode & kAccessMask) != STGM_READ; }

// Keeps an allocation failure from crossing the COM boundary as a C++ exception. Just
// std::bad_alloc is translated. A lock_guard inside the passed function is released while the
// exception unwinds.
template <class F>
HRESULT NoThrow(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return STG_E_INSUFFICIENTMEMORY;
  }
}

// Writes a complete temporary file, syncs it and renames it over path, so that a reader finds
// either the old contents or the new. On failure the temporary is removed and the file at path
// stays as it was.
HRESULT WriteFileAtomically(const std::string& path, const std::vector<BYTE>& bytes) {
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary sits beside the target because rename cannot cross file systems. Process id
    // and counter keep names apart between processes and between calls.
    temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL never takes over an existing file; a name already in use leads to another attempt
    // with the next counter value.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return StgOpenError(temp, errno);
  }
  if (fd < 0) return STG_E_WRITEFAULT;
  int error = 0;
  struct stat st {};
  // The rename would otherwise replace the file's permissions with those of the temporary. When
  // path does not exist yet, stat fails, which is no error, and the mode from open stands.
  if (::stat(path.c_str(), &st) == 0 && ::fchmod(fd, st.st_mode & 07777) != 0) error = errno;
  size_t done = 0;
  while (!error && done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress is treated as a full disk; without that the loop would not
    // end.
    if (n <= 0) error = n < 0 ? errno : ENOSPC;
    else done += static_cast<size_t>(n);
  }
  // The data must be on disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (!error && ::fdatasync(fd) != 0) error = errno;
  // The descriptor is closed on the error path too, but a close failure does not hide an earlier
  // error.
  if (::close(fd) != 0 && !error) error = errno;
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temp.c_str());
    return StgErrorFromErrno(error, STG_E_WRITEFAULT);
  }
  return S_OK;
}

// One open compound file: its tree and where it is written. Members are guarded by
// `lock`, except while the document has a single owner (creation, destruction).
class Document {
 public:
  // Runs when the last storage or stream drops its shared pointer, so no lock is needed. Deletion
  // comes before saving: a file about to go is not written first.
  ~Document() {
    // Direct changes not yet committed reach the file now; a failure here has no one
    // to be reported to (Commit reports it).
    if (deleteOnRelease)
      ::unlink(path.c_str());
    else if (dirty)
      NoThrow([this] { return Save(); });
  }

  // Writes the tree to the file (nothing for a document in memory).
  HRESULT Save() {
    // With no file there is nothing to write, and clearing dirty makes the commit count as done.
    if (path.empty()) {
      dirty = false;
      return S_OK;
    }
    std::vector<BYTE> bytes;
    HRESULT hr = cfb::SerializeCompoundFile(*root, &bytes);
    if (SUCCEEDED(hr)) hr = WriteFileAtomically(path, bytes);
    // A failed write leaves dirty set, so a later Commit or the destructor tries again.
    if (SUCCEEDED(hr)) dirty = false;
    return hr;
  }

  std::mutex lock;
  ElementPtr root;
  std::string path;          // empty: held in memory only
  std::u16string name;       // the name the file was opened by
  bool deleteOnRelease = false;
  bool dirty = false;        // the tree has direct changes the file lacks
};

// Name and type are not copied: the target keeps its own identity within its parent.
void CopyAttributes(Element& to, const Element& from) {
  to.clsid = from.clsid;
  to.stateBits = from.stateBits;
  to.ctime = from.ctime;
  to.mtime = from.mtime;
}

// Replaces the contents of `to` with a copy of those of `from`; objects working on the
// replaced descendants of `to` become reverted.
void ReplaceContents(Element& to, const Element& from) {
  // Cloned before anything is changed, so running out of memory here leaves the target whole.
  ElementPtr copy = cfb::CloneElement(from);
  for (auto& [key, child] : to.children) cfb::RetireElement(*child);
  to.children = std::move(copy->children);
  CopyAttributes(to, from);
}

// A stream of a compound file, over the data of one element.
class StorageStream final : public ComObject<IStream> {
 public:
  // Called with the document's lock held.
  StorageStream(std::shared_ptr<Document> doc, ElementPtr element, DWORD mode, bool inFile, ULONGLONG position)
      : doc_(std::move(doc)), element_(std::move(element)), mode_(mode), inFile_(inFile), position_(position) {
    // While this count is above zero the owning storage refuses to open, replace, move, rename or
    // destroy the element.
    ++element_->openCount;
  }

  // ISequentialStream is a base of IStream, so the same object answers for it.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (ppv && riid == IID_ISequentialStream) return Hand(static_cast<IStream*>(this), ppv);
    return ComObject::QueryInterface(riid, ppv);
  }

  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(doc_->lock);
    if (!element_->live) return STG_E_REVERTED;
    if (!ModeCanRead(mode_)) return STG_E_ACCESSDENIED;
    const auto& data = element_->data;
    ULONG n = 0;
    // The position may lie past the end, in which case nothing is read and the call still
    // succeeds. With 10 bytes of data, position 8 and cb 5, n is 2.
    if (position_ < data.size()) n = static_cast<ULONG>(std::min<ULONGLONG>(cb, data.size() - position_));
    if (n) std::memcpy(pv, data.data() + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = n;
    return S_OK;
  }

  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(doc_->lock);
    if (!element_->live) return STG_E_REVERTED;
    if (!ModeCanWrite(mode_)) return STG_E_ACCESSDENIED;
    if (cb == 0) return S_OK;
    // Checked in two steps so that neither the subtraction nor the later position_ + cb can wrap.
    if (position_ > cfb::kMaxStreamSize || cb > cfb::kMaxStreamSize - position_) return STG_E_MEDIUMFULL;
    auto& data = element_->data;
    ULONGLONG end = position_ + cb;
    try {
      // Writing may start beyond the end: 5 bytes at position 20 of a 10-byte stream make its size
      // 25.
      if (end > data.size()) data.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    std::memcpy(data.data() + position_, pv, cb);
    position_ = end;
    Changed();
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard lock(doc_->lock);
    if (!element_->live) return STG_E_REVERTED;
    ULONGLONG target = 0;
    // A refused move leaves position_ where it was.
    HRESULT hr = SeekTarget(position_, element_->data.size(), move, origin, &target);
    if (FAILED(hr)) return hr;
    position_ = target;
    if (newPosition) newPosition->QuadPart = target;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER newSize) override {
    std::lock_guard lock(doc_->lock);
    if (!element_->live) return STG_E_REVERTED;
    if (!ModeCanWrite(mode_)) return STG_E_ACCESSDENIED;
    if (newSize.QuadPart > cfb::kMaxStreamSize) return STG_E_MEDIUMFULL;
    try {
      // The position is not adjusted. After shrinking below it, Read returns no bytes until the
      // stream grows or is repositioned.
      element_->data.resize(static_cast<size_t>(newSize.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_MEDIUMFULL;
    }
    Changed();
    return S_OK;
  }

  HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override {
    // The lock is not held across this call: the stream's own methods take it, and the target may
    // belong to the same document.
    return CopyStreamBytes(this, target, cb, pcbRead, pcbWritten);
  }

  HRESULT Commit(DWORD) override {
    std::lock_guard lock(doc_->lock);
    if (!element_->live) return STG_E_REVERTED;
    // A stream has no transaction of its own, so this writes the whole document. Under a
    // transacted storage inFile_ is false and the data waits for that storage's Commit.
    return inFile_ && doc_->dirty ? doc_->Save() : S_OK;
  }

  HRESULT Revert() override {
    std::lock_guard lock(doc_->lock);
    // Writes go straight into the element, so there is nothing to undo; the call merely reports
    // whether the element still exists.
    return element_->live ? S_OK : STG_E_REVERTED;
  }

  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD grfStatFlag) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(doc_->lock);
    if (!element_->live) return STG_E_REVERTED;
    *stat = STATSTG{};
    if (!(grfStatFlag & STATFLAG_NONAME)) {
      stat->pwcsName = TaskMemString(element_->name);
      if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
    }
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = element_->data.size();
    stat->grfMode = mode_;
    return S_OK;
  }

  // The clone works on the same data and starts at the same position, but moves independently from
  // then on. Its constructor raises openCount, which is why the lock is held.
  HRESULT Clone(IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    std::lock_guard lock(doc_->lock);
    if (!element_->live) return STG_E_REVERTED;
    *out = new (std::nothrow) StorageStream(doc_, element_, mode_, inFile_, position_);
    return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
  }

 private:
  ~StorageStream() override {
    // The guard ends with this body, before the members are destroyed. Dropping doc_ may destroy
    // the document, whose mutex must not be held at that point.
    std::lock_guard lock(doc_->lock);
    --element_->openCount;
  }

  void Changed() {
    if (inFile_) doc_->dirty = true;
  }

  std::shared_ptr<Document> doc_;
  ElementPtr element_;
  DWORD mode_;
  bool inFile_;          // the element belongs to the tree written to the file
  ULONGLONG position_;   // guarded by doc_->lock
};

// An enumeration of a storage's elements as they were when it was made.
class ElementEnum final : public ComObject<IEnumSTATSTG> {
 public:
  // Holds copies of the values, so walking the enumeration needs neither the document nor its
  // lock.
  struct Item {
    std::u16string name;
    DWORD type;
    ULONGLONG size;
    CLSID clsid;
    DWORD stateBits;
    FILETIME ctime, mtime;
  };

  // Clones share the one unchanging list and differ just in their index.
  ElementEnum(std::shared_ptr<const std::vector<Item>> items, size_t index) : items_(std::move(items)), index_(index) {}

  HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    if (!rgelt) return STG_E_INVALIDPOINTER;
    // The count may be omitted for a single item, where the result code tells enough; for more,
    // the caller could not know how many entries were filled.
    if (celt > 1 && !pceltFetched) return STG_E_INVALIDPARAMETER;
    std::lock_guard lock(lock_);
    ULONG n = 0;
    for (; n < celt && index_ + n < items_->size(); ++n) {
      const Item& item = (*items_)[index_ + n];
      STATSTG& s = rgelt[n];
      s = STATSTG{};
      s.pwcsName = TaskMemString(item.name);
      if (!s.pwcsName) {
        // Takes back the names handed out by this call. index_ has not moved yet, so the same call
        // can be repeated.
        for (ULONG k = 0; k < n; ++k) {
          CoTaskMemFree(rgelt[k].pwcsName);
          rgelt[k].pwcsName = nullptr;
        }
        return STG_E_INSUFFICIENTMEMORY;
      }
      s.type = item.type;
      s.cbSize.QuadPart = item.size;
      s.clsid = item.clsid;
      s.grfStateBits = item.stateBits;
      s.ctime = item.ctime;
      s.mtime = item.mtime;
    }
    index_ += n;
    if (pceltFetched) *pceltFetched = n;
    // Running short is reported as S_FALSE: with 5 items, index 3 and celt 4, two are returned.
    return n == celt ? S_OK : S_FALSE;
  }

  HRESULT Skip(ULONG celt) override {
    std::lock_guard lock(lock_);
    size_t left = items_->size() - index_;
    // Stopping at the end keeps index_ within the list, which the unsigned subtraction above
    // relies on.
    index_ += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }

  HRESULT Reset() override {
    std::lock_guard lock(lock_);
    index_ = 0;
    return S_OK;
  }

  HRESULT Clone(IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(lock_);
    *out = new (std::nothrow) ElementEnum(items_, index_);
    return *out ? S_OK : STG_E_INSUFFICIENTMEMORY;
  }

 private:
  ~ElementEnum() override = default;

  std::mutex lock_;
  std::shared_ptr<const std::vector<Item>> items_;
  size_t index_;  // guarded by lock_
};

// Checks the mode of a stream or storage opened inside a storage of mode `parent`.
HRESULT CheckChildMode(DWORD mode, DWORD parent, bool storage) {
  // Children must be opened exclusively, unlike root storages. FindToOpen enforces it by refusing
  // an element that is already open.
  if ((mode & kShareMask) != STGM_SHARE_EXCLUSIVE) return STG_E_INVALIDFLAG;
  if ((mode & kAccessMask) == kAccessMask) return STG_E_INVALIDFLAG;
  if (mode & (STGM_DELETEONRELEASE | STGM_CONVERT | STGM_PRIORITY | STGM_SIMPLE | STGM_DIRECT_SWMR))
    return STG_E_INVALIDFLAG;
  // Transactions exist for storages; a stream asking for one is refused.
  if (!storage && (mode & STGM_TRANSACTED)) return STG_E_INVALIDFLAG;
  // A child cannot have more access than its parent: a read-only storage gives no writable child,
  // and a write-only one gives no readable child.
  if ((ModeCanWrite(mode) && !ModeCanWrite(parent)) || (ModeCanRead(mode) && !ModeCanRead(parent)))
    return STG_E_ACCESSDENIED;
  return S_OK;
}

// Declared ahead because CopyElement and CopyInto call each other, once per level of nesting.
HRESULT CopyInto(const Element& from, IStorage* to, bool storages, bool streams,
                 const std::vector<std::u16string>& excluded);

// Writes a copy of `element` into `to` under `name`, replacing an element of that name.
HRESULT CopyElement(const Element& element, const std::u16string& name, IStorage* to) {
  constexpr DWORD kMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
  if (element.type == STGTY_STREAM) {
    ComPtr<IStream> stream;
    // STGM_CREATE in kMode replaces an existing element of this name.
    HRESULT hr = to->CreateStream(name.c_str(), kMode, 0, 0, &stream);
    size_t done = 0;
    while (SUCCEEDED(hr) && done < element.data.size()) {
      // Write takes a 32-bit count, so the data goes in pieces of at most 1 GiB; 2.5 GiB takes
      // three writes.
      ULONG n = static_cast<ULONG>(std::min<size_t>(element.data.size() - done, 1u << 30));
      hr = stream->Write(element.data.data() + done, n, nullptr);
      done += n;
    }
    return hr;
  }
  ComPtr<IStorage> storage;
  // Opening comes first so that an existing storage is merged into rather than emptied. Storage
  // reports STG_E_FILENOTFOUND for a stream of that name as well, and the creating call then
  // replaces the stream.
  HRESULT hr = to->OpenStorage(name.c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, nullptr, 0, &storage);
  if (hr == STG_E_FILENOTFOUND) hr = to->CreateStorage(name.c_str(), kMode, 0, 0, &storage);
  if (FAILED(hr)) return hr;
  // Exclusions stop here: below the first level everything is copied.
  hr = CopyInto(element, storage.Get(), true, true, {});
  // Committing before the storage is released lets a write failure reach the caller.
  return SUCCEEDED(hr) ? storage->Commit(STGC_DEFAULT) : hr;
}

// Copies the class, state bits and children of `from` into `to`: streams replace
// streams of the same name, storages merge into storages of the same name.
HRESULT CopyInto(const Element& from, IStorage* to, bool storages, bool streams,
                 const std::vector<std::u16string>& excluded) {
  HRESULT hr = to->SetClass(from.clsid);
  // The full mask replaces all the state bits rather than merging them.
  if (SUCCEEDED(hr)) hr = to->SetStateBits(from.stateBits, 0xFFFFFFFF);
  for (auto it = from.children.begin(); SUCCEEDED(hr) && it != from.children.end(); ++it) {
    const Element& child = *it->second;
    if (!(child.type == STGTY_STORAGE ? storages : streams)) continue;
    bool skip = false;
    // Compared with the storage's own name comparison instead of string equality, so an exclusion
    // matches whatever the storage treats as the same name.
    for (const auto& name : excluded) skip = skip || cfb::CompareNames(name, child.name) == 0;
    if (!skip) hr = CopyElement(child, child.name, to);
  }
  return hr;
}

// A storage keeps two elements: opened_, which sits in its parent's tree, and node_, which its
// methods read and change. They are the same element in direct mode. In transacted mode node_ is a
// private clone, Commit copies it over opened_ and Revert copies the other way.
class Storage final : public ComObject<IStorage> {
 public:
  // A storage over `opened`, an element of its parent's tree (the document's root for a
  // root storage). Called with the document's lock held (or by the document's only
  // owner); may throw std::bad_alloc.
  Storage(std::shared_ptr<Document> doc, ElementPtr opened, DWORD mode, bool openedInFile, bool root, int depth)
      : doc_(std::move(doc)),
        opened_(std::move(opened)),
        node_((mode & STGM_TRANSACTED) ? cfb::CloneElement(*opened_) : opened_),
        mode_(mode),
        transacted_((mode & STGM_TRANSACTED) != 0),
        openedInFile_(openedInFile),
        root_(root),
        depth_(depth) {
    // Counted on opened_, not on the clone, because that is the element the parent examines before
    // opening or removing it.
    ++opened_->openCount;
  }

  // The element is added and the stream built on it under one hold of the lock, so no other caller
  // can open or remove the element in between.
  HRESULT CreateStream(LPCOLESTR name, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
    if (HRESULT hr = CheckChildMode(grfMode, mode_, false); FAILED(hr)) return hr;
    return NoThrow([&]() -> HRESULT {
      std::u16string key;
      if (HRESULT hr = CheckName(name, &key); FAILED(hr)) return hr;
      std::lock_guard lock(doc_->lock);
      ElementPtr element;
      if (HRESULT hr = MakeElement(key, STGTY_STREAM, grfMode, &element); FAILED(hr)) return hr;
      *out = new StorageStream(doc_, element, grfMode, InFile(), 0);
      return S_OK;
    });
  }

  HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD grfMode, DWORD reserved2, IStream** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
    // Creation flags belong to CreateStream; opening does not replace anything.
    if (grfMode & STGM_CREATE) return STG_E_INVALIDFLAG;
    if (HRESULT hr = CheckChildMode(grfMode, mode_, false); FAILED(hr)) return hr;
    return NoThrow([&]() -> HRESULT {
      std::u16string key;
      if (HRESULT hr = CheckName(name, &key); FAILED(hr)) return hr;
      std::lock_guard lock(doc_->lock);
      ElementPtr element;
      if (HRESULT hr = FindToOpen(key, STGTY_STREAM, &element); FAILED(hr)) return hr;
      *out = new StorageStream(doc_, element, grfMode, InFile(), 0);
      return S_OK;
    });
  }

  HRESULT CreateStorage(LPCOLESTR name, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStorage** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved1 || reserved2) return STG_E_INVALIDPARAMETER;
    if (HRESULT hr = CheckChildMode(grfMode, mode_, true); FAILED(hr)) return hr;
    // The root has depth 0, so a child may be at most kMaxDepth levels down. The copy routines
    // recurse once per level, and this bounds them.
    if (depth_ + 1 > cfb::kMaxDepth) return STG_E_INVALIDFUNCTION;
    return NoThrow([&]() -> HRESULT {
      std::u16string key;
      if (HRESULT hr = CheckName(name, &key); FAILED(hr)) return hr;
      std::lock_guard lock(doc_->lock);
      ElementPtr element;
      if (HRESULT hr = MakeElement(key, STGTY_STORAGE, grfMode, &element); FAILED(hr)) return hr;
      *out = new Storage(doc_, element, grfMode, InFile(), false, depth_ + 1);
      return S_OK;
    });
  }

  HRESULT OpenStorage(LPCOLESTR name, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved,
                      IStorage** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    // Priority storages and exclusion lists are not supported.
    if (priority || exclude) return STG_E_INVALIDFUNCTION;
    if (reserved) return STG_E_INVALIDPARAMETER;
    if (grfMode & STGM_CREATE) return STG_E_INVALIDFLAG;
    if (HRESULT hr = CheckChildMode(grfMode, mode_, true); FAILED(hr)) return hr;
    return NoThrow([&]() -> HRESULT {
      std::u16string key;
      if (HRESULT hr = CheckName(name, &key); FAILED(hr)) return hr;
      std::lock_guard lock(doc_->lock);
      ElementPtr element;
      if (HRESULT hr = FindToOpen(key, STGTY_STORAGE, &element); FAILED(hr)) return hr;
      *out = new Storage(doc_, element, grfMode, InFile(), false, depth_ + 1);
      return S_OK;
    });
  }

  HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* dest) override {
    if (!dest || (ciidExclude && !rgiidExclude)) return STG_E_INVALIDPOINTER;
    bool storages = true, streams = true;
    for (DWORD i = 0; i < ciidExclude; ++i) {
      // Excluding IID_IStorage leaves out the substorages and excluding IID_IStream the streams.
      // Other interface ids have no effect.
      if (rgiidExclude[i] == IID_IStorage) storages = false;
      if (rgiidExclude[i] == IID_IStream) streams = false;
    }
    return NoThrow([&]() -> HRESULT {
      std::vector<std::u16string> excluded;
      // An SNB is an array of string pointers that ends with a null pointer.
      for (SNB p = snbExclude; p && *p; ++p) excluded.emplace_back(*p);
      ElementPtr snapshot;
      {
        std::lock_guard lock(doc_->lock);
        if (!Live()) return STG_E_REVERTED;
        if (!ModeCanRead(mode_)) return STG_E_ACCESSDENIED;
        // The copy is written from a snapshot with the lock released, because dest may belong to
        // this document and its methods take the same lock. It also keeps a copy into a descendant
        // from meeting its own output.
        snapshot = cfb::CloneElement(*node_);
      }
      return CopyInto(*snapshot, dest, storages, streams, excluded);
    });
  }

  HRESULT MoveElementTo(LPCOLESTR name, IStorage* dest, LPCOLESTR newName, DWORD grfFlags) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    if (grfFlags != STGMOVE_MOVE && grfFlags != STGMOVE_COPY) return STG_E_INVALIDFLAG;
    return NoThrow([&]() -> HRESULT {
      std::u16string key, newKey;
      if (HRESULT hr = CheckName(name, &key); FAILED(hr)) return hr;
      if (HRESULT hr = CheckName(newName, &newKey); FAILED(hr)) return hr;
      ElementPtr snapshot;
      {
        std::lock_guard lock(doc_->lock);
        if (!Live()) return STG_E_REVERTED;
        if (!ModeCanRead(mode_) || (grfFlags == STGMOVE_MOVE && !ModeCanWrite(mode_))) return STG_E_ACCESSDENIED;
        auto it = node_->children.find(key);
        if (it == node_->children.end()) return STG_E_FILENOTFOUND;
        // Checked before copying, so a move that could not remove its source does not leave a copy
        // behind in the usual case.
        if (grfFlags == STGMOVE_MOVE && it->second->openCount) return STG_E_ACCESSDENIED;
        snapshot = cfb::CloneElement(*it->second);
      }
      HRESULT hr = CopyElement(*snapshot, newKey, dest);
      // The source is removed only once the copy has succeeded. DestroyElement takes the lock
      // again and repeats its checks, as the element may have been opened meanwhile; if it
      // refuses, both the copy and the source remain.
      if (SUCCEEDED(hr) && grfFlags == STGMOVE_MOVE) hr = DestroyElement(key.c_str());
      return hr;
    });
  }

  HRESULT Commit(DWORD) override {
    return NoThrow([&]() -> HRESULT {
      std::lock_guard lock(doc_->lock);
      if (!Live()) return STG_E_REVERTED;
      // In direct mode the tree is already up to date, so committing means writing the file if
      // something changed. Below a transacted parent there is nothing to write yet.
      if (!transacted_) return InFile() && doc_->dirty ? doc_->Save() : S_OK;
      // A read-only transaction has nothing to publish.
      if (!ModeCanWrite(mode_)) return S_OK;
      ReplaceContents(*opened_, *node_);
      // Inside a transacted parent the changes stop at the parent's working copy; they reach the
      // file when that parent commits.
      if (!openedInFile_) return S_OK;
      // Set before saving, so that if the write fails the changes now in the tree are still known
      // to be missing from the file.
      doc_->dirty = true;
      return doc_->Save();
    });
  }

  HRESULT Revert() override {
    return NoThrow([&]() -> HRESULT {
      std::lock_guard lock(doc_->lock);
      if (!Live()) return STG_E_REVERTED;
      // Copies the last committed state back over the working copy. Streams and storages opened
      // beneath it then answer STG_E_REVERTED and must be opened again. Direct changes cannot be
      // undone, so in that mode the call does nothing.
      if (transacted_) ReplaceContents(*node_, *opened_);
      return S_OK;
    });
  }

  HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out) override {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved1 || reserved2 || reserved3) return STG_E_INVALIDPARAMETER;
    return NoThrow([&]() -> HRESULT {
      // Filled under the lock and then left alone, so later changes to the storage do not disturb
      // the enumeration.
      auto items = std::make_shared<std::vector<ElementEnum::Item>>();
      {
        std::lock_guard lock(doc_->lock);
        if (!Live()) return STG_E_REVERTED;
        for (const auto& [key, e] : node_->children)
          items->push_back({e->name, e->type, e->data.size(), e->clsid, e->stateBits, e->ctime, e->mtime});
      }
      *out = new ElementEnum(std::move(items), 0);
      return S_OK;
    });
  }

  HRESULT DestroyElement(LPCOLESTR name) override {
    return NoThrow([&]() -> HRESULT {
      std::u16string key;
      if (HRESULT hr = CheckName(name, &key); FAILED(hr)) return hr;
      std::lock_guard lock(doc_->lock);
      if (!Live()) return STG_E_REVERTED;
      if (!ModeCanWrite(mode_)) return STG_E_ACCESSDENIED;
      auto it = node_->children.find(key);
      if (it == node_->children.end()) return STG_E_FILENOTFOUND;
      // An element in use cannot be destroyed.
      if (it->second->openCount) return STG_E_ACCESSDENIED;
      // The count above covers the element itself, yet objects deeper down can outlive the storage
      // they were opened from. Retiring the element makes them report STG_E_REVERTED.
      cfb::RetireElement(*it->second);
      node_->children.erase(it);
      Touch();
      return S_OK;
    });
  }

  HRESULT RenameElement(LPCOLESTR oldName, LPCOLESTR newName) override {
    return NoThrow([&]() -> HRESULT {
      std::u16string from, to;
      if (HRESULT hr = CheckName(oldName, &from); FAILED(hr)) return hr;
      if (HRESULT hr = CheckName(newName, &to); FAILED(hr)) return hr;
      std::lock_guard lock(doc_->lock);
      if (!Live()) return STG_E_REVERTED;
      if (!ModeCanWrite(mode_)) return STG_E_ACCESSDENIED;
      auto it = node_->children.find(from);
      if (it == node_->children.end()) return STG_E_FILENOTFOUND;
      auto other = node_->children.find(to);
      // Finding the element itself under the new name is no conflict, so a rename to a spelling
      // that the map treats as equal is allowed.
      if (other != node_->children.end() && other != it) return STG_E_FILEALREADYEXISTS;
      if (it->second->openCount) return STG_E_ACCESSDENIED;
      // The map is ordered by name, so a key cannot be changed in place. Taking the node out and
      // putting it back keeps the same Element object.
      auto handle = node_->children.extract(it);
      handle.key() = to;
      // The name is held twice, as map key and in the element; Stat, enumeration and copying read
      // this one.
      handle.mapped()->name = to;
      node_->children.insert(std::move(handle));
      Touch();
      return S_OK;
    });
  }

  HRESULT SetElementTimes(LPCOLESTR name, const FILETIME* ctime, const FILETIME*, const FILETIME* mtime) override {
    return NoThrow([&]() -> HRESULT {
      std::u16string key;
      if (name) {
        if (HRESULT hr = CheckName(name, &key); FAILED(hr)) return hr;
      }
      std::lock_guard lock(doc_->lock);
      if (!Live()) return STG_E_REVERTED;
      if (!ModeCanWrite(mode_)) return STG_E_ACCESSDENIED;
      // A null name means this storage itself.
      Element* element = node_.get();
      if (name) {
        auto it = node_->children.find(key);
        if (it == node_->children.end()) return STG_E_FILENOTFOUND;
        element = it->second.get();
      }
      // The format keeps times for storages only.
      if (element->type != STGTY_STORAGE) return S_OK;
      if (ctime) element->ctime = *ctime;
      if (mtime) element->mtime = *mtime;
      Changed();
      return S_OK;
    });
  }

  HRESULT SetClass(REFCLSID clsid) override {
    std::lock_guard lock(doc_->lock);
    if (!Live()) return STG_E_REVERTED;
    if (!ModeCanWrite(mode_)) return STG_E_ACCESSDENIED;
    node_->clsid = clsid;
    Changed();
    return S_OK;
  }

  HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) override {
    std::lock_guard lock(doc_->lock);
    if (!Live()) return STG_E_REVERTED;
    if (!ModeCanWrite(mode_)) return STG_E_ACCESSDENIED;
    // Bits outside the mask are kept: 0x0F with mask 0x03 and new bits 0x01 becomes 0x0C | 0x01 =
    // 0x0D.
    node_->stateBits = (node_->stateBits & ~grfMask) | (grfStateBits & grfMask);
    Changed();
    return S_OK;
  }

  HRESULT Stat(STATSTG* stat, DWORD grfStatFlag) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    return NoThrow([&]() -> HRESULT {
      std::lock_guard lock(doc_->lock);
      if (!Live()) return STG_E_REVERTED;
      *stat = STATSTG{};
      // A root storage reports the name of its file instead of its element's name. For a document
      // in memory that name is empty and pwcsName stays null.
      if (!(grfStatFlag & STATFLAG_NONAME) && (!root_ || !doc_->name.empty())) {
        stat->pwcsName = TaskMemString(root_ ? doc_->name : node_->name);
        if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
      }
      stat->type = STGTY_STORAGE;
      stat->clsid = node_->clsid;
      stat->grfStateBits = node_->stateBits;
      stat->ctime = node_->ctime;
      stat->mtime = node_->mtime;
      // No access time is kept, so the modification time is given in its place.
      stat->atime = node_->mtime;
      stat->grfMode = mode_;
      return S_OK;
    });
  }

 private:
  ~Storage() override {
    std::lock_guard lock(doc_->lock);
    // From here on the parent can open, rename or destroy the element again.
    --opened_->openCount;
    // A transaction not committed is discarded with its storage.
    if (transacted_) cfb::RetireElement(*node_);
  }

  // Changes to node_ reach the file directly.
  bool InFile() const { return openedInFile_ && !transacted_; }
  // Both are tested because a transacted clone is not part of the parent's tree: when the parent
  // drops the element, opened_ is what gets retired.
  bool Live() const { return node_->live && opened_->live; }
  void Changed() {
    if (InFile()) doc_->dirty = true;
  }
  // A child was added, removed or renamed.
  void Touch() {
    // The modification time of the root is left alone here; SetElementTimes with a null name can
    // still set it.
    if (!root_) node_->mtime = FileTimeNow();
    Changed();
  }

  static HRESULT CheckName(LPCOLESTR name, std::u16string* key) {
    if (!name) return STG_E_INVALIDNAME;
    *key = name;
    return cfb::IsValidName(*key) ? S_OK : STG_E_INVALIDNAME;
  }

  // Finds child `key` of type `type` that is not open. Called with the lock held.
  HRESULT FindToOpen(const std::u16string& key, DWORD type, ElementPtr* out) {
    if (!Live()) return STG_E_REVERTED;
    auto it = node_->children.find(key);
    // An element of the other type is reported just like a missing one.
    if (it == node_->children.end() || it->second->type != type) return STG_E_FILENOTFOUND;
    if (it->second->openCount) return STG_E_ACCESSDENIED;
    *out = it->second;
    return S_OK;
  }

  // Adds child `key` of `type`; an existing element of that name is replaced when
  // grfMode has STGM_CREATE. Called with the lock held.
  HRESULT MakeElement(const std::u16string& key, DWORD type, DWORD grfMode, ElementPtr* out) {
    if (!Live()) return STG_E_REVERTED;
    if (!ModeCanWrite(mode_)) return STG_E_ACCESSDENIED;
    auto it = node_->children.find(key);
    if (it != node_->children.end()) {
      // Without STGM_CREATE an existing name is an error. With it, an element of either type is
      // replaced, unless it is open.
      if (!(grfMode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      if (it->second->openCount) return STG_E_ACCESSDENIED;
    }
    // Built before the old element is removed, so a failed allocation here leaves the old one in
    // place.
    auto element = std::make_shared<Element>();
    element->name = key;
    element->type = type;
    if (type == STGTY_STORAGE) element->ctime = element->mtime = FileTimeNow();
    if (it != node_->children.end()) {
      // Objects still open below the replaced element must stop working on it.
      cfb::RetireElement(*it->second);
      node_->children.erase(it);
    }
    node_->children.emplace(key, element);
    Touch();
    *out = std::move(element);
    return S_OK;
  }

  std::shared_ptr<Document> doc_;
  // Has to be declared before node_: members are initialised in declaration order, and node_ is
  // made from this one.
  ElementPtr opened_;  // the element in the parent's tree
  ElementPtr node_;    // the element worked on: opened_, or a private copy when transacted
  const DWORD mode_;
  const bool transacted_;
  const bool openedInFile_;  // opened_ belongs to the tree written to the file
  const bool root_;
  const int depth_;
};

// Checks the mode of a root storage.
HRESULT CheckRootMode(DWORD mode, bool create) {
  if ((mode & kAccessMask) == kAccessMask) return STG_E_INVALIDFLAG;
  DWORD share = mode & kShareMask;
  // The sharing values are ordered with STGM_SHARE_DENY_NONE highest, so anything above it is not
  // a sharing mode. Zero is accepted as well.
  if (share > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
  if (mode & (STGM_CONVERT | STGM_PRIORITY | STGM_SIMPLE | STGM_DIRECT_SWMR)) return STG_E_INVALIDFLAG;
  // Creating means writing the new file, so read-only access makes no sense here.
  if (create && !ModeCanWrite(mode)) return STG_E_INVALIDFLAG;
  // Replacing and deleting on release are choices made at creation; an open with them is refused.
  if (!create && (mode & (STGM_CREATE | STGM_DELETEONRELEASE))) return STG_E_INVALIDFLAG;
  return S_OK;
}

HRESULT OpenRoot(std::shared_ptr<Document> doc, DWORD mode, IStorage** out) {
  return NoThrow([&]() -> HRESULT {
    // Taken out first, because doc is moved from in the next statement. The document is passed as
    // in-file even when it lives in memory; Save then has no path and writes nothing.
    ElementPtr root = doc->root;
    *out = new Storage(std::move(doc), std::move(root), mode, true, true, 0);
    return S_OK;
  });
}

// A file read on demand, sector by sector, so that parsing costs what the file's structures
// reach rather than its size.
class FileSource : public cfb::ByteSource {
 public:
  FileSource(int fd, ULONGLONG size) : fd_(fd), size_(size) {}
  ULONGLONG Size() const override { return size_; }
  HRESULT ReadAt(ULONGLONG offset, BYTE* out, size_t count) const override {
    size_t done = 0;
    while (done < count) {
      // May return less than asked for, so the loop goes on from where it stopped. pread takes its
      // own offset and leaves the descriptor's position alone.
      const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return STG_E_READFAULT;  // an error, or the file shrank while being read
      done += static_cast<size_t>(n);
    }
    return S_OK;
  }

 private:
  // Borrowed: ParseFile opens and closes it, so a source must not be used after that.
  int fd_;
  ULONGLONG size_;
};

// Parses the compound file at `path`. Only a regular file is read; opening does not block
// on a FIFO.
HRESULT ParseFile(const std::string& path, std::shared_ptr<cfb::Element>* root) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return StgOpenError(path, errno);
  struct stat st {};
  HRESULT hr = S_OK;
  // Examines the open descriptor instead of the path, so the file checked is the file parsed even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    hr = STG_E_ACCESSDENIED;
  else if (static_cast<ULONGLONG>(st.st_size) > kMaxFileSize)
    hr = STG_E_INSUFFICIENTMEMORY;
  else
    hr = cfb::ParseCompoundFile(FileSource(fd, static_cast<ULONGLONG>(st.st_size)), root);
  ::close(fd);
  return hr;
}

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir && *dir ? dir : "/tmp";
}

}  // namespace

// Parses the block into a document without a path. Changes therefore live as long as the document
// does, and neither Commit nor release writes them anywhere.
HRESULT OpenStorageOnMemory(const void* data, size_t size, DWORD grfMode, IStorage** out) {
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (!data && size) return STG_E_INVALIDPOINTER;
  if (HRESULT hr = CheckRootMode(grfMode, false); FAILED(hr)) return hr;
  return NoThrow([&]() -> HRESULT {
    auto doc = std::make_shared<Document>();
    HRESULT hr = cfb::ParseCompoundFile(static_cast<const BYTE*>(data), size, &doc->root);
    if (FAILED(hr)) return hr;
    return OpenRoot(std::move(doc), grfMode, out);
  });
}

}  // namespace kinetra


// Creates the file straight away with an empty root storage in it, then opens that root. With a
// null name it makes a uniquely named temporary file, which is deleted on release whatever the
// mode says.
HRESULT StgCreateDocfile(LPCOLESTR name, DWORD grfMode, DWORD reserved, IStorage** out) {
  using namespace kinetra;
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (reserved) return STG_E_INVALIDPARAMETER;
  if (name && !*name) return STG_E_INVALIDNAME;
  if (HRESULT hr = CheckRootMode(grfMode, true); FAILED(hr)) return hr;
  return NoThrow([&]() -> HRESULT {
    auto doc = std::make_shared<Document>();
    doc->root = std::make_shared<cfb::Element>();
    doc->root->name = u"Root Entry";
    doc->root->type = STGTY_STORAGE;
    // The file exists from here on: a placeholder is made at once (refusing an existing
    // file unless STGM_CREATE) and replaced by the first write.
    bool placeholder = false;
    if (!name) {
      std::string path = TempDirectory() + "/kinetra-docfile-XXXXXX";
      // mkstemp writes the chosen name back into the buffer, so path holds the real file name
      // afterwards.
      int fd = ::mkstemp(path.data());
      if (fd < 0) return StgOpenError(path, errno);
      ::close(fd);
      doc->path = path;
      placeholder = true;
    } else {
      doc->path = Utf16ToUtf8(name);
      if (!(grfMode & STGM_CREATE)) {
        // O_EXCL makes the check for an existing file and the creation a single step. With
        // STGM_CREATE there is no placeholder, and an existing file stays until Save renames the
        // new one over it.
        int fd = ::open(doc->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? STG_E_FILEALREADYEXISTS : StgOpenError(doc->path, errno);
        ::close(fd);
        placeholder = true;
      }
    }
    doc->name = Utf8ToUtf16(doc->path);
    HRESULT hr = doc->Save();
    if (FAILED(hr)) {
      // Removes just a file made by this call. An existing file that STGM_CREATE was to replace is
      // kept when the save fails.
      if (placeholder) ::unlink(doc->path.c_str());
      doc->path.clear();
      return hr;
    }
    // Set after the first save has succeeded; the failure path above does its own cleaning up.
    doc->deleteOnRelease = !name || (grfMode & STGM_DELETEONRELEASE);
    return OpenRoot(std::move(doc), grfMode, out);
  });
}

// The file is read into the tree and closed again before this returns. Later saves find it by path
// and replace it as a whole.
HRESULT StgOpenStorage(LPCOLESTR name, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved,
                       IStorage** out) {
  using namespace kinetra;
  if (!out) return STG_E_INVALIDPOINTER;
  *out = nullptr;
  if (!name || !*name) return STG_E_INVALIDNAME;
  if (priority || exclude) return STG_E_INVALIDFUNCTION;
  if (reserved) return STG_E_INVALIDPARAMETER;
  if (HRESULT hr = CheckRootMode(grfMode, false); FAILED(hr)) return hr;
  return NoThrow([&]() -> HRESULT {
    std::string path = Utf16ToUtf8(name);
    auto doc = std::make_shared<Document>();
    HRESULT hr = ParseFile(path, &doc->root);
    if (FAILED(hr)) return hr;
    // Parsing needs read access alone, so write permission is checked here. Otherwise a read-only
    // file would open for writing and fail only at the first save.
    if (ModeCanWrite(grfMode) && ::access(path.c_str(), W_OK) != 0) return StgErrorFromErrno(errno, STG_E_ACCESSDENIED);
    doc->path = std::move(path);
    doc->name = name;
    return OpenRoot(std::move(doc), grfMode, out);
  });
}

// Answers S_OK or S_FALSE by the signature in the first 512 bytes. A failure to open the file is
// reported as an error, not as S_FALSE.
HRESULT StgIsStorageFile(LPCOLESTR name) {
  using namespace kinetra;
  if (!name || !*name) return STG_E_INVALIDNAME;
  std::string path = Utf16ToUtf8(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return StgOpenError(path, errno);
  BYTE header[512];
  size_t done = 0;
  // A read may return fewer bytes than asked for. The loop ends early at the end of the file or on
  // an error.
  while (done < sizeof header) {
    ssize_t n = ::read(fd, header + done, sizeof header - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file shorter than the header cannot be a compound file, so it gives S_FALSE without looking
  // at the signature.
  return done == sizeof header && cfb::HasCompoundFileSignature(header, done) ? S_OK : S_FALSE;
}
