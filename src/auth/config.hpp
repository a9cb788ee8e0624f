// The credentials file (~/.pvxctl/config.json): dashboard address, API key and JWT token.
#pragma once

#include <filesystem>
#include <string>

#include "util/error.hpp"

namespace pvx::auth {

struct Config {
  std::string ServerURL;
  std::string APIKey;
  std::string JWTToken;
  bool operator==(const Config&) const = default;
};

// The address `config init` and `login` use when none is given.
inline constexpr const char* kDefaultServerURL = "http://localhost:3001";

// The credentials file's name inside its directory.
inline constexpr const char* kConfigFileName = "config.json";

// <dir>/config.json; creates dir (mode 0700) on the way.
util::Result<std::filesystem::path> getConfigPath(const std::filesystem::path& dir);

// The record stored in file; an empty one when the file does not exist.
util::Result<Config> loadConfig(const std::filesystem::path& file);

// Replaces file with the record (atomically; a new file gets mode 0600).
util::Error saveConfig(const std::filesystem::path& file, const Config& config);

// Creates file with the record; fails with EEXIST if it already exists.
util::Error createConfig(const std::filesystem::path& file, const Config& config);

// The file form: the three keys in order, two-space indentation, no final line break.
std::string encodeConfig(const Config& config);
util::Result<Config> decodeConfig(std::string_view text);

}  // namespace pvx::auth
