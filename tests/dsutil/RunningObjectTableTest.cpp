/*
 * Publishes a filter graph in the COM Running Object Table, finds it there and withdraws it again.
 * The tests register a stub that counts its references, then look at the table from outside by
 * counting its entries and by looking up a moniker rebuilt from the graph's name. Counts are
 * compared with one taken before the registration, so older entries do no harm, but one added by
 * someone else in between would.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "Kinetra/DSUtil/RunningObjectTable.h"
#include "com/Com.h"
#include "win32/Thread.h"
#include "win32/Unicode.h"

namespace {

// A graph that only answers IUnknown and IFilterGraph and counts its references.
struct StubGraph : IFilterGraph {
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid != IID_IUnknown && riid != IID_IFilterGraph) return E_NOINTERFACE;
    *ppv = static_cast<IFilterGraph*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  // Does not delete at zero, because the stubs live on the tests' stacks.
  ULONG Release() override { return --refs; }
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  // Starts at 1 for the test itself, so a return to 1 proves that the table has let go.
  std::atomic<ULONG> refs{1};
};

// Makes a new moniker instead of using the registered one. The table compares monikers by value,
// so a lookup succeeds only if the registration used this same name.
ComPtr<IMoniker> GraphMoniker(const IFilterGraph* graph) {
  ComPtr<IMoniker> moniker;
  const std::u16string name = kinetra::Utf8ToUtf16(kinetra::RotGraphName(graph));
  EXPECT_EQ(CreateItemMoniker(u"!", name.c_str(), &moniker), S_OK);
  return moniker;
}

size_t RunningCount() {
  ComPtr<IRunningObjectTable> rot;
  EXPECT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  ComPtr<IEnumMoniker> monikers;
  EXPECT_EQ(rot->EnumRunning(&monikers), S_OK);
  size_t n = 0;
  IMoniker* m = nullptr;
  while (monikers->Next(1, &m, nullptr) == S_OK) {
    // Next hands over a reference with each moniker, and the raw pointer would leak it.
    m->Release();
    ++n;
  }
  return n;
}

TEST(RunningObjectTable, NameCarriesTheFullPointerAndProcessId) {
  // No object lives at this address, so the name has to come from the pointer's value alone.
  const auto* graph = reinterpret_cast<const IFilterGraph*>(uintptr_t{0x00007F12ABCD0010});
  char pid[16];
  std::snprintf(pid, sizeof pid, "%X", static_cast<unsigned>(GetCurrentProcessId()));
  EXPECT_EQ(kinetra::RotGraphName(graph), std::string("FilterGraph 00007F12ABCD0010 pid ") + pid);
  StubGraph stub;
  EXPECT_TRUE(std::regex_match(kinetra::RotGraphName(&stub), std::regex("FilterGraph [0-9A-F]{16} pid [0-9A-F]+")));
}

TEST(RunningObjectTable, AddThenRemoveLeavesTheTableAsBefore) {
  StubGraph graph;
  const size_t before = RunningCount();
  LONG registration = 0;
  ASSERT_EQ(AddGraphToRot(&graph, &registration), S_OK);
  EXPECT_EQ(RunningCount(), before + 1);
  EXPECT_GT(graph.refs, 1u);  // the table holds the graph

  ComPtr<IRunningObjectTable> rot;
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  const ComPtr<IMoniker> moniker = GraphMoniker(&graph);
  EXPECT_EQ(rot->IsRunning(moniker.Get()), S_OK);
  ComPtr<IUnknown> found;
  ASSERT_EQ(rot->GetObject(moniker.Get(), &found), S_OK);
  EXPECT_TRUE(IsSameObject(found.Get(), &graph));
  // This reference has to go first, or the final count would be 2 and not 1.
  found = nullptr;

  EXPECT_EQ(RemoveGraphFromRot(registration), S_OK);
  EXPECT_EQ(RunningCount(), before);
  EXPECT_NE(rot->IsRunning(moniker.Get()), S_OK);
  EXPECT_EQ(graph.refs, 1u);
}

TEST(RunningObjectTable, Failures) {
  LONG registration = 0;
  EXPECT_EQ(AddGraphToRot(nullptr, &registration), E_POINTER);
  StubGraph graph;
  EXPECT_EQ(AddGraphToRot(&graph, nullptr), E_POINTER);
  EXPECT_NE(RemoveGraphFromRot(0x7654321), S_OK);
}

}  // namespace
