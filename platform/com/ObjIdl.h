// The COM runtime's object interfaces: class factories, streams and storages,
// persistence, monikers, the running object table and property bags.
#pragma once

#include "com/Unknown.h"
#include "com/Variant.h"

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
KINETRA_INTERFACE_IID(IClassFactory, "{00000001-0000-0000-C000-000000000046}");

// --- Streams and storages -------------------------------------------------------

// STGM access, sharing and creation modes.
enum : DWORD {
  STGM_READ = 0x00000000,
  STGM_WRITE = 0x00000001,
  STGM_READWRITE = 0x00000002,
  STGM_SHARE_DENY_NONE = 0x00000040,
  STGM_SHARE_DENY_READ = 0x00000030,
  STGM_SHARE_DENY_WRITE = 0x00000020,
  STGM_SHARE_EXCLUSIVE = 0x00000010,
  STGM_PRIORITY = 0x00040000,
  STGM_CREATE = 0x00001000,
  STGM_CONVERT = 0x00020000,
  STGM_FAILIFTHERE = 0x00000000,
  STGM_DIRECT = 0x00000000,
  STGM_TRANSACTED = 0x00010000,
  STGM_NOSCRATCH = 0x00100000,
  STGM_NOSNAPSHOT = 0x00200000,
  STGM_SIMPLE = 0x08000000,
  STGM_DIRECT_SWMR = 0x00400000,
  STGM_DELETEONRELEASE = 0x04000000,
};

enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STGC : DWORD {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8
};
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };
// glibc's <fcntl.h> defines LOCK_WRITE as a flock() flag for mandatory locking, which
// nothing here uses; the region-lock name wins.
#ifdef LOCK_WRITE
#undef LOCK_WRITE
#endif
enum LOCKTYPE : DWORD { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 };
enum STGMOVE : DWORD { STGMOVE_MOVE = 0, STGMOVE_COPY = 1, STGMOVE_SHALLOWCOPY = 2 };

// Element description. pwcsName is allocated with CoTaskMemAlloc and freed by the caller.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};
KINETRA_INTERFACE_IID(ISequentialStream, "{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");

struct IStream : ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER newSize) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER cb, DWORD lockType) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD grfStatFlag) = 0;
  virtual HRESULT Clone(IStream** out) = 0;
};
KINETRA_INTERFACE_IID(IStream, "{0000000C-0000-0000-C000-000000000046}");

struct IEnumSTATSTG : IUnknown {
  virtual HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSTATSTG** out) = 0;
};
KINETRA_INTERFACE_IID(IEnumSTATSTG, "{0000000D-0000-0000-C000-000000000046}");

using SNB = LPOLESTR*;

struct IStorage : IUnknown {
  virtual HRESULT CreateStream(LPCOLESTR name, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStream** out) = 0;
  virtual HRESULT OpenStream(LPCOLESTR name, void* reserved1, DWORD grfMode, DWORD reserved2, IStream** out) = 0;
  virtual HRESULT CreateStorage(LPCOLESTR name, DWORD grfMode, DWORD reserved1, DWORD reserved2, IStorage** out) = 0;
  virtual HRESULT OpenStorage(LPCOLESTR name, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved,
                              IStorage** out) = 0;
  virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* dest) = 0;
  virtual HRESULT MoveElementTo(LPCOLESTR name, IStorage* dest, LPCOLESTR newName, DWORD grfFlags) = 0;
  virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** out) = 0;
  virtual HRESULT DestroyElement(LPCOLESTR name) = 0;
  virtual HRESULT RenameElement(LPCOLESTR oldName, LPCOLESTR newName) = 0;
  virtual HRESULT SetElementTimes(LPCOLESTR name, const FILETIME* ctime, const FILETIME* atime,
                                  const FILETIME* mtime) = 0;
  virtual HRESULT SetClass(REFCLSID clsid) = 0;
  virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD grfStatFlag) = 0;
};
KINETRA_INTERFACE_IID(IStorage, "{0000000B-0000-0000-C000-000000000046}");

