/*
 * Checks TInterfaceList under several threads with stack objects that count their references. One
 * test lets four threads add, delete and read at once and compares the final counts; the other
 * makes an item's last Release wait for a second thread that calls the list, which works only if
 * Remove has let go of the lock by then.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "vcl/Lists.h"

namespace {

class Counted final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  std::atomic<ULONG> refs{0};
};

TEST(InterfaceListThreads, ConcurrentEditsKeepCountsRight) {
  Counted item;
  TInterfaceList list;
  constexpr int kThreads = 4, kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        list.Add(&item);
        // Each delete follows an add by the same thread, so the list cannot be empty here. Half
        // the adds are undone, leaving 4 * 2000 / 2 = 4000 items.
        if (i % 2) list.Delete(0);
        // Holds the lock across both calls, or another thread could delete the last item between
        // GetCount and Get.
        list.Lock();
        if (list.GetCount() > 0) (void)list.Get(list.GetCount() - 1);
        list.Unlock();
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(list.GetCount(), kThreads * kPerThread / 2);
  EXPECT_EQ(item.refs, static_cast<ULONG>(kThreads * kPerThread / 2));
  list.Clear();
  EXPECT_EQ(item.refs, 0u);
}

// An item whose last Release waits until another thread has used the list, as an object
// that stops its worker thread on destruction does.
class WaitsForListUser final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override {
    const ULONG left = --refs;
    if (left == 0) {
      std::unique_lock lock(m);
      releasing = true;
      cv.notify_all();
      // The wait gives up the mutex so the user thread can set the flag; after 20 seconds it
      // returns false and the test fails instead of hanging.
      userDone = cv.wait_for(lock, std::chrono::seconds(20), [&] { return used; });
    }
    return left;
  }
  std::atomic<ULONG> refs{0};
  std::mutex m;
  std::condition_variable cv;
  bool releasing = false, used = false, userDone = false;
};

TEST(InterfaceListThreads, RemoveReleasesTheItemAfterDroppingTheLock) {
  WaitsForListUser item;
  TInterfaceList list;
  list.Add(&item);
  std::thread user([&] {
    {
      std::unique_lock lock(item.m);
      item.cv.wait(lock, [&] { return item.releasing; });
    }
    (void)list.GetCount();  // blocks while the remover holds the list's lock
    std::lock_guard lock(item.m);
    item.used = true;
    item.cv.notify_all();
  });
  EXPECT_EQ(list.Remove(&item), 0);
  EXPECT_TRUE(item.userDone) << "the item was released with the list locked";
  user.join();
  EXPECT_EQ(list.GetCount(), 0);
}

}  // namespace
