// The registry functions over one file shared by every process of the user.
//
// The parsed tree is cached; every call first compares the file's identity (device, inode,
// size and modification time) with the file the cache was read from and re-reads it when it
// changed. The cache keeps that file open, so its inode cannot be reused by a newer file
// while it is cached. A change is made under an exclusive flock on a lock file
// next to the registry file: the tree is refreshed under the lock, changed, written to a
// temporary file, synced and renamed over the registry file, so a concurrent writer always
// starts from the latest committed file and readers see either the old or the new file.
// A registry file without write permission is never replaced (ERROR_ACCESS_DENIED); a
// write that fails reports its cause (ERROR_DISK_FULL, ERROR_ACCESS_DENIED, else
// ERROR_CANTWRITE) and leaves the file as it was.
// The directory is not synced after the rename: a crash may lose the last few changes (as
// a lazily flushed registry does) but never leaves a partial file.
//
// All state is guarded by one mutex; a call holds it throughout, file I/O included.
//
// A write batch (RegistryWriteBatch) defers the commits of its thread's changes: the first
// change takes the file lock and keeps it, each change only modifies the cached tree, and
// the end of the batch commits once. Other threads' changes wait for the batch to end.
#include "win32/Registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "win32/LastError.h"
#include "win32/Log.h"
#include "win32/RegistryTree.h"
#include "win32/Unicode.h"

using namespace kinetra::registry;