// Compound files in the standard compound-file format (see com/Storage.h for modes,
// commit behaviour and threads). A null name creates a temporary file deleted with the
// last object of the document.
HRESULT StgCreateDocfile(LPCOLESTR name, DWORD grfMode, DWORD reserved, IStorage** out);
HRESULT StgOpenStorage(LPCOLESTR name, IStorage* priority, DWORD grfMode, SNB exclude, DWORD reserved,
                       IStorage** out);
// S_OK for a compound file, S_FALSE for another file, STG_E_FILENOTFOUND when there is none.
HRESULT StgIsStorageFile(LPCOLESTR name);

// Streams over memory (growable; the initial bytes are copied) and over files (see
// com/Streams.h).
HRESULT CreateStreamOnMemory(const void* data, ULONG size, IStream** out);
HRESULT CreateStreamOnFile(LPCOLESTR path, DWORD grfMode, IStream** out);

// --- Persistence ----------------------------------------------------------------

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};
KINETRA_INTERFACE_IID(IPersist, "{0000010C-0000-0000-C000-000000000046}");

struct IPersistStream : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};
KINETRA_INTERFACE_IID(IPersistStream, "{00000109-0000-0000-C000-000000000046}");

// Writes the object's class identifier and then its IPersistStream data (Save with
// clearDirty TRUE). A null object writes CLSID_NULL alone and succeeds.
HRESULT OleSaveToStream(IPersistStream* object, IStream* stream);
// Reads a class identifier, creates that class (in-process) and loads it from the rest of
// the stream, then hands out riid. OLE_E_BLANK for a stream holding CLSID_NULL; otherwise
// the result of the step that failed. *ppv is null on failure.
HRESULT OleLoadFromStream(IStream* stream, REFIID riid, void** ppv);
// A class identifier as 16 bytes: Data1, Data2, Data3 little-endian, then Data4.
// ReadClassStm gives STG_E_READFAULT for a stream that ends before 16 bytes, a short
// write gives STG_E_MEDIUMFULL.
HRESULT WriteClassStm(IStream* stream, REFCLSID clsid);
HRESULT ReadClassStm(IStream* stream, CLSID* clsid);

// --- Property bags --------------------------------------------------------------

struct IErrorLog : IUnknown {
  virtual HRESULT AddError(LPCOLESTR propName, void* excepInfo) = 0;
};
KINETRA_INTERFACE_IID(IErrorLog, "{3127CA40-446E-11CE-8135-00AA004BB851}");

struct IPropertyBag : IUnknown {
  virtual HRESULT Read(LPCOLESTR name, VARIANT* value, IErrorLog* log) = 0;
  virtual HRESULT Write(LPCOLESTR name, VARIANT* value) = 0;
};
KINETRA_INTERFACE_IID(IPropertyBag, "{55272A00-42CB-11CE-8135-00AA004BB851}");

// An object that initialises itself from named values (a device filter from its moniker's
// property bag).
struct IPersistPropertyBag : IPersist {
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;
  virtual HRESULT Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAllProperties) = 0;
};
KINETRA_INTERFACE_IID(IPersistPropertyBag, "{37D84F60-42CB-11CE-8135-00AA004BB851}");

// --- Monikers and the running object table ---------------------------------------

struct IMoniker;
struct IEnumMoniker;
struct IRunningObjectTable;

struct BIND_OPTS {
  DWORD cbStruct;
  DWORD grfFlags;
  DWORD grfMode;
  DWORD dwTickCountDeadline;
};

struct IEnumString : IUnknown {
  virtual HRESULT Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumString** out) = 0;
};
KINETRA_INTERFACE_IID(IEnumString, "{00000101-0000-0000-C000-000000000046}");

struct IBindCtx : IUnknown {
  virtual HRESULT RegisterObjectBound(IUnknown* unk) = 0;
  virtual HRESULT RevokeObjectBound(IUnknown* unk) = 0;
  virtual HRESULT ReleaseBoundObjects() = 0;
  virtual HRESULT SetBindOptions(BIND_OPTS* opts) = 0;
  virtual HRESULT GetBindOptions(BIND_OPTS* opts) = 0;
  virtual HRESULT GetRunningObjectTable(IRunningObjectTable** out) = 0;
  virtual HRESULT RegisterObjectParam(LPOLESTR key, IUnknown* unk) = 0;
  virtual HRESULT GetObjectParam(LPOLESTR key, IUnknown** out) = 0;
  virtual HRESULT EnumObjectParam(IEnumString** out) = 0;
  virtual HRESULT RevokeObjectParam(LPOLESTR key) = 0;
};
KINETRA_INTERFACE_IID(IBindCtx, "{0000000E-0000-0000-C000-000000000046}");

