// Keys kept by a credential helper: a program named docker-credential-<name> that stores secrets
// by server address in the system's keyring, a password store and the like. The protocol is the
// one those helpers already speak to container tools:
//   store  reads {"ServerURL","Username","Secret"} as JSON on standard input
//   get    reads the address on standard input, answers the same JSON on standard output
//   erase  reads the address on standard input
// and each says what went wrong on standard output with a non-zero status.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/subprocess.hpp"

namespace pvx::auth {

inline constexpr std::string_view kHelperProgramPrefix = "docker-credential-";
// Helpers refuse to store a secret without a user name; the key has none of its own.
inline constexpr const char* kHelperUsername = "pvxctl";
// How long one helper run may take: long enough for a password store to ask for the passphrase
// of its key, short enough that a helper that hangs does not hold a command for ever.
inline constexpr std::chrono::seconds kCredentialHelperTimeout{60};
// How much a helper may answer (a credential is a few hundred bytes).
inline constexpr size_t kCredentialHelperOutputLimit = 64 * 1024;

// A helper is named by the end of its program's name: letters, digits, '.', '_' and '-', not
// starting with a punctuation mark (it is looked up in PATH, never taken as a path).
util::Error checkHelperName(std::string_view name);

// The Secret of a get answer ({"ServerURL","Username","Secret"}); an answer that is not such an
// object, or has no Secret, is refused.
util::Result<std::string> decodeHelperAnswer(std::string_view text);

class CredentialHelper {
 public:
  // environment: the "NAME=value" variables the helper runs with; its PATH finds the program.
  CredentialHelper(std::string name, std::vector<std::string> environment,
                   util::ProgramLimits limits = {
                       .timeout = kCredentialHelperTimeout,
                       .outputLimit = kCredentialHelperOutputLimit,
                   });

  // "docker-credential-<name>"
  const std::string& program() const { return program_; }

  // Refuses, naming the program, when PATH has no such program.
  util::Error available() const;

  // The secret kept for serverURL; "" when the helper has none.
  util::Result<std::string> get(const std::string& serverURL) const;
  util::Error store(const std::string& serverURL, const std::string& secret) const;
  // Forgets serverURL's secret; one that was never kept is no error.
  util::Error erase(const std::string& serverURL) const;

 private:
  util::Result<util::ProgramResult> run(std::string_view action, std::string_view input) const;
  // "credential helper docker-credential-<name>: <action> <what>"
  util::Error failure(std::string_view action, const std::string& what) const;
  util::Error failure(std::string_view action, const util::ProgramResult& result) const;

  std::string program_;
  std::vector<std::string> environment_;
  util::ProgramLimits limits_;
};

}  // namespace pvx::auth
