// The File Writer (CLSID_FileWriter): writes a byte stream (MEDIATYPE_Stream) into the
// file named through IFileSinkFilter(2). Its one input pin takes the stream two ways:
// samples whose start time is the byte offset they go to (untimed samples follow the
// previous one), and IStream on the pin, through which a multiplexer writes and seeks
// directly, also while it finishes the file after the writer has stopped (a graph stops
// downstream filters first).
//
// The file is created anew (truncated) when the filter leaves the stopped state and stays
// open until the next run, a new file name or the filter's end; every write goes to the
// file at once, so the file is complete as soon as its producer has finished.
//
// Threads and locks: SetFileName, SetMode and the state changes run on the control thread
// under the filter lock. Writes (Receive on the streaming thread, IStream from the
// multiplexer's threads) take only FFileLock, a leaf lock that also guards the descriptor
// and the stream position; the filter lock is never taken under it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "Kinetra/BaseClass/InputPin.h"
#include "com/ObjIdl.h"
#include "dshow/Errors.h"
#include "dshow/Evcode.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/Uuids.h"
#include "win32/Unicode.h"

namespace kinetra::filters {
namespace {

class TFileWriterFilter;

class TFileWriterPin final : public TBCBaseInputPin, public IStream {
 public:
  TBC_DELEGATING_UNKNOWN

  TFileWriterPin(TFileWriterFilter* filter, HRESULT* hr);
  ~TFileWriterPin() override { CloseFile(); }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mediaType) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  // Control thread, filter lock held: creates (truncates) the file; closes the open one.
  HRESULT OpenFile(const std::string& path);
  void CloseFile();

  // ISequentialStream / IStream: the open file, at the stream position.
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
  HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override;
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  // FFileLock held: all of data at offset, or the failure.
  HRESULT WriteAt(const BYTE* data, size_t size, LONGLONG offset);

  TFileWriterFilter* const FWriter;
  std::mutex FFileLock;
  int FFile = -1;
  LONGLONG FPosition = 0;
};

class TFileWriterFilter final : public TBCBaseFilter, public IFileSinkFilter2 {
 public:
  TBC_DELEGATING_UNKNOWN

  TFileWriterFilter(TBCClassFactory* factory, IUnknown* controller) : TBCBaseFilter(factory, controller) {
    HRESULT hr = S_OK;
    FPin = std::make_unique<TFileWriterPin>(this, &hr);
  }
  ~TFileWriterFilter() override {
    FPin.reset();
    FreeMediaTypeContents(FType);
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSinkFilter || riid == IID_IFileSinkFilter2)
      return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
    return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int index) override { return index == 0 ? FPin.get() : nullptr; }

  HRESULT Pause() override {
    TBCAutoLock lock(Lock());
    if (IsStopped()) {
      if (FFileName.empty()) return E_FAIL;
      if (HRESULT hr = FPin->OpenFile(kinetra::Utf16ToUtf8(FFileName)); FAILED(hr)) return hr;
    }
    return TBCBaseFilter::Pause();
  }

  // IFileSinkFilter(2)
  HRESULT SetFileName(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) override {
    if (!fileName) return E_POINTER;
    TBCAutoLock lock(Lock());
    if (!IsStopped()) return VFW_E_WRONG_STATE;
    AM_MEDIA_TYPE copy{};
    if (mediaType)
      if (HRESULT hr = CopyMediaTypeInto(&copy, *mediaType); FAILED(hr)) return hr;
    FreeMediaTypeContents(FType);
    FType = copy;
    FFileName = fileName;
    FPin->CloseFile();
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) override {
    if (!fileName) return E_POINTER;
    TBCAutoLock lock(Lock());
    *fileName = nullptr;
    if (FFileName.empty()) return E_FAIL;
    if (HRESULT hr = AMGetWideString(FFileName, fileName); FAILED(hr)) return hr;
    if (mediaType)
      if (HRESULT hr = CopyMediaTypeInto(mediaType, FType); FAILED(hr)) {
        CoTaskMemFree(*fileName);
        *fileName = nullptr;
        return hr;
      }
    return S_OK;
  }
  HRESULT SetMode(DWORD flags) override {
    if (flags & ~DWORD(AM_FILE_OVERWRITE)) return E_INVALIDARG;
    TBCAutoLock lock(Lock());
    FMode = flags;
    return S_OK;
  }
  HRESULT GetMode(DWORD* flags) override {
    if (!flags) return E_POINTER;
    TBCAutoLock lock(Lock());
    *flags = FMode;
    return S_OK;
  }

  void Complete() { NotifyEvent(EC_COMPLETE, S_OK, 0); }

 private:
  std::u16string FFileName;
  AM_MEDIA_TYPE FType{};
  DWORD FMode = 0;
  std::unique_ptr<TFileWriterPin> FPin;
};

// ---- Pin ----------------------------------------------------------------------------

TFileWriterPin::TFileWriterPin(TFileWriterFilter* filter, HRESULT* hr)
    : TBCBaseInputPin("File Writer input", filter, filter->Lock(), hr, u"in"), FWriter(filter) {}

