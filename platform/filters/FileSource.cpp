// File Source (Async): the file source filter, its reader pin and its registration.
#include "filters/FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Kinetra/BaseClass/ClassFactory.h"
#include "dshow/Errors.h"
#include "dshow/MediaTypeCopy.h"
#include "dshow/RegKey.h"
#include "Kinetra/BaseClass/OutputPin.h"
#include "dshow/Uuids.h"
#include "win32/Synch.h"
#include "win32/Unicode.h"

namespace kinetra::filters {
namespace {

// Serves a local file's bytes to a downstream filter that pulls them through IAsyncReader. The
// filter's Load opens the file and keeps its descriptor, size and stream type; until then the pin
// offers no type and refuses reads. Reads on samples carry their byte range as sample times, which
// RangeOf decodes before SyncRead fetches the bytes. Request reads at once on the caller's thread
// and queues the outcome for WaitForNext, with FReaderLock guarding the queue, the flush flag and
// the alignment. The filter saves itself as file name and type, and restores itself through the
// same Load. Its factory also registers the extensions and byte patterns that lead to this source.
constexpr LONGLONG kUnits = 10000000;  // sample time per byte position

struct Extension {
  // Lower case with the leading dot: StreamSubtypeForName compares it with a lowered extension,
  // and the registry key is named by it as it stands.
  const char16_t* name;
  const GUID* subtype;
};

// The file types the source reads, by extension, with the stream subtype where one is known.
const Extension kExtensions[] = {
    {u".avi", &MEDIASUBTYPE_Avi},          {u".wav", &MEDIASUBTYPE_WAVE},
    {u".mpg", &MEDIASUBTYPE_MPEG1System},  {u".mpeg", &MEDIASUBTYPE_MPEG1System},
    {u".ts", &MEDIASUBTYPE_MPEG2_TRANSPORT}, {u".mp3", &MEDIASUBTYPE_MPEG1Audio},
    {u".asf", &MEDIASUBTYPE_Asf},          {u".wmv", &MEDIASUBTYPE_Asf},
    {u".wma", &MEDIASUBTYPE_Asf},          {u".mp4", &MEDIASUBTYPE_NULL},
    {u".m4v", &MEDIASUBTYPE_NULL},         {u".m4a", &MEDIASUBTYPE_NULL},
    {u".mov", &MEDIASUBTYPE_NULL},         {u".mkv", &MEDIASUBTYPE_NULL},
    {u".mka", &MEDIASUBTYPE_NULL},         {u".webm", &MEDIASUBTYPE_NULL},
    {u".ogg", &MEDIASUBTYPE_NULL},         {u".ogv", &MEDIASUBTYPE_NULL},
    {u".oga", &MEDIASUBTYPE_NULL},         {u".flac", &MEDIASUBTYPE_NULL},
    {u".aac", &MEDIASUBTYPE_NULL},         {u".ac3", &MEDIASUBTYPE_NULL},
    {u".flv", &MEDIASUBTYPE_NULL},         {u".3gp", &MEDIASUBTYPE_NULL},
    {u".m2ts", &MEDIASUBTYPE_MPEG2_TRANSPORT},
};

struct BytePattern {
  const GUID* subtype;
  const char16_t* pattern;  // see the graph builder's source selection for the syntax
};

// One row per subtype: UpdateRegistry names the key by the subtype and stores the pattern as value
// 0, so a second row for the same subtype would overwrite the first.
const BytePattern kPatterns[] = {
    {&MEDIASUBTYPE_Avi, u"0,4,,52494646,8,4,,41564920"},
    {&MEDIASUBTYPE_WAVE, u"0,4,,52494646,8,4,,57415645"},
    {&MEDIASUBTYPE_MPEG1System, u"0,4,,000001BA"},
    {&MEDIASUBTYPE_MPEG2_TRANSPORT, u"0,1,,47,188,1,,47"},
    {&MEDIASUBTYPE_Asf, u"0,16,,3026B2758E66CF11A6D900AA0062CE6C"},
    {&MEDIASUBTYPE_MPEG1Audio, u"0,3,,494433"},
};

// Changes ASCII letters alone, independent of the locale; that suffices for the extensions in the
// table.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return s;
}

// The file source's factory also writes the file types it reads: each extension names the
// source and the stream type, and each byte pattern the subtype it reveals.
class TFileSourceFactory final : public TBCClassFactory {
 public:
  using TBCClassFactory::TBCClassFactory;

