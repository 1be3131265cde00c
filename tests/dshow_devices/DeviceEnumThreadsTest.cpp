// The system device enumerator used from several threads at once, starting with the
// first enumeration of the process (which seeds the standard categories).
#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "../dshow_core/PrivateRegistry.h"
#include "com/Com.h"
#include "dshow/Strmif.h"
#include "dshow/Uuids.h"

namespace {

const auto* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new kinetra::test::PrivateRegistry);

// No thread creates this category explicitly; registering filters in it is enough for it to be
// enumerated.
constexpr CLSID kShared = MakeGuid("{6D3A0200-0000-4000-8000-0000000DE71C}");
constexpr CLSID kFilter = MakeGuid("{6D3A0201-0000-4000-8000-0000000DE71C}");

// Records no test failure itself: a category that is empty or can't be enumerated gives an empty
// list, and entries without a readable name are left out.
std::vector<std::u16string> Names(ICreateDevEnum* devEnum, REFCLSID category) {
  std::vector<std::u16string> names;
  ComPtr<IEnumMoniker> e;
  if (devEnum->CreateClassEnumerator(category, &e, 0) != S_OK) return names;
  ComPtr<IMoniker> m;
  while (e->Next(1, &m, nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    if (FAILED(m->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag)))) continue;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.bstrVal) names.emplace_back(v.bstrVal);
    VariantClear(&v);
  }
  return names;
}

TEST(DeviceEnumThreads, ConcurrentFirstUseRegistrationAndEnumeration) {
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<int> categoryCounts(kThreads, 0);
  // Each thread writes only its own element. The type is int because vector<bool> packs neighbours
  // into shared words, which would make these writes a data race.
  std::vector<int> sawOwn(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ComPtr<ICreateDevEnum> devEnum;
      ComPtr<IFilterMapper2> mapper;
      if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devEnum))) ||
          FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&mapper)))) {
        // A thread that gives up must still be counted, or the others would wait at the latch
        // forever. Its zero results fail the checks after the join.
        start.count_down();
        return;
      }
      // Releases all threads together, so their first enumerations overlap.
      start.arrive_and_wait();
      categoryCounts[i] = static_cast<int>(Names(devEnum.Get(), CLSID_ActiveMovieCategories).size());
      // Thread 0 registers "filter A" as instance "0" and thread 7 "filter H" as "7": one CLSID,
      // eight distinct entries.
      const std::u16string name = u"filter " + std::u16string(1, static_cast<char16_t>(u'A' + i));
      const std::u16string instance(1, static_cast<char16_t>(u'0' + i));
      REGFILTER2 data{};
      data.dwVersion = 2;
      data.dwMerit = MERIT_NORMAL;
      if (FAILED(mapper->RegisterFilter(kFilter, name.c_str(), nullptr, &kShared, instance.c_str(), &data))) return;
      const std::vector<std::u16string> names = Names(devEnum.Get(), kShared);
      sawOwn[i] = std::find(names.begin(), names.end(), name) != names.end();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // Seven standard categories are the minimum; even the earliest caller must not see a partly
    // seeded list.
    EXPECT_GE(categoryCounts[i], 7) << i;
    EXPECT_TRUE(sawOwn[i]) << i;
  }
  ComPtr<ICreateDevEnum> devEnum;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&devEnum)), S_OK);
  std::vector<std::u16string> expected;
  for (int i = 0; i < kThreads; ++i)
    expected.push_back(u"filter " + std::u16string(1, static_cast<char16_t>(u'A' + i)));
  // Enumeration sorts by name, so the result is the same whichever thread registered first, and a
  // lost or doubled entry shows.
  EXPECT_EQ(Names(devEnum.Get(), kShared), expected);
}

}  // namespace
