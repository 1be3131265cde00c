// The registry used from several threads of one process at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestUtil.h"
#include "TempRegistry.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

namespace {

::testing::Environment* const registryEnvironment = ::testing::AddGlobalTestEnvironment(new TempRegistry);

std::u16string Name(const std::string& s) { return kinetra::Utf8ToUtf16(s); }

TEST(RegistryThreads, ConcurrentWritersReadersAndDeleters) {
  constexpr int kWriters = 4;
  constexpr int kValues = 100;
  const std::u16string base = u"Software\\Kinetra Tests\\Threads";
  constexpr int kRounds = 200;
  std::atomic<bool> unexpected{false};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      const std::u16string path = base + u"\\W" + Name(std::to_string(w));
      HKEY key = nullptr;
      if (RegCreateKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
        unexpected = true;
      }
      for (int i = 0; i < kValues && key; ++i) {
        const std::u16string name = Name("v" + std::to_string(i));
        if (SetValue(key, name.c_str(), REG_DWORD, DwordBytes(static_cast<DWORD>(w * 1000 + i))) != 0) unexpected = true;
      }
      RegCloseKey(key);
    });
  }
  // Readers enumerate while the writers add values; until the writers created the common
  // parent there is nothing to enumerate.
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        HKEY key;
        const LONG opened = RegOpenKeyEx(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &key);
        if (opened == ERROR_FILE_NOT_FOUND) continue;
        if (opened != ERROR_SUCCESS) {
          unexpected = true;
          return;
        }
        WCHAR name[16];
        for (DWORD i = 0;; ++i) {
          DWORD length = 16;
          const LONG e = RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
          if (e == ERROR_NO_MORE_ITEMS) break;
          if (e != ERROR_SUCCESS) unexpected = true;
        }
        RegCloseKey(key);
      }
    });
  }
  // A deleter removes and recreates a key of its own; handles to it see it come and go.
  threads.emplace_back([&] {
    const std::u16string path = base + u"\\Volatile";
    HKEY handle = CreateKey(HKEY_CURRENT_USER, path.c_str());
    for (int round = 0; round < kRounds / 4; ++round) {
      if (RegDeleteTree(HKEY_CURRENT_USER, path.c_str()) != ERROR_SUCCESS) unexpected = true;
      const LONG r = SetValue(handle, u"x", REG_DWORD, DwordBytes(1));
      if (r != ERROR_KEY_DELETED) unexpected = true;
      RegCloseKey(CreateKey(HKEY_CURRENT_USER, path.c_str()));
      if (SetValue(handle, u"x", REG_DWORD, DwordBytes(2)) != ERROR_SUCCESS) unexpected = true;
    }
    RegCloseKey(handle);
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(unexpected);

  for (int w = 0; w < kWriters; ++w) {
    const std::u16string path = base + u"\\W" + Name(std::to_string(w));
    HKEY key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    for (int i = 0; i < kValues; ++i) {
      const std::u16string name = Name("v" + std::to_string(i));
      EXPECT_EQ(QueryValue(key, name.c_str()).data, DwordBytes(static_cast<DWORD>(w * 1000 + i)));
    }
    RegCloseKey(key);
  }
}

// Another thread's change waits for an open batch to be written, then lands after it.
TEST(RegistryThreads, ChangesOfOtherThreadsWaitForAnOpenBatch) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Batch threads");
  std::atomic<bool> started{false}, done{false};
  std::thread other;
  {
    kinetra::RegistryWriteBatch batch;
    ASSERT_EQ(SetValue(key, u"first", REG_DWORD, DwordBytes(1)), ERROR_SUCCESS);
    other = std::thread([&] {
      started = true;
      EXPECT_EQ(SetValue(key, u"first", REG_DWORD, DwordBytes(2)), ERROR_SUCCESS);
      done = true;
    });
    while (!started) std::this_thread::yield();
    // The other thread cannot finish while the batch is open: give it the chance to.
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::yield();
    EXPECT_FALSE(done);
    EXPECT_EQ(batch.Commit(), ERROR_SUCCESS);
  }
  other.join();
  EXPECT_EQ(QueryValue(key, u"first").data, DwordBytes(2));
  RegCloseKey(key);
}

}  // namespace