  // Runs the base class's registration first and stops if it fails. Then it writes, or on
  // unregistering removes, one key per extension and one per byte pattern.
  HRESULT UpdateRegistry(bool Register) override {
    HRESULT hr = TBCClassFactory::UpdateRegistry(Register);
    if (FAILED(hr)) return hr;
    const std::u16string source = GuidToWString(FClassID);
    const std::u16string stream = GuidToWString(MEDIATYPE_Stream);
    for (const Extension& e : kExtensions) {
      const std::u16string path = std::u16string(u"Media Type\\Extensions\\") + e.name;
      if (!Register) {
        RemoveIfOurs(path);
        continue;
      }
      RegKey key;
      // Create and WriteString give zero for success, so the chain stops at the first call that
      // fails.
      if (key.Create(HKEY_CLASSES_ROOT, path) != ERROR_SUCCESS || key.WriteString(u"Source Filter", source) ||
          key.WriteString(u"Media Type", stream) || key.WriteString(u"Subtype", GuidToWString(*e.subtype)))
        return E_FAIL;
    }
    for (size_t i = 0; i < std::size(kPatterns); ++i) {
      const std::u16string path = u"Media Type\\" + stream + u"\\" + GuidToWString(*kPatterns[i].subtype);
      if (!Register) {
        RemoveIfOurs(path);
        continue;
      }
      RegKey key;
      if (key.Create(HKEY_CLASSES_ROOT, path) != ERROR_SUCCESS || key.WriteString(u"Source Filter", source) ||
          key.WriteString(u"0", kPatterns[i].pattern))
        return E_FAIL;
    }
    return S_OK;
  }