namespace {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

uint64_t FileTimeNow() {
  using namespace std::chrono;
  constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;
  const auto ticks = duration_cast<duration<int64_t, std::ratio<1, 10000000>>>(system_clock::now().time_since_epoch());
  return kUnixEpochInFileTime + static_cast<uint64_t>(ticks.count());
}

FILETIME ToFileTime(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// An open key: its root and the folded names of its path below the root.
struct Location {
  Root root = Root::LocalMachine;
  std::vector<std::u16string> path;
};

const std::vector<std::u16string>& ClassesPath() {
  static const std::vector<std::u16string> path{u"SOFTWARE", u"CLASSES"};
  return path;
}

// Deleting the key at loc (wholeKey) or only its contents must not take a root or the key
// behind HKEY_CLASSES_ROOT with it.
bool IsProtected(const Location& loc, bool wholeKey) {
  if (wholeKey && loc.path.empty()) return true;
  if (loc.root != Root::LocalMachine) return false;
  const auto& classes = ClassesPath();
  if (loc.path.size() > classes.size() || (!wholeKey && loc.path.size() == classes.size())) return false;
  return std::equal(loc.path.begin(), loc.path.end(), classes.begin());
}

// Splits a subkey path into its names. A leading or trailing backslash is ignored; an empty
// name inside the path is refused.
LONG SplitPath(LPCWSTR subKey, std::vector<std::u16string>& names) {
  names.clear();
  if (!subKey) return ERROR_SUCCESS;
  std::u16string_view s(subKey);
  if (!s.empty() && s.front() == u'\\') s.remove_prefix(1);
  if (!s.empty() && s.back() == u'\\') s.remove_suffix(1);
  while (!s.empty()) {
    const size_t end = std::min(s.find(u'\\'), s.size());
    if (end == 0) return ERROR_BAD_PATHNAME;
    if (end > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    names.emplace_back(s.substr(0, end));
    s.remove_prefix(std::min(end + 1, s.size()));
  }
  return ERROR_SUCCESS;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The error a failed write of the registry file reports, from errno.
LONG WriteError(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_CANTWRITE;
  }
}

// A registry file that nobody may write (or this process may not) stays as it is.
bool ReadOnly(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file.c_str(), W_OK) != 0;
}

bool ReadAll(int fd, size_t expected, std::string& out) {
  out.clear();
  out.reserve(expected);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

std::string RegistryDirectory() {
  if (const char* dir = std::getenv("KINETRA_REGISTRY"); dir && *dir) return dir;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return std::string(data) + "/kinetra";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const struct passwd* pw = ::getpwuid(::getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  return home ? std::string(home) + "/.local/share/kinetra" : std::string();
}

// The process's registry: the cached tree, the file it came from and the open key handles.
class Store {
 public:
  static Store& Instance() {
    static Store* store = new Store;  // never destroyed: handles may be used until exit
    return *store;
  }

  std::mutex mutex;

  // The following require mutex.

  // Brings the tree up to date with the file; ERROR_BADDB while the file is damaged.
  LONG Refresh();
  // Refreshes the tree and lets change(changed) modify it under the file lock; commits the
  // tree when change returned ERROR_SUCCESS and set changed. change must check everything
  // before it modifies the tree.
  template <class Change>
  LONG Write(Change&& change);

  LONG Resolve(HKEY key, Location& loc) const;
  Key* Find(const Location& loc);
  HKEY NewHandle(Location loc);
  LONG CloseHandle(HKEY key);

  // A write batch of this thread begins or ends (nested batches count); the end of the
  // outermost commits the deferred changes and returns the result of that.
  void BeginBatch();
  LONG EndBatch();

 private:
  enum class State { Unknown, Absent, Loaded, Damaged };

  Store();
  void ForgetFile();
  void UseFreshTree();
  LONG Commit();

  std::string directory_;
  std::string file_;
  std::string temporary_;
  std::string lockFile_;

  State state_ = State::Unknown;
  std::unique_ptr<Tree> tree_;
  int heldFd_ = -1;  // the file tree_ was read from or written to
  struct stat heldStat_ {};

  std::unordered_map<uintptr_t, Location> handles_;
  uintptr_t nextHandle_ = 0x10000;

  // The open write batch: its thread, depth, the file lock it holds (-1 until its first
  // change) and whether a change awaits its commit. batchEnded_ wakes other threads' changes.
  std::thread::id batchOwner_;
  int batchDepth_ = 0;
  int batchLock_ = -1;
  bool batchPending_ = false;
  std::condition_variable_any batchEnded_;
};

Store::Store() : directory_(RegistryDirectory()) {
  if (!directory_.empty()) {
    file_ = directory_ + "/registry.txt";
    temporary_ = file_ + ".tmp";
    lockFile_ = directory_ + "/registry.lock";
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
  }
}

void Store::ForgetFile() {
  if (heldFd_ >= 0) ::close(heldFd_);
  heldFd_ = -1;
  state_ = State::Unknown;
}

// HKEY_CLASSES_ROOT always exists.
void EnsureClassesKey(Tree& tree) {
  Key* key = &tree.RootKey(Root::LocalMachine);
  for (std::u16string_view name : {std::u16string_view(u"SOFTWARE"), std::u16string_view(u"Classes")}) {
    Key* sub = key->FindSubkey(FoldCase(name));
    if (!sub) {
      sub = key->AddSubkey(std::u16string(name));
      sub->lastWrite = FileTimeNow();
    }
    key = sub;
  }
}

void Store::UseFreshTree() {
  tree_ = std::make_unique<Tree>();
  EnsureClassesKey(*tree_);
}

LONG Store::Refresh() {
  if (file_.empty()) {
    if (!tree_) UseFreshTree();
    return ERROR_SUCCESS;
  }
  struct stat st;
  if (::stat(file_.c_str(), &st) == 0 && heldFd_ >= 0 && SameFile(st, heldStat_)) {
    return state_ == State::Damaged ? ERROR_BADDB : ERROR_SUCCESS;
  }
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) {
      ForgetFile();
      return ERROR_CANTREAD;
    }
    if (state_ != State::Absent) {
      ForgetFile();
      UseFreshTree();
      state_ = State::Absent;
    }
    return ERROR_SUCCESS;
  }
  std::string text;
  if (::fstat(fd, &st) != 0 || !ReadAll(fd, static_cast<size_t>(st.st_size), text)) {
    ::close(fd);
    ForgetFile();
    return ERROR_CANTREAD;
  }
  ForgetFile();
  heldFd_ = fd;
  heldStat_ = st;
  auto tree = std::make_unique<Tree>();
  ParseError error;
  if (!ParseFile(text, *tree, &error)) {
    kinetra::LogWrite(kinetra::LogCategory("registry"), kinetra::LogLevel::Warning,
                      "the registry file %s is damaged (line %zu: %s) and is left as it is", file_.c_str(), error.line,
                      error.reason.c_str());
    tree_.reset();
    state_ = State::Damaged;
    return ERROR_BADDB;
  }
  EnsureClassesKey(*tree);
  tree_ = std::move(tree);
  state_ = State::Loaded;
  return ERROR_SUCCESS;
}

LONG Store::Commit() {
  // The cached tree holds the change that is not written: it is read from the file again.
  if (ReadOnly(file_)) {
    ForgetFile();
    return ERROR_ACCESS_DENIED;
  }
  const std::string text = FormatFile(*tree_);
  const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    const LONG error = WriteError(errno);
    ForgetFile();
    return error;
  }
  struct stat st;
  if (!WriteAll(fd, text) || ::fsync(fd) != 0 || ::fstat(fd, &st) != 0 ||
      ::rename(temporary_.c_str(), file_.c_str()) != 0) {
    const LONG error = WriteError(errno);
    ::close(fd);
    ::unlink(temporary_.c_str());
    ForgetFile();
    return error;
  }
  ForgetFile();
  heldFd_ = fd;
  heldStat_ = st;
  state_ = State::Loaded;
  return ERROR_SUCCESS;
}

namespace {

// Takes the registry file's lock: the descriptor, or -1.
int LockFile(const std::string& path) {
  const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (lock < 0) return -1;
  int locked;
  while ((locked = ::flock(lock, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked == 0) return lock;
  ::close(lock);
  return -1;
}

}  // namespace

template <class Change>
LONG Store::Write(Change&& change) {
  if (file_.empty()) return ERROR_CANTWRITE;
  // Another thread's batch: wait until it is written (mutex is released meanwhile).
  while (batchDepth_ > 0 && batchOwner_ != std::this_thread::get_id()) batchEnded_.wait(mutex);
  const bool batched = batchDepth_ > 0;
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  // Opened for every change (or batch), not once: a lock on a descriptor inherited by a
  // forked child would be shared with it.
  int lock = batched ? batchLock_ : -1;
  if (lock < 0) lock = LockFile(lockFile_);
  if (lock < 0) return ERROR_CANTWRITE;
  if (batched) batchLock_ = lock;
  LONG result = Refresh();
  if (result == ERROR_SUCCESS) {
    bool changed = false;
    result = change(changed);
    if (result == ERROR_SUCCESS && changed) {
      if (batched) {
        batchPending_ = true;
      } else {
        result = Commit();
        // Also the thread's last error, for callers that report only that something failed.
        if (result != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(result));
      }
    }
  }
  if (!batched) ::close(lock);  // releases the lock
  return result;
}

void Store::BeginBatch() {
  while (batchDepth_ > 0 && batchOwner_ != std::this_thread::get_id()) batchEnded_.wait(mutex);
  batchOwner_ = std::this_thread::get_id();
  ++batchDepth_;
}

LONG Store::EndBatch() {
  if (--batchDepth_ > 0) return ERROR_SUCCESS;
  LONG result = ERROR_SUCCESS;
  // The file did not change under the lock: the cached tree still holds the changes.
  if (batchPending_) result = Refresh() == ERROR_SUCCESS ? Commit() : ERROR_CANTWRITE;
  if (result != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(result));
  if (batchLock_ >= 0) ::close(batchLock_);
  batchLock_ = -1;
  batchPending_ = false;
  batchOwner_ = {};
  batchEnded_.notify_all();
  return result;
}

LONG Store::Resolve(HKEY key, Location& loc) const {
  if (key == HKEY_CLASSES_ROOT) {
    loc = Location{Root::LocalMachine, ClassesPath()};
  } else if (key == HKEY_LOCAL_MACHINE) {
    loc = Location{Root::LocalMachine, {}};
  } else if (key == HKEY_CURRENT_USER) {
    loc = Location{Root::CurrentUser, {}};
  } else if (key == HKEY_USERS) {
    loc = Location{Root::Users, {}};
  } else {
    auto it = handles_.find(reinterpret_cast<uintptr_t>(key));
    if (it == handles_.end()) return ERROR_INVALID_HANDLE;
    loc = it->second;
  }
  return ERROR_SUCCESS;
}

Key* Store::Find(const Location& loc) {
  Key* key = &tree_->RootKey(loc.root);
  for (const auto& name : loc.path) {
    if (!(key = key->FindSubkey(name))) return nullptr;
  }
  return key;
}

HKEY Store::NewHandle(Location loc) {
  uintptr_t id = nextHandle_;
  nextHandle_ += 4;
  if (reinterpret_cast<HKEY>(id) == HKEY_CLASSES_ROOT) {  // the predefined keys are 0x80000000 to 0x80000003
    id = nextHandle_;
    nextHandle_ += 4;
  }
  handles_.emplace(id, std::move(loc));
  return reinterpret_cast<HKEY>(id);
}

LONG Store::CloseHandle(HKEY key) {
  if (key == HKEY_CLASSES_ROOT || key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_USERS) {
    return ERROR_SUCCESS;
  }
  return handles_.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// The open key behind a handle, read-only: refreshed tree, handle resolved, key found.
LONG OpenedKey(Store& store, HKEY handle, Location& loc, Key*& key) {
  if (LONG r = store.Refresh(); r != ERROR_SUCCESS) return r;
  if (LONG r = store.Resolve(handle, loc); r != ERROR_SUCCESS) return r;
  key = store.Find(loc);
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

void AppendFolded(Location& loc, const std::vector<std::u16string>& names) {
  for (const auto& name : names) loc.path.push_back(FoldCase(name));
}

// Copies a name into a caller's buffer of *length characters; on success *length becomes
// the name's length without the NUL.
LONG CopyName(const std::u16string& name, LPWSTR buffer, DWORD* length) {
  if (*length <= name.size()) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies data into a caller's buffer (null: size only); *size receives the data's size.
LONG CopyData(const std::vector<BYTE>& data, BYTE* buffer, DWORD* size) {
  if (!size) return ERROR_SUCCESS;
  const DWORD available = *size;
  *size = static_cast<DWORD>(data.size());
  if (!buffer) return ERROR_SUCCESS;
  if (available < data.size()) return ERROR_MORE_DATA;
  if (!data.empty()) std::memcpy(buffer, data.data(), data.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegOpenKeyEx(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> names;
  if (LONG r = SplitPath(subKey, names); r != ERROR_SUCCESS) return r;
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  Key* k;
  if (LONG r = OpenedKey(store, key, loc, k); r != ERROR_SUCCESS) return r;
  for (const auto& name : names) {
    if (!(k = k->FindSubkey(FoldCase(name)))) return ERROR_FILE_NOT_FOUND;
  }
  AppendFolded(loc, names);
  *result = store.NewHandle(std::move(loc));
  return ERROR_SUCCESS;
}

LONG RegCreateKeyEx(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, void*, PHKEY result,
                    DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::vector<std::u16string> names;
  if (LONG r = SplitPath(subKey, names); r != ERROR_SUCCESS) return r;
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  Key* existing;
  if (LONG r = OpenedKey(store, key, loc, existing); r != ERROR_SUCCESS) return r;
  // The file keeps no deeper key (its reader refuses one as damage).
  if (loc.path.size() + names.size() > kMaxKeyDepth) return ERROR_INVALID_PARAMETER;
  // An existing key is opened without taking the file lock.
  for (size_t i = 0; i < names.size() && existing; ++i) existing = existing->FindSubkey(FoldCase(names[i]));
  bool created = false;
  const LONG r = existing ? ERROR_SUCCESS : store.Write([&](bool& changed) -> LONG {
    Key* k = store.Find(loc);
    if (!k) return ERROR_KEY_DELETED;
    for (const auto& name : names) {
      Key* sub = k->FindSubkey(FoldCase(name));
      if (!sub) {
        const uint64_t now = FileTimeNow();
        sub = k->AddSubkey(name);
        sub->lastWrite = now;
        k->lastWrite = now;
        created = true;
      }
      k = sub;
    }
    changed = created;
    return ERROR_SUCCESS;
  });
  if (r != ERROR_SUCCESS) return r;
  AppendFolded(loc, names);
  *result = store.NewHandle(std::move(loc));
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  return store.CloseHandle(key);
}

namespace {

// Deletes the key subKey names below key (key itself for an empty path); withSubkeys
// allows a key that has subkeys.
LONG DeleteKey(HKEY key, LPCWSTR subKey, bool withSubkeys) {
  std::vector<std::u16string> names;
  if (LONG r = SplitPath(subKey, names); r != ERROR_SUCCESS) return r;
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  if (LONG r = store.Resolve(key, loc); r != ERROR_SUCCESS) return r;
  return store.Write([&](bool& changed) -> LONG {
    if (!store.Find(loc)) return ERROR_KEY_DELETED;
    Location target = loc;
    AppendFolded(target, names);
    if (IsProtected(target, true)) return ERROR_ACCESS_DENIED;
    Location parentLoc = target;
    parentLoc.path.pop_back();
    Key* parent = store.Find(parentLoc);
    Key* victim = parent ? parent->FindSubkey(target.path.back()) : nullptr;
    if (!victim) return ERROR_FILE_NOT_FOUND;
    if (!withSubkeys && !victim->Subkeys().empty()) return ERROR_KEY_HAS_CHILDREN;
    parent->RemoveSubkey(target.path.back());
    parent->lastWrite = FileTimeNow();
    changed = true;
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG RegDeleteKey(HKEY key, LPCWSTR subKey) { return DeleteKey(key, subKey, false); }

LONG RegDeleteTree(HKEY key, LPCWSTR subKey) {
  if (subKey && *subKey) return DeleteKey(key, subKey, true);
  // No subkey: the key's subkeys and values go, the key stays.
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  if (LONG r = store.Resolve(key, loc); r != ERROR_SUCCESS) return r;
  return store.Write([&](bool& changed) -> LONG {
    Key* k = store.Find(loc);
    if (!k) return ERROR_KEY_DELETED;
    if (IsProtected(loc, false)) return ERROR_ACCESS_DENIED;
    changed = !k->Subkeys().empty() || !k->Values().empty();
    if (changed) {
      k->ClearSubkeys();
      k->ClearValues();
      k->lastWrite = FileTimeNow();
    }
    return ERROR_SUCCESS;
  });
}

LONG RegDeleteValue(HKEY key, LPCWSTR valueName) {
  const std::u16string folded = FoldCase(valueName ? std::u16string_view(valueName) : std::u16string_view());
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  if (LONG r = store.Resolve(key, loc); r != ERROR_SUCCESS) return r;
  return store.Write([&](bool& changed) -> LONG {
    Key* k = store.Find(loc);
    if (!k) return ERROR_KEY_DELETED;
    if (!k->RemoveValue(folded)) return ERROR_FILE_NOT_FOUND;
    k->lastWrite = FileTimeNow();
    changed = true;
    return ERROR_SUCCESS;
  });
}

LONG RegQueryValueEx(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  const std::u16string folded = FoldCase(valueName ? std::u16string_view(valueName) : std::u16string_view());
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  Key* k;
  if (LONG r = OpenedKey(store, key, loc, k); r != ERROR_SUCCESS) return r;
  const Value* v = k->FindValue(folded);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  return CopyData(v->data, data, dataSize);
}

LONG RegSetValueEx(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  const std::u16string_view name = valueName ? std::u16string_view(valueName) : std::u16string_view();
  if (name.size() > kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
  std::vector<BYTE> bytes(data, data + dataSize);
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  if (LONG r = store.Resolve(key, loc); r != ERROR_SUCCESS) return r;
  return store.Write([&](bool& changed) -> LONG {
    Key* k = store.Find(loc);
    if (!k) return ERROR_KEY_DELETED;
    changed = k->SetValue(name, type, std::move(bytes));
    if (changed) k->lastWrite = FileTimeNow();
    return ERROR_SUCCESS;
  });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD*, LPWSTR className,
                  DWORD* classLength, FILETIME* lastWrite) {
  if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  Key* k;
  if (LONG r = OpenedKey(store, key, loc, k); r != ERROR_SUCCESS) return r;
  if (index >= k->Subkeys().size()) return ERROR_NO_MORE_ITEMS;
  const Key& sub = *k->Subkeys()[index];
  if (LONG r = CopyName(sub.Name(), name, nameLength); r != ERROR_SUCCESS) return r;
  if (className && classLength && *classLength > 0) className[0] = u'\0';
  if (classLength) *classLength = 0;
  if (lastWrite) *lastWrite = ToFileTime(sub.lastWrite);
  return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, DWORD* type, BYTE* data,
                  DWORD* dataSize) {
  if (!name || !nameLength || reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  Key* k;
  if (LONG r = OpenedKey(store, key, loc, k); r != ERROR_SUCCESS) return r;
  if (index >= k->Values().size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k->Values()[index];
  if (LONG r = CopyName(v.name, name, nameLength); r != ERROR_SUCCESS) return r;
  if (type) *type = v.type;
  return CopyData(v.data, data, dataSize);
}

LONG RegQueryInfoKey(HKEY key, LPWSTR className, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                     DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                     DWORD* maxValueLength, DWORD* securityDescriptor, FILETIME* lastWrite) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  Location loc;
  Key* k;
  if (LONG r = OpenedKey(store, key, loc, k); r != ERROR_SUCCESS) return r;
  size_t longestKey = 0, longestName = 0, largestData = 0;
  for (const auto& sub : k->Subkeys()) longestKey = std::max(longestKey, sub->Name().size());
  for (const Value& v : k->Values()) {
    longestName = std::max(longestName, v.name.size());
    largestData = std::max(largestData, v.data.size());
  }
  if (className && classLength && *classLength > 0) className[0] = u'\0';
  if (classLength) *classLength = 0;
  if (subKeys) *subKeys = static_cast<DWORD>(k->Subkeys().size());
  if (maxSubKeyLength) *maxSubKeyLength = static_cast<DWORD>(longestKey);
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = static_cast<DWORD>(k->Values().size());
  if (maxValueNameLength) *maxValueNameLength = static_cast<DWORD>(longestName);
  if (maxValueLength) *maxValueLength = static_cast<DWORD>(largestData);
  if (securityDescriptor) *securityDescriptor = 0;
  if (lastWrite) *lastWrite = ToFileTime(k->lastWrite);
  return ERROR_SUCCESS;
}

namespace kinetra {
namespace {

// The process's share of the sequence lock: threads queue on the mutex, a thread that
// holds it already only counts, and the first holder takes the file lock.
std::recursive_mutex gSequenceMutex;
int gSequenceDepth = 0;  // guarded by gSequenceMutex
int gSequenceFd = -1;    // guarded by gSequenceMutex

int LockSequenceFile() {
  const std::string directory = RegistryDirectory();
  if (directory.empty()) return -1;
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  const int fd = ::open((directory + "/registry.sequence.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  int locked;
  while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RegistryWriteBatch::RegistryWriteBatch() {
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  store.BeginBatch();
}

RegistryWriteBatch::~RegistryWriteBatch() {
  if (!ended_) Commit();
}

LONG RegistryWriteBatch::Commit() {
  if (ended_) return ERROR_SUCCESS;
  ended_ = true;
  Store& store = Store::Instance();
  std::lock_guard lock(store.mutex);
  return store.EndBatch();
}

RegistrySequenceLock::RegistrySequenceLock() {
  gSequenceMutex.lock();
  if (gSequenceDepth++ == 0) gSequenceFd = LockSequenceFile();
}

RegistrySequenceLock::~RegistrySequenceLock() {
  if (--gSequenceDepth == 0 && gSequenceFd >= 0) {
    ::close(gSequenceFd);  // releases the file lock
    gSequenceFd = -1;
  }
  gSequenceMutex.unlock();
}

}  // namespace kinetra
