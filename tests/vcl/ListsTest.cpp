/*
 * Walks TList and TInterfaceList through their editing calls and tracks the contents step by step,
 * so a changed line shifts what the later checks expect. The interface list is checked through the
 * reference counts of its items, which must rise and fall with each slot that holds them.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "vcl/Lists.h"

namespace {

TEST(List, EditingAndIndexErrors) {
  int a = 1, b = 2, c = 3;
  TList l;
  EXPECT_EQ(l.Add(&a), 0);
  EXPECT_EQ(l.Add(&c), 1);
  l.Insert(1, &b);
  // An index equal to the count is accepted and appends; anything beyond it throws, as the insert
  // at 5 below does.
  l.Insert(3, nullptr);  // at the end
  EXPECT_EQ(l.GetCount(), 4);
  EXPECT_EQ(l.IndexOf(&b), 1);
  EXPECT_EQ(l.IndexOf(&l), -1);
  l.Pack();
  EXPECT_EQ(l.GetCount(), 3);
  EXPECT_EQ(l.Remove(&a), 0);
  EXPECT_EQ(l.Remove(&a), -1);
  EXPECT_EQ(l.First(), &b);
  EXPECT_EQ(l.Last(), &c);
  l.Exchange(0, 1);
  EXPECT_EQ(l.Get(0), &c);
  l.Add(&a);
  l.Move(2, 0);
  EXPECT_EQ(l.Get(0), &a);
  EXPECT_EQ(l.Extract(&c), &c);
  l.SetCount(4);
  EXPECT_EQ(l.Get(3), nullptr);
  l.Put(3, &c);
  l.Pack();
  // Before this the list is a, b, c; swapping the ends gives c, b, a, so the sort has work to do.
  l.Exchange(0, 2);
  l.Sort([](void* x, void* y) { return *static_cast<int*>(x) - *static_cast<int*>(y); });
  ASSERT_EQ(l.GetCount(), 3);
  EXPECT_EQ(l.Get(0), &a);
  EXPECT_EQ(l.Get(1), &b);
  EXPECT_EQ(l.Get(2), &c);
  for (int bad : {-1, 3}) {
    try {
      l.Get(bad);
      FAIL();
    } catch (const EListError& e) {
      EXPECT_EQ(e.Message, Format("List index out of bounds (%d)", bad));
    }
  }
  EXPECT_THROW(l.Delete(3), EListError);
  EXPECT_THROW(l.Insert(5, &a), EListError);
  EXPECT_THROW(l.Put(-1, &a), EListError);
  EXPECT_THROW(l.Exchange(0, 9), EListError);
  EXPECT_THROW(l.SetCount(-1), EListError);
  l.Clear();
  EXPECT_THROW(l.First(), EListError);
}

// Counts its references; deletes nothing (lives on the stack).
class Counted final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  std::atomic<ULONG> refs{0};
};

TEST(InterfaceList, HoldsOneReferencePerItem) {
  Counted x, y;
  {
    TInterfaceList l;
    l.Add(&x);
    l.Add(&y);
    l.Add(&x);
    EXPECT_EQ(x.refs, 2u);
    EXPECT_EQ(l.IndexOf(&y), 1);
    EXPECT_EQ(l.Remove(&x), 0);
    EXPECT_EQ(x.refs, 1u);
    // Replaces y in slot 0, which must release y and take a second reference on x.
    l.Put(0, &x);
    EXPECT_EQ(y.refs, 0u);
    EXPECT_EQ(x.refs, 2u);
    {
      ComPtr<IUnknown> got = l.Get(1);
      EXPECT_EQ(x.refs, 3u);
    }
    l.Insert(0, nullptr);
    EXPECT_EQ(l.GetCount(), 3);
    EXPECT_EQ(l.First(), nullptr);
    EXPECT_THROW(l.Get(3), EListError);
    EXPECT_THROW(l.Delete(-1), EListError);
    // Cuts the list from null, x, x to the null alone, releasing x twice.
    l.SetCount(1);
    EXPECT_EQ(x.refs, 0u);
    l.Add(&y);
    // Exchange and First run on the thread that already holds the lock.
    l.Lock();
    l.Exchange(0, 1);
    EXPECT_EQ(l.First().Get(), &y);
    l.Unlock();
  }
  EXPECT_EQ(y.refs, 0u);
}

}  // namespace