 private:
  // Removes a type key that names this source (another source's key stays).
  void RemoveIfOurs(const std::u16string& path) const {
    std::u16string owner;
    {
      // The scope ends the key object before the tree it names is deleted.
      RegKey key;
      if (key.Open(HKEY_CLASSES_ROOT, path) != ERROR_SUCCESS || !key.ReadString(u"Source Filter", &owner)) return;
    }
    CLSID clsid;
    // Compared as a CLSID rather than as text, so letter case in the registry does not matter. A
    // value that is not a CLSID counts as foreign and stays.
    if (FAILED(CLSIDFromString(owner.c_str(), &clsid)) || clsid != FClassID) return;
    RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
  }
};

const REGPINTYPES kOutputTypes = {&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL};
const REGFILTERPINS kPins[] = {
    {const_cast<LPWSTR>(u"Output"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, &kOutputTypes},
};

const TBCClassFactory* const kFactory =
    new TFileSourceFactory(CreateFromFactory<TFileSourceFilter>, "File Source (Async)", CLSID_AsyncReader,
                           CLSID_LegacyAmFilterCategory, MERIT_UNLIKELY, 1, kPins);

}  // namespace

// The extension starts at the last dot, provided it lies after the last slash: "/a.b/clip" has
// none, and "/v/clip.MPG" gives ".mpg" and so the MPEG-1 system subtype. Anything not in the table
// gives the null subtype.
GUID StreamSubtypeForName(const std::u16string& fileName) {
  const size_t dot = fileName.find_last_of(u'.');
  const size_t slash = fileName.find_last_of(u'/');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return MEDIASUBTYPE_NULL;
  const std::u16string ext = Lower(fileName.substr(dot));
  for (const Extension& e : kExtensions)
    if (ext == e.name) return *e.subtype;
  return MEDIASUBTYPE_NULL;
}

// ---- TAsyncReaderPin --------------------------------------------------------------------

TAsyncReaderPin::TAsyncReaderPin(TFileSourceFilter* filter, TBCCritSec* lock)
    : TPullOutputPinBase("Async reader output pin", filter, lock, nullptr, u"Output", PINDIR_OUTPUT),
      FSource(filter) {}

// Finished requests that nobody collected still hold the reference Request took.
TAsyncReaderPin::~TAsyncReaderPin() {
  for (const Done& d : FDone) d.sample->Release();
}

HRESULT TAsyncReaderPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
  return TBCBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// A proposal with a null subtype leaves the subtype open and matches any file. Where the file's
// own subtype is null, a proposal naming a specific one is refused. The format block is not
// compared.
HRESULT TAsyncReaderPin::CheckMediaType(const AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (FSource->Descriptor() < 0) return VFW_E_NOT_CONNECTED;
  const AM_MEDIA_TYPE& own = FSource->StreamType();
  if (mediaType->majortype != own.majortype) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mediaType->subtype != GUID_NULL && mediaType->subtype != own.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT TAsyncReaderPin::GetMediaType(int position, AM_MEDIA_TYPE* mediaType) {
  if (!mediaType) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  if (position > 0 || FSource->Descriptor() < 0) return VFW_S_NO_MORE_ITEMS;
  return CopyMediaTypeInto(mediaType, FSource->StreamType());
}

// Tries the caller's allocator first and falls back to one made here. Requests below the minimum
// are raised, so zeros become alignment 1, one buffer and 65536 bytes.
HRESULT TAsyncReaderPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                          IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  *actual = nullptr;
  ALLOCATOR_PROPERTIES want = *props;
  if (want.cbAlign < 1) want.cbAlign = 1;
  if (want.cBuffers < 1) want.cBuffers = 1;
  if (want.cbBuffer < 1) want.cbBuffer = 65536;
  auto settle = [&](IMemAllocator* allocator) -> HRESULT {
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = allocator->SetProperties(&want, &got);
    if (FAILED(hr)) return hr;
    // An allocator may grant other values than asked. Weaker alignment than requested is refused;
    // stronger is taken and becomes the rule RangeOf enforces.
    if (got.cbAlign < want.cbAlign || got.cbBuffer < 1) return VFW_E_BADALIGN;
    {
      std::lock_guard guard(FReaderLock);
      FAlign = got.cbAlign;
    }
    // This reference belongs to the caller. It also keeps the allocator made here alive once the
    // local ComPtr lets go.
    allocator->AddRef();
    *actual = allocator;
    return S_OK;
  };
  if (preferred && SUCCEEDED(settle(preferred))) return S_OK;
  ComPtr<IMemAllocator> own;
  HRESULT hr = CreateMemoryAllocator(&own);
  if (FAILED(hr)) return hr;
  return settle(own.Get());
}

// Turns the sample's times into a byte range: 40960000000 to 81920000000 means position 4096,
// length 4096. Position, length and buffer address must all be multiples of the agreed alignment;
// with 512, a length of 100 gives VFW_E_BADALIGN.
HRESULT TAsyncReaderPin::RangeOf(IMediaSample* sample, LONGLONG* position, LONG* length) {
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  start /= kUnits;
  stop /= kUnits;
  // Bounding the range by the buffer's size also makes the later narrowing of the length to LONG
  // lossless.
  if (start < 0 || stop < start || stop - start > sample->GetSize()) return E_INVALIDARG;
  BYTE* buffer = nullptr;
  if (FAILED(hr = sample->GetPointer(&buffer))) return hr;
  LONG align;
  {
    std::lock_guard guard(FReaderLock);
    align = FAlign;
  }
  const LONGLONG len = stop - start;
  if (start % align || len % align || reinterpret_cast<uintptr_t>(buffer) % uintptr_t(align)) return VFW_E_BADALIGN;
  *position = start;
  *length = static_cast<LONG>(len);
  return S_OK;
}

// Reads the sample's range, cut off at the end of the file. With 10000 bytes, position 8192 and
// length 4096, it asks for 1808 and returns S_FALSE; a position at or past the end asks for none.
HRESULT TAsyncReaderPin::ReadInto(IMediaSample* sample) {
  LONGLONG position;
  LONG length;
  HRESULT hr = RangeOf(sample, &position, &length);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  const LONGLONG size = FSource->FileSize();
  const LONG want = position >= size ? 0 : static_cast<LONG>(std::min<LONGLONG>(length, size - position));
  hr = SyncRead(position, want, buffer);
  if (FAILED(hr)) return hr;
  sample->SetActualDataLength(want);
  return want < length ? S_FALSE : S_OK;
}

// The read is finished before this returns, and WaitForNext just hands over the outcome. A bad
// range is reported here and nothing is queued, while a read error travels with the queued sample.
HRESULT TAsyncReaderPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  {
    std::lock_guard guard(FReaderLock);
    if (FFlushing) return VFW_E_WRONG_STATE;
  }
  LONGLONG position;
  LONG length;
  if (const HRESULT hr = RangeOf(sample, &position, &length); FAILED(hr)) return hr;
  // Done without FReaderLock, so a slow disk does not hold up a flush or a waiting thread.
  const HRESULT result = ReadInto(sample);
  // The queue's own reference, passed on to whoever collects the sample in WaitForNext.
  sample->AddRef();
  {
    std::lock_guard guard(FReaderLock);
    // A flush may have begun during the read, so the flag is looked at again and the result marked
    // as cancelled.
    FDone.push_back({sample, user, FFlushing ? VFW_E_WRONG_STATE : result});
  }
  FChanged.notify_all();
  return S_OK;
}

