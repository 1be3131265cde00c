/*
 * Saves a filter graph to a structured storage file and loads it again through the graph's
 * IPersistStream. Saving goes through three steps: MakeSibling reserves a temporary name, SaveInto
 * writes and commits the compound file there, and SaveGraphFile renames it over the target.
 * Loading checks the file format first and then opens the same named stream that saving wrote.
 */
#include "Kinetra/DSUtil/GraphFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "com/Com.h"
#include "com/ObjIdl.h"
#include "com/StgUtil.h"
#include "win32/Unicode.h"

namespace {

constexpr char16_t kGraphStream[] = u"ActiveMovieGraph";
// STGM_TRANSACTED holds changes back until Commit, and STGM_CREATE lets the call replace the empty
// file MakeSibling has already made.
constexpr DWORD kCreateFile = STGM_CREATE | STGM_TRANSACTED | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;  // 0x11012
constexpr DWORD kCreateStream = STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE;                     // 0x1011
constexpr DWORD kOpenFile = STGM_TRANSACTED | STGM_READ | STGM_SHARE_DENY_WRITE;                     // 0x10020
constexpr DWORD kOpenStream = STGM_READ | STGM_SHARE_EXCLUSIVE;                                      // 0x10

// The documented save sequence into the compound file at path.
HRESULT SaveInto(IGraphBuilder* graph, const std::u16string& path) {
  ComPtr<IStorage> storage;
  HRESULT hr = StgCreateDocfile(path.c_str(), kCreateFile, 0, &storage);
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  hr = storage->CreateStream(kGraphStream, kCreateStream, 0, 0, &stream);
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> persist;
  hr = graph->QueryInterface(IID_IPersistStream, persist.AsOut());
  if (FAILED(hr)) return hr;
  hr = persist->Save(stream.Get(), TRUE);
  // Releases the stream before the commit, so that no stream is still open for writing when the
  // storage is committed.
  stream = nullptr;
  if (FAILED(hr)) return hr;
  return storage->Commit(STGC_DEFAULT);
}

// Creates an empty file beside target, with the mode a new file gets or, when target
// exists, target's mode, and names it in *temp.
HRESULT MakeSibling(const std::string& target, std::string* temp) {
  // The process id separates processes and the atomic counter separates threads. Saving g.grf
  // first in process 512 tries g.grf.save-512-0. The file sits beside the target because rename
  // cannot cross file systems.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = target + ".save-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    // O_EXCL makes an existing name fail with EEXIST instead of opening someone else's file; the
    // loop then tries the next counter value.
    const int fd = ::open(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return kinetra::StgOpenError(target, errno);
    struct stat st {};
    // open applies the umask to 0666, so an existing target's mode has to be set explicitly or the
    // rename would change the file's permissions.
    if (::stat(target.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    ::close(fd);
    return S_OK;
  }
  return STG_E_CANTSAVE;
}

}  // namespace

HRESULT SaveGraphFile(IGraphBuilder* graph, const std::u16string& fileName) {
  if (!graph) return E_POINTER;
  if (fileName.empty()) return STG_E_INVALIDNAME;
  const std::string target = kinetra::Utf16ToUtf8(fileName);
  std::string temp;
  if (const HRESULT made = MakeSibling(target, &temp); FAILED(made)) return made;
  HRESULT hr = SaveInto(graph, kinetra::Utf8ToUtf16(temp));
  // SaveInto has released the storage by now, so the finished file is closed. rename replaces the
  // target in one step: readers see the old file or the new one, not a partial one.
  if (SUCCEEDED(hr) && std::rename(temp.c_str(), target.c_str()) != 0)
    hr = kinetra::StgErrorFromErrno(errno, STG_E_CANTSAVE);
  // Also covers a failed rename, where the complete temporary file would otherwise be left behind.
  if (FAILED(hr)) ::unlink(temp.c_str());
  return hr;
}

HRESULT LoadGraphFile(IGraphBuilder* graph, const std::u16string& fileName) {
  if (!graph) return E_POINTER;
  if (fileName.empty()) return STG_E_INVALIDNAME;
  HRESULT hr = StgIsStorageFile(fileName.c_str());
  if (FAILED(hr)) return hr;
  // A file of another format gives S_FALSE, which FAILED does not catch, so it is turned into an
  // error here.
  if (hr != S_OK) return E_FAIL;
  ComPtr<IStorage> storage;
  hr = StgOpenStorage(fileName.c_str(), nullptr, kOpenFile, nullptr, 0, &storage);
  if (FAILED(hr)) return hr;
  ComPtr<IPersistStream> persist;
  hr = graph->QueryInterface(IID_IPersistStream, persist.AsOut());
  if (FAILED(hr)) return hr;
  ComPtr<IStream> stream;
  hr = storage->OpenStream(kGraphStream, nullptr, kOpenStream, 0, &stream);
  if (FAILED(hr)) return hr;
  return persist->Load(stream.Get());
}
