// The sandbox's command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace pvx::sandbox {

inline constexpr const char* kSandboxVersion = "1.0.0";
inline constexpr const char* kDefaultAPIKey = "sandbox-key";

struct Options {
  std::string host = "127.0.0.1";
  std::uint16_t port = 3001;
  std::string apiKey = kDefaultAPIKey;
  std::filesystem::path stateFile;  // empty: memory only
  std::filesystem::path pluginDir;  // empty: a temporary directory
  std::filesystem::path portFile;   // empty: none
  std::int64_t agents = 0;          // grow the fleet to this many
  bool empty = false;               // no sample data
  bool agentDetails = false;        // agents in the list answer carry labels and metadata
  bool noCompression = false;       // plain answers even to clients that accept gzip
  std::int64_t auditEntries = 0;    // grow the audit log to this many
  std::optional<std::int64_t> tamper;
  std::optional<std::int64_t> rewrite;
  int messageIntervalSeconds = 5;
  std::int64_t maxBodyBytes = 1 << 20;
  int requestTimeoutSeconds = 15;
  int threads = 0;
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Parses the arguments after the program name. Errors name the option: "--agents: expected a
// number, got \"many\"".
util::Result<Options> parseOptions(const std::vector<std::string>& args);

std::string usageText();

}  // namespace pvx::sandbox
