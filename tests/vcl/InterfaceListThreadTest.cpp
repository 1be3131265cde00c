#include <gtest/gtest.h>

#include <atomic>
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
        if (i % 2) list.Delete(0);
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

}  // namespace
