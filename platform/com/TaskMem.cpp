// The task allocator: malloc with a process-wide count of live blocks and failure
// injection for out-of-memory tests.
//
// The count and the injection state are atomics; the injection's countdown is taken
// under a mutex only while an injection is armed, so the normal path takes no lock.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "com/Com.h"

namespace {

std::atomic<size_t> g_liveBlocks{0};

// Failure injection: `skip` more allocations succeed, then the next fails; `sticky`
// keeps failing every later one until cleared.
std::atomic<bool> g_failArmed{false};
std::mutex g_failMutex;
size_t g_failSkip = 0;
bool g_failSticky = false;

// True when the allocation about to happen must fail.
bool InjectFailure() {
  if (!g_failArmed.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(g_failMutex);
  if (!g_failArmed.load(std::memory_order_relaxed)) return false;
  if (g_failSkip > 0) {
    --g_failSkip;
    return false;
  }
  if (!g_failSticky) g_failArmed.store(false, std::memory_order_release);
  return true;
}

}  // namespace

void* CoTaskMemAlloc(SIZE_T size) {
  if (InjectFailure()) return nullptr;
  // A zero-sized request still yields a distinct block that must be freed.
  void* p = std::malloc(size ? size : 1);
  if (p) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void* CoTaskMemRealloc(void* block, SIZE_T size) {
  if (!block) return CoTaskMemAlloc(size);
  if (size == 0) {
    CoTaskMemFree(block);
    return nullptr;
  }
  if (InjectFailure()) return nullptr;
  // On failure realloc leaves the block allocated and unchanged, as callers expect.
  return std::realloc(block, size);
}

void CoTaskMemFree(void* block) {
  if (!block) return;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

size_t CoTaskMemLiveBlocks() { return g_liveBlocks.load(std::memory_order_relaxed); }

void CoTaskMemFailAfter(size_t skip, bool sticky) {
  std::lock_guard lock(g_failMutex);
  g_failSkip = skip;
  g_failSticky = sticky;
  g_failArmed.store(true, std::memory_order_release);
}

void CoTaskMemFailClear() {
  std::lock_guard lock(g_failMutex);
  g_failArmed.store(false, std::memory_order_release);
  g_failSkip = 0;
  g_failSticky = false;
}
