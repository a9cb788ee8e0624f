// How a dashboard command gets its credentials and its Client.
#pragma once

#include <filesystem>
#include <string>

#include "api/client.hpp"
#include "auth/config.hpp"
#include "auth/context_keys.hpp"
#include "auth/contexts.hpp"
#include "auth/credential_helper.hpp"
#include "cmd/factory.hpp"
#include "util/files.hpp"

namespace pvx::cmd {

// <config dir>/config.json; the directory is created (0700) on the way.
util::Result<std::filesystem::path> credentialsPath(const Factory& f);

// <config dir>/contexts.json; the directory is created (0700) on the way.
util::Result<std::filesystem::path> contextsPath(const Factory& f);

// The variable that names the context when --context does not.
inline constexpr const char* kContextVariable = "PVX_CONTEXT";

// The context a command works on, as stored: --context, else PVX_CONTEXT, else the current one.
struct StoredContext {
  std::string name;
  // Its address, key and token as kept; the key is empty when a helper keeps it.
  auth::Config credentials;
  // Every context, for writing back.
  auth::Contexts contexts;
  // Why the contexts file was passed over (ContextLoad::replacing), else no error: contexts is
  // then empty and must not be written back.
  util::Error contextsUnreadable;
  // The helper that keeps its key (its own, else the one set for all), or "".
  std::string helper() const;
  bool isDefault() const { return name == auth::kDefaultContext; }
};

// The refusal of a context name that no context has.
struct UnknownContext : util::ErrorDetail {};
// Carried by the error of a credentials file (config.json) that cannot be read or parsed.
struct UnreadableCredentials : util::ErrorDetail {
  std::filesystem::path file;
};

// How a command reads the context it works on.
struct ContextLoad {
  // Nothing is created on the way (completion).
  bool peek = false;
  // --context may name a context still to be made (login).
  bool newByFlag = false;
  // The context's credentials are about to be replaced whole (login): a damaged credentials
  // file then reads as empty, and a damaged contexts file as no contexts at all when no other
  // context is named (StoredContext::contextsUnreadable says why).
  bool replacing = false;
};

// Reads the context in use; a name (flag or variable) that no context has is refused, naming
// it, unless newByFlag allows --context to name a context still to be made. Errors reading
// either file name it and the way out ("failed to load config: <cause> (<file>: 'pvxctl logout'
// removes it, ...)").
util::Result<StoredContext> loadContext(const Factory& f, ContextLoad how = {});

// Holds the contexts lock (contexts.json.lock) for as long as it lives: every command that
// rewrites config.json or contexts.json reads and writes them under it, so that two at once never
// lose each other's change.
util::Result<util::FileLock> lockContexts(const Factory& f);

// Writes the context's credentials where they belong (config.json for "default", else
// contexts.json) and, when contextsChanged, the contexts file.
util::Error saveContext(const Factory& f, const StoredContext& context, bool contextsChanged);

// Writes the contexts file alone.
util::Error saveContexts(const Factory& f, const auth::Contexts& contexts);

// The contexts file alone; a damaged one is named with the way out.
util::Result<auth::Contexts> loadContextsFile(const Factory& f);

// Completes the names of every context, "default" first (only that one on any failure).
cli::Completer contextCompleter(const Factory& f);

// The refusal of a name that no context has; by says who named it ("--context", "PVX_CONTEXT"),
// when anyone did.
util::Error unknownContext(const std::string& name, const std::string& by = "");

// The keys of context's helper (which it must have), with every context whose key that helper
// keeps as the holders of a key of an earlier release.
auth::ContextKeys contextKeys(const Factory& f, const StoredContext& context);

// The context's name and stored address, as its helper entry knows it.
inline auth::KeyHolder keyHolder(const StoredContext& context) {
  return {context.name, context.credentials.ServerURL};
}

// The credential helper named, running with the factory's environment.
auth::CredentialHelper credentialHelper(const Factory& f, const std::string& name);

// A server address must name its scheme: "server URL \"127.0.0.1:3001\" has no scheme; did you
// mean http://127.0.0.1:3001?" rather than a request to nowhere.
util::Error checkServerURL(const std::string& url);

// The variables that stand in for the stored address and key (an empty one counts as unset).
inline constexpr const char* kServerVariable = "PVX_SERVER";
inline constexpr const char* kAPIKeyVariable = "PVX_API_KEY";

// Puts PVX_SERVER and PVX_API_KEY, when set, in place of the stored address and key.
void applyEnvironment(const Factory& f, auth::Config& config);

// True when PVX_SERVER and PVX_API_KEY are both set: they say everything, and the credentials
// file is not read at all (a damaged one must not stop a command that does not need it).
bool environmentHasCredentials(const Factory& f);

// The --server and --api-key flags of the audit, trigger and auth groups.
struct CredentialOverrides {
  std::string server;
  std::string apiKey;
};

// Where the key in force comes from.
enum class KeySource { None, Flag, Environment, File, Helper };

// The credentials a dashboard command uses and where they come from.
struct Credentials {
  auth::Config config;
  // The context they belong to; "" when PVX_SERVER and PVX_API_KEY say everything and no
  // context was named.
  std::string context;
  KeySource keySource = KeySource::None;
  // The helper's program when one was asked for the key (else "").
  std::string helperProgram;
  // The file the key came from, when it did.
  std::filesystem::path keyFile;
  // Why the helper could not give the key (HelperFailure::report), else no error.
  util::Error helperError;
};

// What a helper that fails to give the key comes to: the command's error, or a note in
// Credentials::helperError (for a command that reports it, auth status).
enum class HelperFailure { refuse, report };

// The credentials in force: flag > environment > the context's file > the context's credential
// helper (asked only when nothing before it gave a key and the address is known). With peek,
// nothing is created on the way (completion).
util::Result<Credentials> resolveCredentials(const Factory& f,
                                             const CredentialOverrides* overrides = nullptr,
                                             bool peek = false,
                                             HelperFailure onHelperFailure = HelperFailure::refuse);

// The effective credentials read without creating anything on the way (no directory), for
// look-ups that must leave no trace (completion).
util::Result<auth::Config> peekCredentials(const Factory& f);

// A Client from the effective credentials; refuses when the address or the key is empty
// ("not logged in. Please run 'pvxctl login' first").
util::Result<api::Client> dashboardClient(const Factory& f);

// Puts the non-empty overrides in place of the address and key.
void applyOverrides(const CredentialOverrides& overrides, auth::Config& config);

// The effective credentials with the given flags replacing them (flag > environment > file;
// nothing saved), then a Client. Both must end up non-empty.
util::Result<api::Client> dashboardClient(const Factory& f, const CredentialOverrides& overrides);

// A Client and the credentials it was made from (which context, which address).
struct Dashboard {
  Credentials credentials;
  api::Client client;
};

// dashboardClient(f, overrides), with the credentials it used.
util::Result<Dashboard> dashboard(const Factory& f, const CredentialOverrides& overrides);

// Binds --api-key/-k and --server (the overrides) as persistent flags of group.
void addCredentialOverrideFlags(cli::Command& group, CredentialOverrides& overrides);

// Binds --context (the factory's contextFlag) as a persistent flag of cmd, completing context
// names.
void addContextFlag(cli::Command& cmd, const Factory& f);

}  // namespace pvx::cmd
