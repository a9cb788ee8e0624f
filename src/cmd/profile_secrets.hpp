// Connection profile secrets kept by a credential helper rather than in connections.json.
//
// With a helper set for every context (`config set credential-helper NAME`), a profile's
// password, SSH key content and secret key are stored through docker-credential-NAME, one entry
// per profile and secret, named "pvxctl connection <profile>: <secret>" so that a person reading
// the helper's list knows what each is. The profile then holds none of them, only a note of
// which helper keeps which ("secretsKeptBy", "keptSecrets"). Profiles without the note hold their
// secrets in the file, as every earlier release wrote them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/factory.hpp"
#include "connections/store.hpp"

namespace pvx::cmd {

// The secret members of a profile a helper may keep, in order.
inline constexpr std::string_view kProfileSecrets[] = {"password", "sshKey", "secretKey"};

// "pvxctl connection <profile>: <secret>"
std::string profileSecretEntry(std::string_view profile, std::string_view secret);

// The helper that keeps the secrets of new profiles: the one set for every context; "" for none.
util::Result<std::string> profileSecretsHelper(const Factory& f);

// An entry to forget once the file no longer refers to it: helper and entry name.
using HelperEntry = std::pair<std::string, std::string>;

// Moves into helper every secret p holds in the file, and those another helper keeps for it; p
// then holds the note instead. Entries that an old helper kept are added to leftBehind, for the
// caller to erase once the file is written. On failure the entries stored so far are erased
// again and p is unchanged.
util::Error keepProfileSecrets(const Factory& f, const std::string& helper,
                               connections::ConnectionProfile& p,
                               std::vector<HelperEntry>* leftBehind = nullptr);

// Fills in the secrets p's helper keeps; one that the helper no longer has fails.
util::Error fetchProfileSecrets(const Factory& f, connections::ConnectionProfile& p);

// Forgets entries (a helper that is gone, or refuses, fails with its words).
util::Error eraseHelperEntries(const Factory& f, const std::vector<HelperEntry>& entries);

// The entries p's helper keeps for it.
std::vector<HelperEntry> keptEntries(const connections::ConnectionProfile& p);

// The field of a secret member ("password" -> Password).
std::string& profileSecret(connections::ConnectionProfile& p, std::string_view secret);

}  // namespace pvx::cmd
