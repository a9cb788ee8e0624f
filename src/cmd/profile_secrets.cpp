/*
 * Moves connection profile secrets between a profile and a credential helper, and reads them back.
 * keepProfileSecrets stores each non-empty secret under an entry named by profileSecretEntry and
 * records which ones were kept, and fetchProfileSecrets fills the profile's fields back in from
 * its helper. keptEntries and eraseHelperEntries let a caller erase an old helper's entries only
 * after the new state is saved. Storing, fetching and erasing all build names through
 * profileSecretEntry, so the names they use agree.
 */
#include "cmd/profile_secrets.hpp"

#include <algorithm>

#include "auth/credential_helper.hpp"
#include "cmd/dashboard.hpp"

namespace pvx::cmd {

namespace {

// Linear search over KeptSecrets by exact name.
bool isKept(const connections::ConnectionProfile& p, std::string_view secret) {
  return std::find(p.KeptSecrets.begin(), p.KeptSecrets.end(), secret) != p.KeptSecrets.end();
}

}  // namespace

std::string profileSecretEntry(std::string_view profile, std::string_view secret) {
  return "pvxctl connection " + std::string(profile) + ": " + std::string(secret);
}

util::Result<std::string> profileSecretsHelper(const Factory& f) {
  auto contexts = loadContextsFile(f);
  if (!contexts) return contexts.error();
  return contexts->CredentialHelper;
}

// Any name other than password or sshKey maps to SecretKey, so an unrecognised name reads or
// writes the secret key field.
std::string& profileSecret(connections::ConnectionProfile& p, std::string_view secret) {
  if (secret == "password") return p.Password;
  if (secret == "sshKey") return p.SSHKey;
  return p.SecretKey;
}

std::vector<HelperEntry> keptEntries(const connections::ConnectionProfile& p) {
  std::vector<HelperEntry> out;
  for (const auto& secret : p.KeptSecrets) {
    out.emplace_back(p.SecretsKeptBy, profileSecretEntry(p.Name, secret));
  }
  return out;
}

util::Error keepProfileSecrets(const Factory& f, const std::string& helper,
                               connections::ConnectionProfile& p,
                               std::vector<HelperEntry>* leftBehind) {
  // Works on a copy so that p is untouched until every store succeeds; on any early return p keeps
  // its old value.
  connections::ConnectionProfile moved = p;
  if (p.SecretsKeptBy != helper) {
    // Kept by another helper: taken from there, then kept by this one.
    if (auto err = fetchProfileSecrets(f, moved)) return err;
    // After the fetch the values sit in the copy's fields, so the old list is cleared and rebuilt
    // below as each secret is stored in the new helper.
    moved.KeptSecrets.clear();
  }
  const auth::CredentialHelper h = credentialHelper(f, helper);
  std::vector<std::string> stored;
  // Errors from erase are ignored: the store error is the one returned.
  auto undo = [&] {
    for (const auto& secret : stored) (void)h.erase(profileSecretEntry(p.Name, secret));
  };
  for (std::string_view secret : kProfileSecrets) {
    std::string& value = profileSecret(moved, secret);
    // Empty values are not stored. A secret already kept by this same helper, whose field is
    // empty, stays in KeptSecrets without being stored again.
    if (value.empty()) continue;
    const std::string entry = profileSecretEntry(p.Name, secret);
    if (auto err = h.store(entry, value)) {
      undo();
      return util::wrap("cannot keep the " + std::string(secret) + " of connection profile '" +
                            p.Name + "' in " + h.program(),
                        err);
    }
    stored.emplace_back(secret);
    value.clear();
    if (!isKept(moved, secret)) moved.KeptSecrets.emplace_back(secret);
  }
  // When nothing is kept, with no non-empty secret and none kept before, it succeeds and leaves p
  // unchanged.
  if (moved.KeptSecrets.empty()) return {};
  // Old entries are reported only when a different, non-empty helper kept them, and erasing them
  // is left to the caller.
  if (leftBehind && !p.SecretsKeptBy.empty() && p.SecretsKeptBy != helper) {
    for (auto& entry : keptEntries(p)) leftBehind->push_back(std::move(entry));
  }
  moved.SecretsKeptBy = helper;
  // In member order, whatever order they were kept in.
  std::vector<std::string> ordered;
  for (std::string_view secret : kProfileSecrets) {
    if (isKept(moved, secret)) ordered.emplace_back(secret);
  }
  moved.KeptSecrets = std::move(ordered);
  p = std::move(moved);
  return {};
}

util::Error fetchProfileSecrets(const Factory& f, connections::ConnectionProfile& p) {
  // A profile with nothing kept needs no helper call.
  if (p.KeptSecrets.empty()) return {};
  const auth::CredentialHelper h = credentialHelper(f, p.SecretsKeptBy);
  for (const auto& secret : p.KeptSecrets) {
    auto value = h.get(profileSecretEntry(p.Name, secret));
    if (!value) return value.error();
    // An empty value is treated as an entry the helper no longer has, and the error says how to
    // set it again.
    if (value->empty()) {
      return util::Error::New("the " + secret + " of connection profile '" + p.Name +
                              "' is not in " + h.program() + " any more; set it again with " +
                              "'pvxctl connections update " + p.Name + "'");
    }
    profileSecret(p, secret) = *value;
  }
  return {};
}

util::Error eraseHelperEntries(const Factory& f, const std::vector<HelperEntry>& entries) {
  for (const auto& [helper, entry] : entries) {
    // Stops at the first failure: entries before it are already erased, and those after it are not
    // tried.
    if (auto err = credentialHelper(f, helper).erase(entry)) return err;
  }
  return {};
}

}  // namespace pvx::cmd
