// Runs commands of the real tree in-process with captured streams and a temporary HOME.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pvx::testing {

struct CommandResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A fresh, empty home directory for the life of the object; $HOME points at it meanwhile.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // ~/.pvxctl/config.json
  std::filesystem::path configPath() const { return path_ / ".pvxctl" / "config.json"; }
  // Writes ~/.pvxctl/config.json as given (directory created 0700).
  void writeConfig(const std::string& content) const;
  // A logged-in credentials file for server with key.
  void login(const std::string& server, const std::string& key) const;
  std::string readConfig() const;

 private:
  std::filesystem::path path_;
  std::string savedHome_;
  bool hadHome_ = false;
};

// Runs `pvxctl args...` with input as standard input.
CommandResult runCommand(const std::vector<std::string>& args, const std::string& input = "");

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Reads a whole file ("" when it does not exist).
std::string readFileText(const std::filesystem::path& path);
// The permission bits of a path.
unsigned modeOf(const std::filesystem::path& path);

}  // namespace pvx::testing