// Hands out finished requests in the order they were queued. During a flush it still returns the
// queued samples, so their owner gets the buffers back, and once the queue is empty it reports
// VFW_E_WRONG_STATE without a sample.
HRESULT TAsyncReaderPin::WaitForNext(DWORD millisecondsTimeout, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  std::unique_lock guard(FReaderLock);
  auto ready = [&] { return !FDone.empty() || FFlushing; };
  // INFINITE needs its own branch: taken as a number of milliseconds it would run out after about
  // 49.7 days.
  if (millisecondsTimeout == INFINITE)
    FChanged.wait(guard, ready);
  else if (!FChanged.wait_for(guard, std::chrono::milliseconds(millisecondsTimeout), ready))
    return VFW_E_TIMEOUT;
  // The wait ended with nothing queued, so a flush must have ended it.
  if (FDone.empty()) return VFW_E_WRONG_STATE;
  const Done done = FDone.front();
  FDone.pop_front();
  *sample = done.sample;
  *user = done.user;
  // Success turns into VFW_E_WRONG_STATE during a flush; a request that failed keeps its own
  // error.
  return FFlushing && SUCCEEDED(done.result) ? VFW_E_WRONG_STATE : done.result;
}

// Follows the same range and alignment rules as Request, but bypasses the queue and does not look
// at the flush flag.
HRESULT TAsyncReaderPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  return ReadInto(sample);
}

// Any position and length will do here, without alignment. pread takes its offset with each call
// and leaves the descriptor's file position alone, so reads from several threads do not disturb
// each other.
HRESULT TAsyncReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer && length > 0) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  const int fd = FSource->Descriptor();
  if (fd < 0) return E_UNEXPECTED;
  LONG done = 0;
  // One pread may return fewer bytes than asked, so the loop goes on until the range is full. A
  // signal's interruption is retried, and zero bytes mean the end of the file: 4096 bytes from
  // position 9000 of 10000 yield 1000 and S_FALSE.
  while (done < length) {
    const ssize_t n = pread(fd, buffer + done, size_t(length - done), off_t(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    if (n == 0) break;
    done += static_cast<LONG>(n);
  }
  return done < length ? S_FALSE : S_OK;
}

HRESULT TAsyncReaderPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  if (FSource->Descriptor() < 0) return E_UNEXPECTED;
  *total = *available = FSource->FileSize();
  return S_OK;
}

