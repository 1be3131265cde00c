/*
 * Creates 200 buffers with eight references each, lets eight threads check and release every
 * buffer at once, and counts the releases that return zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "Kinetra/DSUtil/MediaBuffer.h"

namespace {

// Buffers filled on one thread and released from several: exactly one release destroys
// each buffer, after every thread has read what was written.
TEST(TMediaBuffer, ReleasedFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kBuffers = 200;
  constexpr DWORD kSize = 333;
  std::vector<IMediaBuffer*> buffers(kBuffers);
  for (int i = 0; i < kBuffers; ++i) {
    ASSERT_EQ(TMediaBuffer::CreateBuffer(kSize, IID_IMediaBuffer, reinterpret_cast<void**>(&buffers[i])), S_OK);
    BYTE* bytes = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffers[i]->GetBufferAndLength(&bytes, &length), S_OK);
    std::memset(bytes, i & 0xFF, kSize);
    ASSERT_EQ(buffers[i]->SetLength(kSize), S_OK);
    // Creation gave one reference, so seven more make one per thread. All are taken before a
    // thread starts, so no count can reach zero early.
    for (int t = 1; t < kThreads; ++t) buffers[i]->AddRef();
  }
  std::atomic<int> destroyed{0}, wrongContent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kBuffers; ++i) {
        BYTE* bytes = nullptr;
        DWORD length = 0;
        // The content is read before this thread's Release, since afterwards another thread's
        // release may destroy the buffer.
        if (buffers[i]->GetBufferAndLength(&bytes, &length) != S_OK || length != kSize || bytes[kSize - 1] != (i & 0xFF))
          ++wrongContent;
        if (buffers[i]->Release() == 0) ++destroyed;
      }
    });
  // Joining comes before the counters are read and before the captured locals go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrongContent.load(), 0);
  EXPECT_EQ(destroyed.load(), kBuffers);
}

}  // namespace
