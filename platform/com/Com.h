// The COM runtime: per-thread initialisation, object creation by class identifier,
// the task allocator and GUID text conversions.
//
// CoCreateInstance looks a class up in the process's built-in class table first and
// then in the registry: HKCR\CLSID\{clsid}\InprocServer32 names a shared object whose
// DllGetClassObject hands out the factory. Loaded servers stay loaded until
// CoFreeUnusedLibraries finds them unused (their DllCanUnloadNow answers S_OK). A server
// module is built with hidden symbol visibility, exporting only its entry points: the
// loader never unloads a module with process-unique symbols, which the compiler makes of
// default-visibility inline variables (the interface identifiers among them).
//
// There is one free-threaded apartment: every object is in-process and may be called
// from any thread, so creation does not depend on CoInitialize, which only keeps the
// per-thread bookkeeping that callers rely on (S_OK, S_FALSE, RPC_E_CHANGED_MODE).
// All functions are thread-safe; none holds a lock of the runtime while it calls a
// factory, a server entry point or an object.
#pragma once

#include <cstddef>

#include "com/ObjIdl.h"

enum COINIT : DWORD {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = 0x3,
  CLSCTX_ALL = 0x17,
};

// S_OK the first time on a thread, S_FALSE when already initialised in the same mode,
// RPC_E_CHANGED_MODE when asked for another apartment model. Each success is matched
// by one CoUninitialize.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD coInit);
void CoUninitialize();
// How many successful initialisations the calling thread has not yet undone.
ULONG CoInitializeCount();

// *ppv is null on every failure. E_POINTER for a null ppv; REGDB_E_CLASSNOTREG for a class
// that is neither built in nor registered (or a context without CLSCTX_INPROC_SERVER or
// CLSCTX_INPROC_HANDLER); CO_E_DLLNOTFOUND when the server cannot be loaded; CO_E_ERRORINDLL
// when it does not export DllGetClassObject; CLASS_E_NOAGGREGATION when an outer object asks
// for anything but IID_IUnknown; otherwise the factory's result (E_NOINTERFACE, ...).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* reserved, REFIID riid, void** ppv);
// Adds (lock) or removes (unlock) one strong external reference on the object, counted per
// object identity. Every unlock releases the reference its lock added, whatever
// lastUnlockReleases says (nothing else here could drop it); an unlock without a lock
// does nothing.
HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL lastUnlockReleases);
// Unloads the in-process servers that have answered S_OK from DllCanUnloadNow for at
// least `unloadDelay` milliseconds (INFINITE: ten minutes) with no object created from
// them in between: the first call that finds a server unused starts its delay, a later
// call unloads it. The delay covers threads still finishing a Release inside the server
// when its count reaches zero; a delay of 0 unloads at once, for callers that know no
// thread is running the server's code. CoFreeUnusedLibraries uses the default delay.
void CoFreeUnusedLibraries();
void CoFreeUnusedLibrariesEx(DWORD unloadDelay, DWORD reserved);

// Built-in classes: a factory creation function for each class identifier. The creator
// hands out its factory's interface riid (normally IID_IClassFactory) through ppv.
using ClassFactoryCreator = HRESULT (*)(REFIID riid, void** ppv);
// Registers (or replaces) a built-in class; a null creator removes it. May be called
// from static initialisers.
void CoRegisterBuiltinClass(REFCLSID clsid, ClassFactoryCreator creator);

// The registration of the system's own servers, installed by the media runtime when it is
// loaded: object creation runs it when a class is found neither built in nor in the
// registry, so that the system's classes exist before anything else asked for them. It
// returns S_OK when the system's servers are registered (the class is then looked up
// again), S_FALSE when there is nothing to register, or the failure, which creation then
// returns instead of REGDB_E_CLASSNOTREG. It must be cheap after its first run. A null
// registrar removes it.
using SystemClassRegistrar = HRESULT (*)();
void CoSetSystemClassRegistrar(SystemClassRegistrar registrar);

// The task allocator. A zero-sized request yields a block too. Realloc of null allocates,
// Realloc to size 0 frees and returns null, and a failed Realloc leaves the block as it was.
void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* block, SIZE_T size);
void CoTaskMemFree(void* block);
// Blocks allocated and not yet freed, across the process.
size_t CoTaskMemLiveBlocks();
// Makes the allocation after the next `skip` successful ones fail (and every one after it
// until cleared when `sticky`); CoTaskMemFailClear ends the injection. Process-wide: it
// hits whichever thread allocates next. BSTRs and arrays are task blocks too.
void CoTaskMemFailAfter(size_t skip, bool sticky = false);
void CoTaskMemFailClear();

// GUID text in registry form. StringFromGUID2 writes {...} and a NUL into a buffer of
// at least 39 characters and returns the characters written including the NUL (39), or
// 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// The text is allocated with CoTaskMemAlloc.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
// Text in registry form with braces; a null text gives GUID_NULL. Malformed text gives
// CO_E_CLASSSTRING (CLSIDFromString) or E_INVALIDARG (IIDFromString) and GUID_NULL.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// The exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
