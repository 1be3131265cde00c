/*
 * Lends out a raw pointer into one vector of 32-bit pixels under an exclusive lock. A caller
 * creates the surface, locks a rectangle, writes through the returned pointer and pitch, and must
 * unlock before another lock can succeed.
 */
#include "VmrSurface.h"

namespace kinetra {

IVMRSurface9* TVmrImageSurface::Create(DWORD width, DWORD height) {
  if (width == 0 || height == 0 || width > 16384 || height > 16384) return nullptr;
  return new TVmrImageSurface(width, height);
}

TVmrImageSurface::TVmrImageSurface(DWORD width, DWORD height)
    : FWidth(width), FHeight(height), FPixels(static_cast<size_t>(width) * height) {}

HRESULT TVmrImageSurface::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IVMRSurface9) {
    AddRef();
    *ppv = static_cast<IVMRSurface9*>(this);
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG TVmrImageSurface::Release() {
  const ULONG left = --FRefs;
  if (left == 0) delete this;
  return left;
}

HRESULT TVmrImageSurface::GetDesc(VMR9SurfaceDesc* desc) {
  if (!desc) return E_POINTER;
  *desc = VMR9SurfaceDesc{VMR9Format_X8R8G8B8, FWidth, FHeight};
  return S_OK;
}

HRESULT TVmrImageSurface::LockRect(VMR9LockedRect* locked, const RECT* rect, DWORD) {
  if (!locked) return E_POINTER;
  const RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(FWidth), static_cast<LONG>(FHeight)};
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || r.right > static_cast<LONG>(FWidth) ||
      r.bottom > static_cast<LONG>(FHeight))
    return E_INVALIDARG;
  // Taken after the checks, so a rejected rectangle leaves the lock untouched. A second lock fails
  // at once, even for a different rectangle.
  if (FLocked.exchange(true)) return E_FAIL;
  locked->Pitch = static_cast<INT>(FWidth * 4);
  // The offset counts pixels, not bytes: at width 100, top 2 and left 5 give pixel 205, while
  // Pitch is 400.
  locked->pBits = FPixels.data() + static_cast<size_t>(r.top) * FWidth + static_cast<size_t>(r.left);
  return S_OK;
}

HRESULT TVmrImageSurface::UnlockRect() { return FLocked.exchange(false) ? S_OK : E_FAIL; }

}  // namespace kinetra
