// The kernel half of the window layer's library pair stands on the C++ library and POSIX
// alone: a program linking only it (this one) has no Qt library in its address space.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "win32/Synch.h"

namespace {

TEST(KernelHalf, LoadsNoQt) {
  HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);  // uses the library for real
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
  std::ifstream maps("/proc/self/maps");
  ASSERT_TRUE(maps);
  bool kernelHalf = false;
  for (std::string line; std::getline(maps, line);) {
    EXPECT_EQ(line.find("libQt6"), std::string::npos) << line;
    kernelHalf = kernelHalf || line.find("libkinetra_win32.so") != std::string::npos;
  }
  EXPECT_TRUE(kernelHalf);
}

}  // namespace
