// The API keys a credential helper keeps for contexts: one entry per context, so that contexts on
// one address never share or swap a key. An entry is named
//   "<address> (pvxctl context <name>)"
// with the address's password masked (helpers such as pass keep names unencrypted), so a person
// reading the helper's list sees whose key it is. Earlier releases kept one entry per address,
// named by the address alone; such an entry is still found, copied to the own entry of every
// context it served, and only then erased: it is never lost.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "auth/credential_helper.hpp"
#include "util/error.hpp"

namespace pvx::auth {

// A context whose key a helper keeps, and the address it is kept for.
struct KeyHolder {
  std::string context;
  std::string serverURL;
  bool operator==(const KeyHolder&) const = default;
};

// "<address> (pvxctl context <name>)", or "(pvxctl context <name>)" without an address.
std::string helperEntryName(const KeyHolder& holder);

// Whether a key found in an entry of an earlier release moves to the contexts' own entries.
enum class Migrate { no, yes };

class ContextKeys {
 public:
  // holders: every context whose key this helper keeps (the files hold none); an entry of an
  // earlier release goes to those at its address.
  ContextKeys(CredentialHelper helper, std::vector<KeyHolder> holders);

  const CredentialHelper& helper() const { return helper_; }

  // holder's key, "" when none is kept. Falls back to an entry of an earlier release at the
  // address; with Migrate::yes that entry moves to the own entry of every holder there.
  util::Result<std::string> get(const KeyHolder& holder, Migrate migrate) const;
  util::Error store(const KeyHolder& holder, const std::string& key) const;
  // Forgets holder's key. An entry of an earlier release at its address goes too, once every
  // other holder there has its own copy.
  util::Error erase(const KeyHolder& holder) const;

 private:
  // Copies the earlier release's key at serverURL to every holder there (but except) that has
  // none of its own, then erases that entry.
  util::Error adoptOldEntry(const std::string& serverURL, const std::string& key,
                            std::string_view except) const;

  CredentialHelper helper_;
  std::vector<KeyHolder> holders_;
};

}  // namespace pvx::auth
