// The printer fuzz target's seed corpus: one real answer per command it runs, each printed by its
// command as a person would see it. A seed that no longer decodes would start the fuzzer from
// an error path again.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "fuzz/print_commands.hpp"
#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

namespace fs = std::filesystem;
using PrintSeeds = DashboardTest;

TEST_F(PrintSeeds, EachCommandHasARealAnswerItPrints) {
  const auto& commands = fuzz::printCommands();
  std::map<size_t, std::string> seedOf;  // command index -> seed file
  for (const auto& entry : fs::directory_iterator(fs::path(PVX_TESTS_DIR) / "fuzz/corpus/print")) {
    const std::string seed = readFileText(entry.path());
    const std::string name = entry.path().filename().string();
    ASSERT_FALSE(seed.empty()) << name;
    const auto index = static_cast<unsigned char>(seed[0]);
    ASSERT_LT(index, commands.size()) << name;
    EXPECT_TRUE(seedOf.emplace(index, name).second)
        << name << " and " << seedOf[index] << " both seed command " << int(index);
    const std::string body = seed.substr(1);
    EXPECT_LE(seed.size(), 4096u) << name << " is longer than the README's -max_len";
    for (const char* path : fuzz::kPrintPaths) server.on("GET", path, 200, body);

    // Printed, not refused: a refusal or a decoding error says so on the error stream. (A
    // broken audit chain is a real answer too, told by status 1 alone.)
    const auto r = home.run(commands[index]);
    EXPECT_TRUE(r.status == 0 || r.status == 1) << name << ": " << r.status;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_NE(r.out, "") << name;
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(seedOf.count(i), 1u)
        << "no seed for command " << commands[i][0] << " " << commands[i][1];
  }
}

}  // namespace
}  // namespace pvx::testing
