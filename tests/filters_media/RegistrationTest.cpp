// First use of the system filters by several processes at once on one fresh registry:
// each sees the whole registration, and a registration that cannot be written is an
// error with its cause.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace media_test {
namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int output = -1;  // read end of its stdout
};

// Starts the registration child on `registry`, with the system filter module under test
// registered on first need (or not, with `filters` empty).
Child Start(const std::string& registry, std::vector<std::string> args = {},
            const std::string& filters = KINETRA_FILTERS_PATH) {
  Child c;
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> env{"KINETRA_REGISTRY=" + registry, "KINETRA_FILTERS=" + filters, "KINETRA_AUDIO=null"};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KINETRA_", 8) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string path = KINETRA_REGISTRATION_CHILD;
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&c.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  c.output = out[0];
  return c;
}

// Waits for the child; its output, and its exit status through status.
std::string Finish(Child& c, int& status) {
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(c.output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(c.output);
  int raw = 0;
  EXPECT_EQ(::waitpid(c.pid, &raw, 0), c.pid);
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

std::string FreshRegistry() {
  std::string dir = (fs::temp_directory_path() / "kinetra-registration-XXXXXX").string();
  EXPECT_NE(::mkdtemp(dir.data()), nullptr);
  return dir;
}

TEST(Registration, ProcessesStartedTogetherEachSeeTheWholeRegistration) {
  // The count one process alone finds on its fresh registry.
  const std::string alone = FreshRegistry();
  Child first = Start(alone);
  int status = -1;
  const std::string expected = Finish(first, status);
  ASSERT_EQ(status, 0) << expected;
  ASSERT_EQ(expected.rfind("filters ", 0), 0u) << expected;
  EXPECT_GT(std::atoi(expected.c_str() + 8), 5);

  const std::string shared = FreshRegistry();
  constexpr int kProcesses = 6;
  std::vector<Child> children;
  for (int i = 0; i < kProcesses; ++i) children.push_back(Start(shared));
  for (Child& c : children) {
    const std::string text = Finish(c, status);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(text, expected);
  }
  fs::remove_all(alone);
  fs::remove_all(shared);
}

TEST(Registration, AReadOnlyRegistryIsAnErrorWithItsCause) {
  const std::string registry = FreshRegistry();
  Child touch = Start(registry, {"touch"});
  int status = -1;
  Finish(touch, status);
  ASSERT_EQ(status, 0);
  const fs::path file = fs::path(registry) / "registry.txt";
  ASSERT_TRUE(fs::exists(file));
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto before = fs::file_size(file);
  Child child = Start(registry);
  const std::string text = Finish(child, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(text, "failed 0x80070005\n");  // access denied, not a generic failure
  EXPECT_EQ(fs::file_size(file), before);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
  fs::remove_all(registry);
}

// Processes registering one filter module at the same time take turns: none of their
// registrations fails.
TEST(Registration, ConcurrentRegistrationsOfAModuleTakeTurns) {
  const std::string registry = FreshRegistry();
  std::vector<Child> children;
  for (int i = 0; i < 2; ++i) children.push_back(Start(registry, {"register", KINETRA_EXAMPLE_FILTERS_PATH, "6"}, ""));
  for (Child& c : children) {
    int status = -1;
    const std::string text = Finish(c, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "failures 0\n");
  }
  fs::remove_all(registry);
}

}  // namespace
}  // namespace media_test
