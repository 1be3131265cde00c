// The log: thresholds from the run-time description, the sink, the default stderr lines,
// the environment variable, and several threads logging while the thresholds change.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "win32/Log.h"

namespace kinetra {
namespace {

// Drives the log through its process-wide settings and observes it at the sink, on stderr or by
// asking a category whether a level is enabled. A message passes its category's threshold first
// and then reaches the installed sink, or stderr when there is none. Because thresholds and sink
// outlive a test, tests that change them put them back. Levels count upwards in detail from error
// at 1 to trace at 5, and 0 lets nothing through.
struct Seen {
  std::string category;
  LogLevel level;
  std::string message;
};

// Collects what reaches the sink; uninstalls itself at the end of the test.
class Collector {
 public:
  Collector() {
    // The sink holds this pointer, so the collector must stay in place while installed. The
    // message arrives as a view and is copied into a string to outlast the call.
    LogSetSink([this](const std::string& category, LogLevel level, std::string_view message) {
      std::lock_guard lock(mutex_);
      seen_.push_back({category, level, std::string(message)});
    });
  }
  ~Collector() {
    // Members are destroyed after this body, so the mutex and the list still exist while the sink
    // is being removed. The empty description then returns categories to their fallbacks.
    LogSetSink(nullptr);
    LogConfigure("");
  }
  std::vector<Seen> Take() {
    // Locked because another thread may still be appending through the sink while the list is
    // moved out.
    std::lock_guard lock(mutex_);
    return std::move(seen_);
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

struct ThresholdCase {
  const char* settings;
  const char* category;
  LogLevel fallback;
  int expected;  // the highest level let through
};

TEST(Log, ThresholdsFollowTheDescription) {
  // When several entries match, the last one counts: "t.split:4,*:2" gives 2 and the reverse order
  // gives 4. A pattern must cover the whole name, so "t.s*x" misses t.split and the fallback of 2
  // stays. A level of 9 is cut to 5.
  const ThresholdCase cases[] = {
      {"", "t.plain", LogLevel::Warning, 2},
      {"", "t.quiet", LogLevel::None, 0},
      {"t.split:4,*:2", "t.split", LogLevel::Warning, 2},  // the later entry wins
      {"*:2,t.split:4", "t.split", LogLevel::Warning, 4},
      {"*:2,t.split:4", "t.other", LogLevel::None, 2},
      {"T.SPLIT:5", "t.split", LogLevel::Warning, 5},  // names compare without case
      {"t.*:3", "t.split", LogLevel::None, 3},
      {"*lit:1", "t.split", LogLevel::Warning, 1},
      {"t.s*t:4", "t.split", LogLevel::Warning, 4},
      {"t.s*x:4", "t.split", LogLevel::Warning, 2},
      {"4", "t.split", LogLevel::Warning, 4},  // a lone level is every category's
      {"t.split:debug", "t.split", LogLevel::Warning, 4},
      {"t.split:9", "t.split", LogLevel::Warning, 5},
      {"t.split:loud,:3,t.split:,t.split", "t.split", LogLevel::Warning, 2},  // malformed: ignored
      {" t.split : 1 , x:3", "t.split", LogLevel::Warning, 1},  // blanks around the parts
  };
  for (const ThresholdCase& c : cases) {
    LogConfigure(c.settings);
    const LogCategory category(c.category, c.fallback);
    // Levels are cumulative: an expected 4 means that 1 to 4 pass and 5 is refused. None is no
    // level to log at, so it is refused even at threshold 5.
    for (int level = 1; level <= 5; ++level)
      EXPECT_EQ(category.Enabled(LogLevel(level)), level <= c.expected)
          << "'" << c.settings << "' for " << c.category << " at " << level;
    EXPECT_FALSE(category.Enabled(LogLevel::None));
  }
  LogConfigure("");
}

TEST(Log, ACategoryCreatedTwiceSharesItsThreshold) {
  const LogCategory first("t.shared");
  // Configured between the two constructions, so the setting has to reach a category that exists
  // as well as one made later.
  LogConfigure("t.shared:5");
  // The name matches without case and finds the existing entry. That entry keeps its first
  // spelling, and the None given here does not lower the threshold of 5.
  const LogCategory second("T.Shared", LogLevel::None);
  EXPECT_TRUE(first.Enabled(LogLevel::Trace));
  EXPECT_TRUE(second.Enabled(LogLevel::Trace));
  EXPECT_EQ(second.Name(), "t.shared");
  LogConfigure("");
  EXPECT_FALSE(first.Enabled(LogLevel::Info));
}

TEST(Log, TheSinkGetsWhatIsLetThrough) {
  Collector collector;
  LogConfigure("t.sink:3");
  const LogCategory category("t.sink");
  LogWrite(category, LogLevel::Info, "%d%% of %s", 50, "it");
  LogWrite(category, LogLevel::Debug, "not this");
  // Long enough to expose a fixed-size format buffer: all 3001 characters, with the final "!",
  // must arrive.
  const std::string longText(3000, 'x');
  LogWrite(category, LogLevel::Error, "%s!", longText.c_str());
  // The text is not a format, so the "%s" has to come through untouched although no argument
  // follows.
  LogText(category, LogLevel::Warning, "as it stands: %s");
  const std::vector<Seen> seen = collector.Take();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].category, "t.sink");
  EXPECT_EQ(seen[0].level, LogLevel::Info);
  EXPECT_EQ(seen[0].message, "50% of it");
  EXPECT_EQ(seen[1].message, longText + "!");
  EXPECT_EQ(seen[2].message, "as it stands: %s");
}

TEST(Log, AThrowingOrLoggingSinkIsContained) {
  const LogCategory category("t.contained");
  std::atomic<int> calls{0};
  LogSetSink([&](const std::string&, LogLevel, std::string_view) {
    // Counted before the nested call and the throw. If the nested message reached the sink again,
    // the total would exceed 2; if the exception got out, the second message would never be sent.
    ++calls;
    LogText(category, LogLevel::Error, "from the sink");  // dropped, not recursive
    throw std::runtime_error("sink failure");
  });
  LogText(category, LogLevel::Error, "one");
  LogText(category, LogLevel::Error, "two");
  // The sink refers to locals of this test, so it has to go before they do.
  LogSetSink(nullptr);
  EXPECT_EQ(calls.load(), 2);
}

TEST(Log, TheDefaultWritesOneLineToStderr) {
  const LogCategory category("t.stderr");
  testing::internal::CaptureStderr();
  LogWrite(category, LogLevel::Warning, "disk %s", "full");
  LogWrite(category, LogLevel::Info, "hidden");
  // The whole captured text is compared, so a stray second line from the Info message would fail
  // as well.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kinetra: warning: t.stderr: disk full\n");
}

// Exits with a bit for each of: t.env at trace, t.off at error, t.other at warning and info.
[[noreturn]] void ExitWithThresholds() {
  const LogCategory on("t.env"), off("t.off"), other("t.other");
  // _Exit ends the process at once, without exit handlers or static destructors, so the bits reach
  // the parent unchanged.
  std::_Exit((on.Enabled(LogLevel::Trace) ? 1 : 0) | (off.Enabled(LogLevel::Error) ? 2 : 0) |
             (other.Enabled(LogLevel::Warning) ? 4 : 0) | (other.Enabled(LogLevel::Info) ? 8 : 0));
}

TEST(Log, TheEnvironmentChoosesTheThresholds) {
  // A fresh process reads the variable when its first category is made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Set before the child starts, because the child inherits the environment. The expected code is
  // 1 + 4 = 5: t.env passes trace, and t.other, which is not listed, keeps its fallback and passes
  // warning but not info.
  setenv("KINETRA_DEBUG", "t.env:5,t.off:0", 1);
  EXPECT_EXIT(ExitWithThresholds(), testing::ExitedWithCode(1 | 4), "");
  unsetenv("KINETRA_DEBUG");
}

TEST(Log, ThreadsLogWhileTheThresholdsChange) {
  Collector collector;
  constexpr int kThreads = 6;
  constexpr int kMessages = 400;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    for (int i = 0; !done.load(); ++i) {
      // Both descriptions leave t.busy at 1, so its error messages must get through whatever the
      // timing. Only t.flip swings between 5 and 0, which is why its messages are not counted.
      LogConfigure(i % 2 ? "t.busy:1,t.flip:5" : "t.busy:1,t.flip:0");
      // Sixteen names in rotation mix creating new categories with finding existing ones while the
      // writers log.
      const LogCategory made("t.made" + std::to_string(i % 16));
      LogText(made, LogLevel::Error, "made");
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      const LogCategory busy("t.busy"), flip("t.flip");
      for (int i = 0; i < kMessages; ++i) {
        LogWrite(busy, LogLevel::Error, "writer %d message %d", t, i);
        LogWrite(flip, LogLevel::Debug, "flip %d", i);
      }
    });
  for (std::thread& writer : writers) writer.join();
  // Set after the writers have been joined, so the thresholds keep changing for as long as they
  // log. The changer is joined before the list is taken.
  done = true;
  changer.join();
  int busy = 0;
  for (const Seen& s : collector.Take())
    if (s.category == "t.busy") {
      ++busy;
      EXPECT_EQ(s.message.rfind("writer ", 0), 0u) << s.message;
    }
  // 6 writers with 400 messages each make 2400.
  EXPECT_EQ(busy, kThreads * kMessages);
}

}  // namespace
}  // namespace kinetra
