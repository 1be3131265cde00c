// TVmrImageSurface: the memory image surface of renderless mode (IVMRSurface9), made
// by the renderer's AllocateSurfaceHelper for application allocators. Its pixels are 32
// bits each, rows of Pitch bytes, top row first.
//
// Threads: any; the lock state is an atomic flag, the pixels are written by whoever holds
// the lock.
#pragma once

#include <atomic>
#include <vector>

#include "dshow/Vmr9.h"

namespace kinetra {

class TVmrImageSurface final : public IVMRSurface9 {
 public:
  // A new surface with one reference; null for a size of 0 or beyond 16384.
  static IVMRSurface9* Create(DWORD width, DWORD height);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++FRefs; }
  ULONG Release() override;
  HRESULT GetDesc(VMR9SurfaceDesc* desc) override;
  // E_INVALIDARG for a rectangle outside the surface.
  HRESULT LockRect(VMR9LockedRect* locked, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect() override;

 private:
  TVmrImageSurface(DWORD width, DWORD height);

  std::atomic<ULONG> FRefs{1};
  std::atomic<bool> FLocked{false};
  const DWORD FWidth;
  const DWORD FHeight;
  std::vector<uint32_t> FPixels;
};

}  // namespace kinetra