// A bind context: bind options (default STGM_READWRITE), objects bound during the bind
// and named object parameters held until released, and the process's running object
// table. EnumObjectParam is not supported. Thread-safe.
HRESULT CreateBindCtx(DWORD reserved, IBindCtx** out);

enum MKSYS : DWORD { MKSYS_NONE = 0, MKSYS_GENERICCOMPOSITE = 1, MKSYS_FILEMONIKER = 2, MKSYS_ITEMMONIKER = 4 };

struct IMoniker : IPersistStream {
  virtual HRESULT BindToObject(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) = 0;
  virtual HRESULT BindToStorage(IBindCtx* bc, IMoniker* left, REFIID riid, void** ppv) = 0;
  virtual HRESULT Reduce(IBindCtx* bc, DWORD howFar, IMoniker** toLeft, IMoniker** reduced) = 0;
  virtual HRESULT ComposeWith(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) = 0;
  virtual HRESULT Enum(BOOL forward, IEnumMoniker** out) = 0;
  virtual HRESULT IsEqual(IMoniker* other) = 0;
  virtual HRESULT Hash(DWORD* hash) = 0;
  virtual HRESULT IsRunning(IBindCtx* bc, IMoniker* left, IMoniker* newlyRunning) = 0;
  virtual HRESULT GetTimeOfLastChange(IBindCtx* bc, IMoniker* left, FILETIME* time) = 0;
  virtual HRESULT Inverse(IMoniker** out) = 0;
  virtual HRESULT CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
  virtual HRESULT RelativePathTo(IMoniker* other, IMoniker** relPath) = 0;
  // The display name is allocated with CoTaskMemAlloc and freed by the caller.
  virtual HRESULT GetDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR* name) = 0;
  virtual HRESULT ParseDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR name, ULONG* eaten, IMoniker** out) = 0;
  virtual HRESULT IsSystemMoniker(DWORD* mksys) = 0;
};
KINETRA_INTERFACE_IID(IMoniker, "{0000000F-0000-0000-C000-000000000046}");

struct IEnumMoniker : IUnknown {
  virtual HRESULT Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** out) = 0;
};
KINETRA_INTERFACE_IID(IEnumMoniker, "{00000102-0000-0000-C000-000000000046}");

struct IEnumUnknown : IUnknown {
  virtual HRESULT Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumUnknown** out) = 0;
};
KINETRA_INTERFACE_IID(IEnumUnknown, "{00000100-0000-0000-C000-000000000046}");

// See com/ItemMoniker.h.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, IMoniker** out);

inline constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 1;
inline constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 2;

// The process's table of running objects, each registered under a moniker.
struct IRunningObjectTable : IUnknown {
  virtual HRESULT Register(DWORD grfFlags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  virtual HRESULT Revoke(DWORD cookie) = 0;
  virtual HRESULT IsRunning(IMoniker* name) = 0;
  virtual HRESULT GetObject(IMoniker* name, IUnknown** out) = 0;
  virtual HRESULT NoteChangeTime(DWORD cookie, FILETIME* time) = 0;
  virtual HRESULT GetTimeOfLastChange(IMoniker* name, FILETIME* time) = 0;
  virtual HRESULT EnumRunning(IEnumMoniker** out) = 0;
};
KINETRA_INTERFACE_IID(IRunningObjectTable, "{00000010-0000-0000-C000-000000000046}");

// One table per process. Register holds a reference on the object and on the moniker
// until Revoke (every registration keeps its object alive) and hands out a non-zero
// cookie; a moniker already registered is registered again with
// MK_S_MONIKERALREADYREGISTERED and the first registration answers for it. Monikers are
// matched by display name, ASCII case ignored. Revoke of an unknown cookie gives
// E_INVALIDARG; IsRunning gives S_OK or S_FALSE; GetObject MK_E_UNAVAILABLE for a name
// not registered; EnumRunning enumerates a snapshot. Thread-safe; the table calls no
// object or moniker while it holds its mutex, except to add references.
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** out);
