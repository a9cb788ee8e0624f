// Running short-lived programs: input, both outputs, exit status, limits.
#include "util/subprocess.hpp"

#include <gtest/gtest.h>

namespace pvx::util {
namespace {

const std::vector<std::string> kEnvironment{"PATH=/usr/bin:/bin"};

TEST(RunProgram, InputLargerThanAPipeIsWrittenWhileTheOutputsAreRead) {
  const std::string input(1 << 20, 'x');
  auto counted = runProgram("/usr/bin/wc", {"-c"}, kEnvironment, input);
  ASSERT_TRUE(counted) << counted.error().text();
  EXPECT_EQ(counted->exitStatus, 0);
  EXPECT_EQ(counted->out, "1048576\n");
  // A program that never reads its input: no SIGPIPE ends the caller, the result stands.
  auto ignored = runProgram("/bin/sh", {"-c", "echo done"}, kEnvironment, input);
  ASSERT_TRUE(ignored) << ignored.error().text();
  EXPECT_EQ(ignored->out, "done\n");
}

TEST(RunProgram, StatusAndBothStreamsAreTheResult) {
  auto r = runProgram("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, kEnvironment, "");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exitStatus, 3);
  EXPECT_EQ(r->out, "out\n");
  EXPECT_EQ(r->err, "err\n");
  // The environment is exactly the one given.
  auto env = runProgram("/usr/bin/env", {}, {"ONLY=this"}, "");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->out, "ONLY=this\n");
  auto missing = runProgram("/nonexistent/program", {}, kEnvironment, "");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "run /nonexistent/program: No such file or directory");
}

TEST(RunProgram, OutputLimitHoldsAtItsEdge) {
  const ProgramLimits limits{.timeout = std::chrono::seconds(10), .outputLimit = 8};
  auto eight = runProgram("/usr/bin/printf", {"12345678"}, kEnvironment, "", limits);
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->out, "12345678");
  auto nine = runProgram("/usr/bin/printf", {"123456789"}, kEnvironment, "", limits);
  ASSERT_FALSE(nine);
  EXPECT_EQ(nine.error().text(), "wrote more than 8 bytes to standard output");
}

TEST(FindInPath, SearchesEachEntryInOrder) {
  auto sh = findInPath("sh", "/nonexistent:/usr/bin:/bin");
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->string(), "/usr/bin/sh");
  for (const char* name : {"no-such-program-here", "../bin/sh", ""}) {
    auto missing = findInPath(name, "/usr/bin:/bin");
    ASSERT_FALSE(missing) << name;
    EXPECT_TRUE(isNotExist(missing.error())) << name;
  }
  // A directory of that name is no program.
  EXPECT_FALSE(findInPath("bin", "/usr:/"));
}

}  // namespace
}  // namespace pvx::util
