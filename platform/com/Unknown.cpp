/*
 * Tells whether two interface pointers belong to one object by comparing their IUnknown pointers.
 */
#include "com/Unknown.h"

bool IsSameObject(IUnknown* a, IUnknown* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  ComPtr<IUnknown> ua, ub;
  if (FAILED(a->QueryInterface(IID_IUnknown, ua.AsOut())) || FAILED(b->QueryInterface(IID_IUnknown, ub.AsOut())))
    return false;
  return ua == ub;
}
