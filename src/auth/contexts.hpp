// Named contexts: several dashboards, each with its own address, key and token, one of them in
// use. The credentials file (config.json) is the context "default" and keeps its format; the
// others, which context is current and each context's credential helper live beside it in
// contexts.json, which exists only once a context is made or a helper is set.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "auth/config.hpp"
#include "util/error.hpp"

namespace pvx::auth {

inline constexpr const char* kDefaultContext = "default";
inline constexpr const char* kContextsFileName = "contexts.json";
// Names are typed, completed and shown in tables: short, and no blanks or controls.
inline constexpr size_t kMaxContextNameLength = 64;

struct ContextEntry {
  std::string Name;
  // Empty for "default", whose credentials are config.json's.
  Config Credentials;
  // The helper that keeps the context's API key (the end of docker-credential-<name>), or "".
  std::string CredentialHelper;
  bool operator==(const ContextEntry&) const = default;
};

struct Contexts {
  // The context commands use when none is named; "" is "default".
  std::string Current;
  // The helper of every context that names none of its own, or "".
  std::string CredentialHelper;
  // In the order made. "default" is here only when it has a setting of its own (a helper).
  std::vector<ContextEntry> Entries;

  ContextEntry* find(std::string_view name);
  const ContextEntry* find(std::string_view name) const;
  // The current context's name ("default" when none was chosen).
  std::string current() const { return Current.empty() ? kDefaultContext : Current; }
  bool operator==(const Contexts&) const = default;
};

// Letters, digits, '.', '_' and '-', starting with a letter or digit, at most
// kMaxContextNameLength characters.
util::Error checkContextName(std::string_view name);

// The file form: {"currentContext": ..., "credentialHelper": ..., "contexts": [{"name",
// "serverURL", "apiKey", "jwtToken", "credentialHelper"}...]}, two-space indentation. The entry of
// "default" carries its name and helper only.
std::string encodeContexts(const Contexts& contexts);
util::Result<Contexts> decodeContexts(std::string_view text);

// The contexts stored in file; none when the file does not exist.
util::Result<Contexts> loadContexts(const std::filesystem::path& file);
// Replaces file with the record (atomically; a new file gets mode 0600).
util::Error saveContexts(const std::filesystem::path& file, const Contexts& contexts);

}  // namespace pvx::auth