// Starts or ends a flush. The flag changes under the lock so that a thread about to sleep in
// WaitForNext cannot miss it. The queue is left alone, for WaitForNext to hand back.
HRESULT TAsyncReaderPin::FlushReads(bool begin) {
  {
    std::lock_guard guard(FReaderLock);
    FFlushing = begin;
  }
  FChanged.notify_all();
  return S_OK;
}

// ---- TFileSourceFilter -------------------------------------------------------------------

TFileSourceFilter::TFileSourceFilter(TBCClassFactory* factory, IUnknown* controller)
    : TBCBaseFilter(factory, controller), FPin(this, Lock()) {}

TFileSourceFilter::~TFileSourceFilter() {
  if (FFile >= 0) close(FFile);
  FreeMediaTypeContents(FType);
}

HRESULT TFileSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Opens the file and fixes its stream type. Once a file is open, a further call gets E_UNEXPECTED.
// The caller's type is used if it names a major type; otherwise the extension decides.
HRESULT TFileSourceFilter::Load(LPCOLESTR fileName, const AM_MEDIA_TYPE* mediaType) {
  if (!fileName) return E_POINTER;
  TBCAutoLock lock(Lock());
  if (FFile >= 0) return E_UNEXPECTED;
  const std::u16string name(fileName);
  const std::string path = Utf16ToUtf8(name);
  // Only regular files: a FIFO would block the open until a writer comes, and opening a
  // device node may act on the device. The type is checked before opening, and the open
  // does not block should the path be replaced by a FIFO meanwhile.
  struct stat st{};
  if (stat(path.c_str(), &st) != 0)
    return HRESULT_FROM_WIN32(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  if (!S_ISREG(st.st_mode)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return HRESULT_FROM_WIN32(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
  // Asks the open descriptor, since the path may have come to name something else after the first
  // check. The size stored below is thus that of the file really open.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  AM_MEDIA_TYPE type{};
  if (mediaType && mediaType->majortype != GUID_NULL) {
    const HRESULT hr = CopyMediaTypeInto(&type, *mediaType);
    if (FAILED(hr)) {
      close(fd);
      return hr;
    }
  } else {
    type.majortype = MEDIATYPE_Stream;
    type.subtype = StreamSubtypeForName(name);
  }
  // A byte stream counts as samples of one byte each, whatever the caller's type said.
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 1;
  // The members change after the last step that can fail, so a failed call leaves the filter
  // without a file and free to try again.
  FreeMediaTypeContents(FType);
  FType = type;
  FSize = st.st_size;
  FFileName = name;
  FFile = fd;
  // Lets pin enumerators notice that the pin now has a type to offer.
  IncrementPinVersion();
  return S_OK;
}

// The caller frees the returned name with CoTaskMemFree. Without a file, both outputs are cleared
// and the result is E_FAIL.
HRESULT TFileSourceFilter::GetCurFile(LPOLESTR* fileName, AM_MEDIA_TYPE* mediaType) {
  if (!fileName) return E_POINTER;
  TBCAutoLock lock(Lock());
  *fileName = nullptr;
  if (FFile < 0) {
    if (mediaType) *mediaType = AM_MEDIA_TYPE{};
    return E_FAIL;
  }
  HRESULT hr = AMGetWideString(FFileName, fileName);
  if (FAILED(hr)) return hr;
  // The name is already allocated here, so a failed type copy must free it and hand out nothing.
  if (mediaType && FAILED(hr = CopyMediaTypeInto(mediaType, FType))) {
    CoTaskMemFree(*fileName);
    *fileName = nullptr;
    return hr;
  }
  return S_OK;
}

namespace {

// A stream may report success with fewer bytes than asked; for a saved setting that means it is
// cut short, hence a failure.
HRESULT ReadExactly(IStream* stream, void* data, ULONG size) {
  ULONG read = 0;
  const HRESULT hr = stream->Read(data, size, &read);
  if (FAILED(hr)) return hr;
  return read == size ? S_OK : E_FAIL;
}

HRESULT WriteExactly(IStream* stream, const void* data, ULONG size) {
  ULONG written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) return hr;
  return written == size ? S_OK : STG_E_MEDIUMFULL;
}

// A saved file name longer than this is not a file name.
constexpr uint32_t kMaxSavedName = 32768;

}  // namespace

// Writes the count of UTF-16 units, the name without a terminator, then major type and subtype.
// The stream Load reads in this order, so the two must change together. The type's format block is
// not saved.
HRESULT TFileSourceFilter::Save(IStream* stream, BOOL) {
  if (!stream) return E_POINTER;
  TBCAutoLock lock(Lock());
  const uint32_t count = uint32_t(FFileName.size());
  HRESULT hr = WriteExactly(stream, &count, sizeof count);
  if (SUCCEEDED(hr)) hr = WriteExactly(stream, FFileName.data(), ULONG(count * sizeof(char16_t)));
  if (SUCCEEDED(hr)) hr = WriteExactly(stream, &FType.majortype, sizeof(GUID));
  if (SUCCEEDED(hr)) hr = WriteExactly(stream, &FType.subtype, sizeof(GUID));
  return hr;
}

HRESULT TFileSourceFilter::Load(IStream* stream) {
  if (!stream) return E_POINTER;
  uint32_t count = 0;
  HRESULT hr = ReadExactly(stream, &count, sizeof count);
  if (FAILED(hr)) return hr;
  // Checked before the count sizes an allocation, which keeps the name within 64 KiB.
  if (count == 0 || count > kMaxSavedName) return VFW_E_INVALID_FILE_FORMAT;
  std::u16string name(count, u'\0');
  AM_MEDIA_TYPE type{};
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = 1;
  if (FAILED(hr = ReadExactly(stream, name.data(), ULONG(count * sizeof(char16_t)))) ||
      FAILED(hr = ReadExactly(stream, &type.majortype, sizeof(GUID))) ||
      FAILED(hr = ReadExactly(stream, &type.subtype, sizeof(GUID))))
    return hr;
  // The name goes on as a null-terminated string, so a null inside it would silently cut the path
  // short.
  if (name.find(u'\0') != std::u16string::npos) return VFW_E_INVALID_FILE_FORMAT;
  // Without a saved major type, a null pointer lets the extension decide. The filter lock is taken
  // inside this call, not while the stream is being read.
  hr = Load(name.c_str(), type.majortype == GUID_NULL ? nullptr : &type);
  // Restoring saved settings (a graph file), the caller only learns the code: say which
  // media file is missing or refused.
  if (FAILED(hr))
    std::fprintf(stderr, "kinetra: the file source cannot open its saved media file '%s' (0x%08X)\n",
                 Utf16ToUtf8(name).c_str(), static_cast<unsigned>(hr));
  return hr;
}

HRESULT TFileSourceFilter::GetSizeMax(ULARGE_INTEGER* size) {
  if (!size) return E_POINTER;
  TBCAutoLock lock(Lock());
  // The exact size of what Save writes: for "/v/clip.avi", 4 bytes of count, 22 of name and 32 for
  // the two GUIDs make 58.
  size->QuadPart = sizeof(uint32_t) + FFileName.size() * sizeof(char16_t) + 2 * sizeof(GUID);
  return S_OK;
}

}  // namespace kinetra::filters
