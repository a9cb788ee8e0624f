// Running a short-lived program with input on its standard input and its answers captured.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/error.hpp"

namespace pvx::util {

// The path of the program that a name without a slash names in PATH (a colon-separated list;
// an empty entry is the current directory, as for a shell), or an ENOENT error.
Result<std::filesystem::path> findInPath(std::string_view name, std::string_view path);

struct ProgramLimits {
  // How long the program may run before it is killed.
  std::chrono::milliseconds timeout{30'000};
  // How much it may write to each of standard output and standard error.
  size_t outputLimit = 64 * 1024;
  // The clock of the time limit.
  std::shared_ptr<const Clock> clock = systemClock();
};

struct ProgramResult {
  int exitStatus = 0;  // the exit code, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// Runs program (a path) with args (argv[1]...) and environment ("NAME=value" each), writes input
// to its standard input and closes it, and collects both output streams. It fails when the
// program cannot be started, runs past the time limit or writes more than the output limit
// (it is killed then); a program that ends with a non-zero status is a result, not an error.
Result<ProgramResult> runProgram(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment,
                                 std::string_view input, const ProgramLimits& limits = {});

}  // namespace pvx::util
