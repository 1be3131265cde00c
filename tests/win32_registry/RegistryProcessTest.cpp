// The registry shared between processes: what one process writes another reads, and two
// processes writing at the same time lose nothing.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "RegistryDump.h"
#include "RegistryTestUtil.h"
#include "win32/Registry.h"
#include "win32/Unicode.h"

// Passed to posix_spawn so that the helper runs with the same environment as this process.
extern char** environ;

namespace {

// Resolves the running test binary and looks for the helper beside it, so the working directory
// does not matter.
std::string HelperPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "kinetra_registry_helper").string();
}

// A helper process whose stdin is a pipe; it starts its work when the pipe is closed.
struct Helper {
  pid_t pid = -1;
  int input = -1;   // write end of the helper's stdin
  int output = -1;  // read end of the helper's stdout
};

// Starts the helper with two pipes in place of its stdin and stdout. The caller owns the returned
// descriptors and the child, and must call Finish to close and reap them.
Helper Start(const std::vector<std::string>& args) {
  Helper h;
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // The child must not keep the write end of its own stdin, or it would never see end of input
  // there.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string path = HelperPath();
  // The pointers refer to path and args, which outlive the spawn call; the list must end with a
  // null pointer.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&h.pid, path.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  h.input = in[1];
  h.output = out[0];
  return h;
}

void Release(Helper& h) {
  ::close(h.input);
  // Marks the pipe as closed so that Finish does not close the number again, which by then could
  // belong to another descriptor.
  h.input = -1;
}

// Waits for the helper to exit; returns its output, and its exit status through status.
std::string Finish(Helper& h, int& status) {
  if (h.input >= 0) Release(h);
  // Reads to the end before waiting: a helper with more output than the pipe holds would block,
  // and waitpid would never return. The end arrives because Start closed this process's copy of
  // the write end.
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(h.output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(h.output);
  int raw = 0;
  EXPECT_EQ(::waitpid(h.pid, &raw, 0), h.pid);
  // A helper killed by a signal has no exit status and reports -1, which the tests' check for 0
  // catches.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

TEST(RegistryProcesses, AnotherProcessReadsWhatThisOneWrote) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Shared\\Sub");
  ASSERT_EQ(SetValue(key, nullptr, REG_SZ, StringBytes(u"default")), ERROR_SUCCESS);
  // Five units: a, NUL, b, NUL and the NUL that ends the list.
  ASSERT_EQ(SetValue(key, u"Multi", REG_MULTI_SZ, StringBytes(std::u16string_view(u"a\0b\0\0", 5), false)), 0);
  ASSERT_EQ(SetValue(key, u"Name\nwith \"odd\" = characters", REG_BINARY, {0, 1, 0xFE}), ERROR_SUCCESS);
  ASSERT_EQ(SetValue(key, u"Q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 2}), ERROR_SUCCESS);
  RegCloseKey(key);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Shared\\Empty key"));

  const std::string here = DumpKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Shared");
  // Type 11 is REG_QWORD and the bytes appear in stored order. Finding them proves that the dump
  // holds real data; otherwise two equal error texts would pass the comparison below.
  ASSERT_NE(here.find("value Q 11 0100000000000002"), std::string::npos) << here;
  int status;
  Helper reader = Start({"dump", "Software\\Kinetra Tests\\Shared"});
  EXPECT_EQ(Finish(reader, status), here);
  EXPECT_EQ(status, 0);

  // And this process sees at once what another one wrote.
  Helper writer = Start({"write", "Software\\Kinetra Tests\\Shared\\Sub", "FromHelper", "3"});
  // The write end is still open here, so Finish closes it first, and that lets the helper begin
  // writing.
  Finish(writer, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Shared\\Sub", 0, KEY_READ, &key), 0);
  // A count of 3 writes FromHelper0 to FromHelper2, so this is the last one.
  EXPECT_EQ(QueryValue(key, u"FromHelper2").data, DwordBytes(2));
  // A value written here earlier must survive the other process's changes.
  EXPECT_EQ(QueryValue(key, u"Multi").data, StringBytes(std::u16string_view(u"a\0b\0\0", 5), false));
  RegCloseKey(key);
}

TEST(RegistryProcesses, TwoConcurrentWritersLoseNothing) {
  constexpr int kCount = 300;
  Helper a = Start({"write", "Software\\Kinetra Tests\\Concurrent", "A", std::to_string(kCount)});
  Helper b = Start({"write", "Software\\Kinetra Tests\\Concurrent", "B", std::to_string(kCount)});
  Release(a);
  Release(b);
  // This process writes at the same time too.
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Kinetra Tests\\Concurrent");
  for (int i = 0; i < kCount; ++i) {
    const std::u16string name = kinetra::Utf8ToUtf16("C" + std::to_string(i));
    ASSERT_EQ(SetValue(key, name.c_str(), REG_DWORD, DwordBytes(static_cast<DWORD>(i))), ERROR_SUCCESS);
  }
  int status;
  Finish(a, status);
  EXPECT_EQ(status, 0);
  Finish(b, status);
  EXPECT_EQ(status, 0);

  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                            nullptr, nullptr),
            ERROR_SUCCESS);
  // Three writers with 300 names each make 900 values. A writer that saved over another's change
  // from an older state would leave fewer.
  EXPECT_EQ(values, static_cast<DWORD>(3 * kCount));
  // The count alone would not show a wrong value, so every name is read back with its number.
  for (const char* prefix : {"A", "B", "C"}) {
    for (int i = 0; i < kCount; ++i) {
      const std::u16string name = kinetra::Utf8ToUtf16(prefix + std::to_string(i));
      const Queried q = QueryValue(key, name.c_str());
      ASSERT_EQ(q.result, ERROR_SUCCESS) << prefix << i;
      EXPECT_EQ(q.data, DwordBytes(static_cast<DWORD>(i)));
    }
  }
  RegCloseKey(key);
}

}  // namespace
