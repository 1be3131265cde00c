// The buffer interface of media objects: a block of bytes with a capacity and a count of
// valid bytes, handed to media objects for their input and output.
#pragma once

#include "com/Unknown.h"
#include "win32/Types.h"

struct IMediaBuffer : IUnknown {
  // E_INVALIDARG when length exceeds the capacity.
  virtual HRESULT SetLength(DWORD length) = 0;
  virtual HRESULT GetMaxLength(DWORD* maxLength) = 0;
  // The block's address and the count of valid bytes; E_POINTER when either is null.
  virtual HRESULT GetBufferAndLength(BYTE** buffer, DWORD* length) = 0;
};
KINETRA_INTERFACE_IID(IMediaBuffer, "{59EFF8B9-938C-4A26-82F2-95CB84CDC837}");
