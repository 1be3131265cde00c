// Filter mappers used from several threads at once: registrations built step by step lose
// nothing, and enumeration runs alongside registration.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "PrivateRegistry.h"
#include "com/Com.h"
#include "dshow/DeviceMoniker.h"
#include "dshow/FilterData.h"
#include "dshow/RegKey.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"

namespace {

// Four threads add pin types to one registered filter, each through a mapper of its own, while the
// main thread keeps enumerating filters. After the joins the stored FilterData value is read back
// and decoded, so an update lost between threads shows as a missing type. The filter and its pin
// must be registered before the threads start, because the threads only add to them.
const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new kinetra::test::PrivateRegistry);

ComPtr<IFilterMapper> Mapper1() {
  ComPtr<IFilterMapper> m;
  EXPECT_EQ(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, m.AsOut()), S_OK);
  return m;
}

TEST(FilterMapperThreads, ConcurrentPinTypesAreAllKept) {
  static constexpr CLSID kFilter = MakeGuid("{5A1E0009-0000-4000-8000-000000000001}");
  ASSERT_EQ(Mapper1()->RegisterFilter(kFilter, u"Many types", MERIT_NORMAL), S_OK);
  ASSERT_EQ(Mapper1()->RegisterPin(kFilter, u"In", FALSE, FALSE, FALSE, FALSE, GUID_NULL, nullptr), S_OK);

  constexpr int kThreads = 4, kTypes = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      ComPtr<IFilterMapper> m = Mapper1();  // one mapper object per thread
      for (int i = 0; i < kTypes; ++i) {
        // Since i stays below 8, no two threads share a code: thread 0 uses 0 to 7, thread 1 uses
        // 100 to 107.
        GUID subtype = FourccGuid(static_cast<uint32_t>(t * 100 + i));
        EXPECT_EQ(m->RegisterPinType(kFilter, u"In", MEDIATYPE_Video, subtype), S_OK);
      }
    });
  // Enumeration alongside the changes sees the filter throughout.
  ComPtr<IFilterMapper2> m2;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2, m2.AsOut()), S_OK);
  for (int round = 0; round < 5; ++round) {
    ComPtr<IEnumMoniker> e;
    // A merit floor of 0 and no type requirements let the filter match however many types it holds
    // so far.
    ASSERT_EQ(m2->EnumMatchingFilters(&e, 0, FALSE, 0, FALSE, 0, nullptr, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                      nullptr, nullptr),
              S_OK);
    ULONG count = 0;
    ComPtr<IMoniker> moniker;
    while (e->Next(1, &moniker, nullptr) == S_OK) ++count;
    EXPECT_GE(count, 1u);
  }
  // The stored value is final only once every writer has finished, so the joins come before the
  // read.
  for (auto& t : threads) t.join();

  kinetra::RegKey key;
  ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT,
                     kinetra::InstanceKeyPath(CLSID_LegacyAmFilterCategory, kinetra::GuidToWString(kFilter))),
            ERROR_SUCCESS);
  std::vector<BYTE> data;
  ASSERT_TRUE(key.ReadBinary(u"FilterData", &data));
  kinetra::FilterRegistration reg;
  ASSERT_TRUE(kinetra::DecodeFilterData(data.data(), data.size(), &reg));
  ASSERT_EQ(reg.pins.size(), 1u);
  // All 4 * 8 = 32 types must sit on the single pin.
  EXPECT_EQ(reg.pins[0].types.size(), static_cast<size_t>(kThreads * kTypes));
  EXPECT_EQ(Mapper1()->UnregisterFilter(kFilter), S_OK);
}

}  // namespace