HRESULT TFileWriterPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IStream || riid == IID_ISequentialStream) return GetInterface(static_cast<IStream*>(this), ppv);
  return TBCBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT TFileWriterPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  return mediaType->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TFileWriterPin::OpenFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(FFileLock);
  if (FFile >= 0) close(FFile);
  FFile = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  FPosition = 0;
  return FFile >= 0 ? S_OK : HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
}

void TFileWriterPin::CloseFile() {
  std::lock_guard<std::mutex> lock(FFileLock);
  if (FFile >= 0) close(FFile);
  FFile = -1;
}

HRESULT TFileWriterPin::WriteAt(const BYTE* data, size_t size, LONGLONG offset) {
  if (FFile < 0) return E_UNEXPECTED;
  if (offset < 0) return STG_E_INVALIDFUNCTION;
  while (size > 0) {
    const ssize_t n = pwrite(FFile, data, size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return errno == ENOSPC ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    data += n;
    size -= size_t(n);
    offset += n;
  }
  return S_OK;
}

HRESULT TFileWriterPin::Receive(IMediaSample* sample) {
  if (HRESULT hr = TBCBaseInputPin::Receive(sample); hr != S_OK) return hr;
  BYTE* data = nullptr;
  if (HRESULT hr = sample->GetPointer(&data); FAILED(hr)) return hr;
  const LONG size = sample->GetActualDataLength();
  std::lock_guard<std::mutex> lock(FFileLock);
  REFERENCE_TIME start = 0, stop = 0;
  const LONGLONG offset = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : FPosition;
  const HRESULT hr = WriteAt(data, size_t(std::max<LONG>(size, 0)), offset);
  if (SUCCEEDED(hr)) FPosition = offset + std::max<LONG>(size, 0);
  return hr;
}

HRESULT TFileWriterPin::EndOfStream() {
  if (HRESULT hr = CheckStreaming(); hr != S_OK) return hr;
  FWriter->Complete();
  return S_OK;
}

HRESULT TFileWriterPin::Read(void* pv, ULONG cb, ULONG* pcbRead) {
  if (!pv) return STG_E_INVALIDPOINTER;
  std::lock_guard<std::mutex> lock(FFileLock);
  if (FFile < 0) return E_UNEXPECTED;
  const ssize_t n = pread(FFile, pv, cb, FPosition);
  if (n < 0) return STG_E_READFAULT;
  FPosition += n;
  if (pcbRead) *pcbRead = ULONG(n);
  return ULONG(n) == cb ? S_OK : S_FALSE;
}

HRESULT TFileWriterPin::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (!pv && cb) return STG_E_INVALIDPOINTER;
  std::lock_guard<std::mutex> lock(FFileLock);
  const HRESULT hr = WriteAt(static_cast<const BYTE*>(pv), cb, FPosition);
  if (SUCCEEDED(hr)) FPosition += cb;
  if (pcbWritten) *pcbWritten = SUCCEEDED(hr) ? cb : 0;
  return hr;
}

HRESULT TFileWriterPin::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  std::lock_guard<std::mutex> lock(FFileLock);
  if (FFile < 0) return E_UNEXPECTED;
  LONGLONG base = 0;
  if (origin == STREAM_SEEK_CUR) {
    base = FPosition;
  } else if (origin == STREAM_SEEK_END) {
    struct stat st {};
    if (fstat(FFile, &st) != 0) return STG_E_SEEKERROR;
    base = st.st_size;
  } else if (origin != STREAM_SEEK_SET) {
    return STG_E_INVALIDFUNCTION;
  }
  if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
  FPosition = base + move.QuadPart;
  if (newPosition) newPosition->QuadPart = ULONGLONG(FPosition);
  return S_OK;
}

HRESULT TFileWriterPin::SetSize(ULARGE_INTEGER newSize) {
  std::lock_guard<std::mutex> lock(FFileLock);
  if (FFile < 0) return E_UNEXPECTED;
  return ftruncate(FFile, off_t(newSize.QuadPart)) == 0 ? S_OK : STG_E_MEDIUMFULL;
}

HRESULT TFileWriterPin::Commit(DWORD) {
  std::lock_guard<std::mutex> lock(FFileLock);
  if (FFile < 0) return E_UNEXPECTED;
  return fdatasync(FFile) == 0 ? S_OK : STG_E_WRITEFAULT;
}

HRESULT TFileWriterPin::Stat(STATSTG* stat, DWORD) {
  if (!stat) return STG_E_INVALIDPOINTER;
  std::lock_guard<std::mutex> lock(FFileLock);
  if (FFile < 0) return E_UNEXPECTED;
  struct stat st {};
  if (fstat(FFile, &st) != 0) return STG_E_ACCESSDENIED;
  *stat = STATSTG{};
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = ULONGLONG(st.st_size);
  return S_OK;
}

const REGPINTYPES kStreamType = {&MEDIATYPE_Stream, &GUID_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"in"), TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, &kStreamType},
};

const TBCClassFactory* const kFactory =
    new TBCClassFactory(CreateFromFactory<TFileWriterFilter>, "File writer", CLSID_FileWriter,
                        CLSID_LegacyAmFilterCategory, MERIT_DO_NOT_USE, 1, kPins);

}  // namespace
}  // namespace kinetra::filters
