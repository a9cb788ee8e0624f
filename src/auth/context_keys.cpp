/*
 * Keeps each context's API key in the credential helper under a name of its own, built by
 * helperEntryName. An older entry named by the bare server URL is still read as a fallback. When
 * that entry is migrated, or its reader's key is erased, adoptOldEntry copies it to the other
 * contexts of that server that lack a key and then erases it.
 */
#include "auth/context_keys.hpp"

#include "util/text.hpp"

namespace pvx::auth {

using util::Error;

std::string helperEntryName(const KeyHolder& holder) {
  const std::string who = "(pvxctl context " + holder.context + ")";
  // Example: context prod with no server gives "(pvxctl context prod)".
  if (holder.serverURL.empty()) return who;
  return util::maskURLPassword(holder.serverURL) + " " + who;
}

ContextKeys::ContextKeys(CredentialHelper helper, std::vector<KeyHolder> holders)
    : helper_(std::move(helper)), holders_(std::move(holders)) {}

util::Result<std::string> ContextKeys::get(const KeyHolder& holder, Migrate migrate) const {
  auto own = helper_.get(helperEntryName(holder));
  // An error, a key that was found, or no server to fall back on ends the lookup here.
  if (!own || !own->empty() || holder.serverURL.empty()) return own;
  auto old = helper_.get(holder.serverURL);
  if (!old || old->empty() || migrate == Migrate::no) return old;
  if (auto err = helper_.store(helperEntryName(holder), *old)) return err;
  if (auto err = adoptOldEntry(holder.serverURL, *old, holder.context)) return err;
  return old;
}

Error ContextKeys::store(const KeyHolder& holder, const std::string& key) const {
  return helper_.store(helperEntryName(holder), key);
}

Error ContextKeys::erase(const KeyHolder& holder) const {
  if (auto err = helper_.erase(helperEntryName(holder))) return err;
  if (holder.serverURL.empty()) return {};
  auto old = helper_.get(holder.serverURL);
  if (!old) return old.error();
  if (old->empty()) return {};
  return adoptOldEntry(holder.serverURL, *old, holder.context);
}

Error ContextKeys::adoptOldEntry(const std::string& serverURL, const std::string& key,
                                 std::string_view except) const {
  for (const KeyHolder& other : holders_) {
    if (other.context == except || other.serverURL != serverURL) continue;
    auto own = helper_.get(helperEntryName(other));
    if (!own) return own.error();
    // Contexts with a key of their own keep it. The shared entry is erased only after every other
    // holder has been handled.
    if (!own->empty()) continue;
    if (auto err = helper_.store(helperEntryName(other), key)) return err;
  }
  return helper_.erase(serverURL);
}

}  // namespace pvx::auth
