// The COM runtime: per-thread initialisation, object creation by class identifier,
// the task allocator and GUID text conversions.
//
// CoCreateInstance looks a class up in the process's built-in class table first and
// then in the registry: HKCR\CLSID\{clsid}\InprocServer32 names a shared object whose
// DllGetClassObject hands out the factory. Loaded servers stay loaded until
// CoFreeUnusedLibraries finds that their DllCanUnloadNow answers S_OK.
// All functions are thread-safe.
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

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void* reserved, REFIID riid, void** ppv);
// Adds (lock) or removes (unlock) one strong external reference on the object.
HRESULT CoLockObjectExternal(IUnknown* object, BOOL lock, BOOL lastUnlockReleases);
// Unloads the in-process servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Built-in classes: a factory creation function for each class identifier.
using ClassFactoryCreator = HRESULT (*)(REFIID riid, void** ppv);
// Registers (or replaces) a built-in class; a null creator removes it.
void CoRegisterBuiltinClass(REFCLSID clsid, ClassFactoryCreator creator);

// The task allocator.
void* CoTaskMemAlloc(SIZE_T size);
void* CoTaskMemRealloc(void* block, SIZE_T size);
void CoTaskMemFree(void* block);
// Blocks allocated and not yet freed, across the process.
size_t CoTaskMemLiveBlocks();
// Makes the allocation after the next `skip` successful ones fail (and every one after it
// until cleared when `sticky`); CoTaskMemFailClear ends the injection.
void CoTaskMemFailAfter(size_t skip, bool sticky = false);
void CoTaskMemFailClear();

// GUID text in registry form. StringFromGUID2 writes {...} and a NUL into a buffer of
// at least 39 characters and returns the characters written (0 when it is too small).
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// The text is allocated with CoTaskMemAlloc.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);

// The exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
