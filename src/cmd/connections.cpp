/*
 * Builds the connections command group and its list, show, create, update, delete and test
 * subcommands over a connections::Store opened in the factory's config directory. Each subcommand
 * keeps its options in a shared struct that the flag bindings fill and a run function reads. A
 * profile's secrets (password, SSH key, secret key) are either stored in the profile file or
 * handed to a credential helper. Create and update pass new secrets to the helper before the store
 * is written. Helper entries that no longer apply are erased only after the store change succeeds.
 */
#include "cmd/connections.hpp"

#include <algorithm>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>

#include "auth/credential_helper.hpp"
#include "cli/command.hpp"
#include "cmd/completers.hpp"
#include "cmd/output.hpp"
#include "cmd/profile_secrets.hpp"
#include "cmd/profile_test.hpp"
#include "connections/probe.hpp"
#include "connections/store.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using connections::ConnectionProfile;
using util::Error;

// Both failures are wrapped with the same message, so the user sees one prefix whether the
// directory or the store could not be opened.
util::Result<connections::Store> openStore(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return util::wrap("failed to open connections store", dir.error());
  auto store = connections::newStore(*dir, f.clock);
  if (!store) return util::wrap("failed to open connections store", store.error());
  return store;
}

// For an empty value a reference to a function-local static is returned, which stays valid after
// the call; a non-empty value returns the argument itself.
const std::string& orDash(const std::string& value) {
  static const std::string dash = "-";
  return value.empty() ? dash : value;
}

// Commands that take one profile name.
struct NameOptions {
  std::string name;
};

void takeName(NameOptions& o, const cli::Args& a) {
  // The command's exactArgs(1) ensures that a[0] exists.
  o.name = a[0];
}

// ---- connections list -------------------------------------------------------------------------

struct ListOptions {
  OutputOptions output;
};

Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  // The printer is made before the store opens, so a bad output flag is reported without touching
  // the config directory.
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto store = openStore(f);
  if (!store) return store.error();
  auto profiles = store->List();
  if (!profiles) return util::wrap("failed to list connections", profiles.error());
  if (printer->json()) {
    // The listing withholds the secrets and masks the access key.
    for (auto& p : *profiles) {
      p.Password.clear();
      p.SSHKey.clear();
      p.SecretKey.clear();
      if (!p.AccessKey.empty()) p.AccessKey = maskAccessKey(p.AccessKey);
    }
  }
  const bool table = printList<ConnectionProfile>(
      *printer, *profiles,
      "No connection profiles found\n\nUse 'pvxctl connections create' to add a new profile",
      {.headers = {"NAME", "TYPE", "HOST", "DESCRIPTION"},
       .row =
           [](TableRow& row, const ConnectionProfile& p) {
             row.cells(p.Name, p.Type, orDash(p.Host), orDash(p.Description));
           },
       .encode = connections::Store::Encode});
  // The total line is written only when printList returns true.
  if (table) io.out << "\nTotal: " << profiles->size() << " connection profile(s)\n";
  return printer->end();
}

void addList(cli::Command& connections, const Factory& f) {
  auto opts = std::make_shared<ListOptions>();
  auto& cmd = connections.add(
      {.use = "list", .shortText = "List all connection profiles", .args = cli::noArgs()});
  addOutputFlags(cmd, opts->output, JSONSpelling::Format);
  setRun(cmd, opts, f, listRun);
}

// ---- connections show -------------------------------------------------------------------------

void printConnectionProfile(std::ostream& out, const ConnectionProfile& p) {
  // Width passed to every printDetail call, so all values line up in one column.
  constexpr size_t column = 15;
  printDetail(out, "Name", p.Name, column);
  printDetail(out, "Type", p.Type, column);
  printDetail(out, "Description", orDash(p.Description), column);
  if (!p.Host.empty()) {
    printDetail(out, "Host", p.Host, column);
    // Port is shown only together with a host, and only when it is positive; 0 means the protocol
    // default.
    if (p.Port > 0) printDetail(out, "Port", std::to_string(p.Port), column);
  }
  if (!p.Username.empty()) printDetail(out, "Username", p.Username, column);
  // True when the profile's KeptSecrets names this secret, meaning the helper holds it rather than
  // the file.
  auto kept = [&p](std::string_view secret) {
    return std::find(p.KeptSecrets.begin(), p.KeptSecrets.end(), secret) != p.KeptSecrets.end();
  };
  const std::string keptBy =
      "***kept by " + std::string(auth::kHelperProgramPrefix) + p.SecretsKeptBy + "***";
  // A secret kept by the helper is reported as such even if a value is also present; a secret
  // stored in the file is never printed, only noted as set.
  if (kept("password")) {
    printDetail(out, "Password", keptBy, column);
  } else if (!p.Password.empty()) {
    printDetail(out, "Password", "***set***", column);
  }
  // A key path is shown first because it is not secret; inline key content is shown only as "-".
  if (!p.SSHKeyPath.empty()) {
    printDetail(out, "SSH Key", p.SSHKeyPath, column);
  } else if (kept("sshKey")) {
    printDetail(out, "SSH Key", keptBy, column);
  } else if (!p.SSHKey.empty()) {
    printDetail(out, "SSH Key", "-", column);
  }
  if (!p.AccessKey.empty()) printDetail(out, "Access Key", maskAccessKey(p.AccessKey), column);
  if (!p.Region.empty()) printDetail(out, "Region", p.Region, column);
  if (!p.Bucket.empty()) printDetail(out, "Bucket", p.Bucket, column);
  if (!p.Path.empty()) printDetail(out, "Default Path", p.Path, column);
  // An endpoint URL can carry a password, so it is masked before printing.
  if (const std::string endpoint = connections::profileEndpoint(p); !endpoint.empty()) {
    printDetail(out, "Endpoint", util::maskURLPassword(endpoint), column);
  }
  printDetail(out, "Created", util::formatTime(p.CreatedAt), column);
  printDetail(out, "Updated", util::formatTime(p.UpdatedAt), column);
}

Error showRun(const NameOptions& opts, const Factory& f, IO& io) {
  // An empty string passes the argument-count check, so it is refused here explicitly.
  if (auto err = requireArg(opts.name, "connection name")) return err;
  auto store = openStore(f);
  if (!store) return store.error();
  auto profile = store->Get(opts.name);
  if (!profile) return util::wrap("connection profile not found", profile.error());
  printConnectionProfile(io.out, *profile);
  return {};
}

void addShow(cli::Command& connections, const Factory& f) {
  auto& cmd = connections.add({.use = "show [name]",
                               .shortText = "Show connection profile details",
                               .args = cli::exactArgs(1)});
  cmd.completeArg(0, connectionNames(f));
  // takeName copies the positional argument into the fresh NameOptions before showRun reads it.
  setRun(cmd, std::make_shared<NameOptions>(), f, showRun, takeName);
}

// ---- connections create -----------------------------------------------------------------------

// The secrets that may come from elsewhere than the command line, where every user of the
// machine could read them.
struct SecretSources {
  // When set, the password is read through readSecret rather than taken from --password.
  bool passwordStdin = false;
  // Path of a file whose whole content becomes the SSH key; empty means not given.
  std::string sshKeyFile;
};

void addSecretSourceFlags(cli::FlagSet& flags, SecretSources& sources) {
  flags.BoolVar(&sources.passwordStdin, "password-stdin", 0, false,
                "Read the password from standard input");
  flags.StringVar(&sources.sshKeyFile, "ssh-key-file", 0, "",
                  "Read the SSH private key from this file");
}

// Fills password and sshKey from the secret sources that were given. Giving both a value flag
// and its source is refused.
Error readSecrets(const SecretSources& sources, bool passwordGiven, bool sshKeyGiven,
                  const Factory& f, IO& io, std::optional<std::string>& password,
                  std::optional<std::string>& sshKey) {
  // Each conflict is checked before anything is read, so nothing is consumed from standard input
  // or the file on a conflict. password and sshKey are written only when their source was used.
  if (sources.passwordStdin) {
    if (passwordGiven) return Error::New("use either --password or --password-stdin, not both");
    auto line = readSecret(io, f, "Password: ", "password");
    if (!line) return line.error();
    password = std::move(*line);
  }
  if (!sources.sshKeyFile.empty()) {
    if (sshKeyGiven) return Error::New("use either --ssh-key or --ssh-key-file, not both");
    auto content = util::readFile(sources.sshKeyFile);
    if (!content) return util::wrap("failed to read SSH key file", content.error());
    sshKey = std::move(*content);
  }
  return {};
}

// A port given on the command line: 1 to 65535 (not given: the protocol's default).
Error checkPort(const std::optional<std::int64_t>& port) {
  // Example: no port passes, 22 passes, and 0 or 70000 are refused with the value in the message.
  if (!port || (*port >= 1 && *port <= 65535)) return {};
  return Error::New("invalid port " + std::to_string(*port) + " (use 1 to 65535)");
}

// The store endpoint of --endpoint: an http:// or https:// URL ("" removes it).
Error checkEndpoint(const std::optional<std::string>& endpoint) {
  // Empty is accepted because update uses it to remove the endpoint. The value is masked in the
  // error because a URL can carry a password.
  if (!endpoint || endpoint->empty() || endpoint->starts_with("http://") ||
      endpoint->starts_with("https://")) {
    return {};
  }
  return Error::New("invalid endpoint " + util::quote(util::maskURLPassword(*endpoint)) +
                    " (use an http:// or https:// URL)");
}

// Kept in the profile's Options map under "endpoint" rather than in a field of its own; an empty
// value erases the key.
void setEndpoint(ConnectionProfile& p, const std::string& endpoint) {
  if (endpoint.empty()) {
    p.Options.erase("endpoint");
  } else {
    p.Options["endpoint"] = util::json::Value::makeString(endpoint);
  }
}

constexpr const char* kEndpointUsage =
    "Endpoint URL of an S3-compatible, GCS, Azure or Glacier store (e.g. a local emulator)";

Error checkConnectionType(const std::string& type) {
  if (connections::isConnectionType(type)) return {};
  // The valid names in this message are fixed text, separate from the list that
  // connections::isConnectionType checks.
  return Error::New("invalid connection type: " + type +
                    " (valid: sftp, ftp, ftps, local, s3, azure, gcs, glacier)");
}

// The profile fields both create and update set from flags.
struct ProfileFlags {
  std::string host;
  // An optional, so an absent --port stays distinct from any value; create stores 0 when it is
  // absent.
  std::optional<std::int64_t> port;
  std::string username;
  std::string password;
  std::string sshKey;
  std::string sshKeyPath;
  std::string accessKey;
  std::string secretKey;
  std::string region;
  std::string bucket;
  std::string path;
  std::string description;
  std::string endpoint;
};

struct CreateOptions {
  std::string name;
  std::string type;
  ProfileFlags fields;
  SecretSources secrets;
};

// The store is opened first, then flags and values are checked, and only then are secrets read, so
// a bad flag never waits for input on stdin.
Error createRun(const CreateOptions& opts, const Factory& f, IO& io) {
  auto store = openStore(f);
  if (!store) return store.error();
  if (opts.name.empty()) return Error::New("--name is required");
  if (opts.type.empty()) return Error::New("--type is required");
  if (auto err = checkConnectionType(opts.type)) return err;
  const ProfileFlags& in = opts.fields;
  if (auto err = checkPort(in.port)) return err;
  if (auto err = checkEndpoint(in.endpoint)) return err;
  std::optional<std::string> password, sshKey;
  // create binds --password and --ssh-key as plain strings, so being non-empty stands for being
  // given.
  if (auto err = readSecrets(opts.secrets, !in.password.empty(), !in.sshKey.empty(), f, io,
                             password, sshKey)) {
    return err;
  }
  ConnectionProfile p;
  p.Name = opts.name;
  p.Type = opts.type;
  p.Host = in.host;
  p.Port = in.port.value_or(0);
  p.Username = in.username;
  // A secret read from stdin or a file takes the place of the flag value; readSecrets has already
  // refused getting both.
  p.Password = password.value_or(in.password);
  p.SSHKey = sshKey.value_or(in.sshKey);
  p.SSHKeyPath = in.sshKeyPath;
  p.AccessKey = in.accessKey;
  p.SecretKey = in.secretKey;
  p.Region = in.region;
  p.Bucket = in.bucket;
  p.Path = in.path;
  p.Description = in.description;
  setEndpoint(p, in.endpoint);
  // The helper set for every context; an empty name means the secrets stay in the profile file.
  auto helper = profileSecretsHelper(f);
  if (!helper) return helper.error();
  if (!helper->empty()) {
    // A name in use is refused before its secrets reach the helper, where they would replace
    // those of the profile that has it.
    if (store->Get(p.Name)) {
      return util::wrap("failed to save connection",
                        Error::New(std::string(connections::ProfileTraits::duplicateName)));
    }
    // Hands the secrets to the helper and records on p which ones it kept, which keptEntries reads
    // below.
    if (auto err = keepProfileSecrets(f, *helper, p)) return err;
  }
  // Taken before p is moved into the store, so the helper entries can be erased if Add fails; with
  // no helper the list is empty.
  const std::vector<HelperEntry> kept = keptEntries(p);
  if (auto err = store->Add(std::move(p))) {
    (void)eraseHelperEntries(f, kept);
    return util::wrap("failed to save connection", err);
  }
  io.out << "✓ Connection profile '" << util::forTerminal(opts.name) << "' created successfully\n";
  return {};
}

void addCreate(cli::Command& connections, const Factory& f) {
  auto opts = std::make_shared<CreateOptions>();
  auto& cmd = connections.add(
      {.use = "create", .shortText = "Create a new connection profile", .args = cli::noArgs()});
  auto& flags = cmd.localFlags();
  ProfileFlags& p = opts->fields;
  flags.StringVar(&opts->name, "name", 0, "", "Profile name (required)");
  flags.StringVar(&opts->type, "type", 0, "",
                  "Connection type (required: sftp, ftp, ftps, local, s3, azure, gcs, glacier)");
  flags.StringVar(&p.host, "host", 0, "", "Server hostname or IP");
  // IntVar fills an optional, so an absent --port leaves it empty for checkPort and value_or(0).
  flags.IntVar(&p.port, "port", 0, "Server port (default: 22 for SFTP, 21 for FTP)");
  flags.StringVar(&p.username, "username", 0, "", "Username");
  flags.StringVar(&p.password, "password", 0, "", "Password");
  flags.StringVar(&p.sshKey, "ssh-key", 0, "", "SSH private key content");
  flags.StringVar(&p.sshKeyPath, "ssh-key-path", 0, "", "Path to SSH private key file");
  flags.StringVar(&p.accessKey, "access-key", 0, "", "Access key (for S3/Azure/GCS/Glacier)");
  flags.StringVar(&p.secretKey, "secret-key", 0, "", "Secret key (for S3/Azure/GCS/Glacier)");
  flags.StringVar(&p.region, "region", 0, "", "Region (for S3/Azure/GCS/Glacier)");
  flags.StringVar(&p.bucket, "bucket", 0, "",
                  "Bucket/container/vault name (for S3/Azure/GCS/Glacier)");
  flags.StringVar(&p.path, "path", 0, "", "Default path");
  flags.StringVar(&p.description, "description", 0, "", "Description");
  flags.StringVar(&p.endpoint, "endpoint", 0, "", kEndpointUsage);
  addSecretSourceFlags(flags, opts->secrets);
  setRun(cmd, opts, f, createRun);
}

// ---- connections update -----------------------------------------------------------------------

// Only the flags given on the command line change their fields, even when given empty.
struct UpdateOptions {
  std::string name;
  std::optional<std::string> type;
  std::optional<std::string> host;
  std::optional<std::int64_t> port;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> sshKey;
  std::optional<std::string> sshKeyPath;
  std::optional<std::string> accessKey;
  std::optional<std::string> secretKey;
  std::optional<std::string> region;
  std::optional<std::string> bucket;
  std::optional<std::string> path;
  std::optional<std::string> description;
  std::optional<std::string> endpoint;
  SecretSources secrets;
};

template <class T>
void assignGiven(T& field, const std::optional<T>& given) {
  if (given) field = *given;
}

Error updateRun(const UpdateOptions& opts, const Factory& f, IO& io) {
  // Every flag check runs before the store opens, so a bad value fails without reading the file.
  if (auto err = requireArg(opts.name, "connection name")) return err;
  if (opts.type) {
    if (auto err = checkConnectionType(*opts.type)) return err;
  }
  if (auto err = checkPort(opts.port)) return err;
  if (auto err = checkEndpoint(opts.endpoint)) return err;
  auto store = openStore(f);
  if (!store) return store.error();
  auto found = store->Get(opts.name);
  if (!found) return util::wrap("connection profile not found", found.error());
  // Starting from the flag values lets readSecrets refuse a flag given together with its source,
  // and otherwise fill the value from stdin or the key file.
  std::optional<std::string> password = opts.password, sshKey = opts.sshKey;
  if (auto err = readSecrets(opts.secrets, opts.password.has_value(), opts.sshKey.has_value(), f,
                             io, password, sshKey)) {
    return err;
  }
  // New secrets go to the helper that keeps the profile's secrets, else to the one set for every
  // context, before the file changes; those given empty are forgotten after it changed.
  std::string helper = found->SecretsKeptBy;
  // A profile that already uses a helper keeps it; otherwise the global helper is used, which may
  // be empty.
  if (helper.empty()) {
    auto global = profileSecretsHelper(f);
    if (!global) return global.error();
    helper = *global;
  }
  // A scratch profile holding only the new secret values. It is used to hand them to the helper
  // and to learn, through its KeptSecrets, which ones the helper kept.
  ConnectionProfile given;
  given.Name = found->Name;
  // An absent secret becomes empty here only for the helper call; change skips secrets that were
  // not given, so this empty value never reaches the file.
  given.Password = password.value_or("");
  given.SSHKey = sshKey.value_or("");
  given.SecretKey = opts.secretKey.value_or("");
  if (!helper.empty()) {
    given.SecretsKeptBy = helper;
    if (auto err = keepProfileSecrets(f, helper, given)) return err;
  }
  std::vector<HelperEntry> forget;
  // Runs inside store->Update on the stored profile. It gathers into forget the helper entries to
  // erase, which happens only after Update succeeds.
  auto change = [&opts, &password, &sshKey, &given, &forget](ConnectionProfile& p) {
    assignGiven(p.Type, opts.type);
    assignGiven(p.Host, opts.host);
    assignGiven(p.Port, opts.port);
    assignGiven(p.Username, opts.username);
    assignGiven(p.Password, password);
    assignGiven(p.SSHKey, sshKey);
    assignGiven(p.SSHKeyPath, opts.sshKeyPath);
    assignGiven(p.AccessKey, opts.accessKey);
    assignGiven(p.SecretKey, opts.secretKey);
    assignGiven(p.Region, opts.region);
    assignGiven(p.Bucket, opts.bucket);
    assignGiven(p.Path, opts.path);
    assignGiven(p.Description, opts.description);
    if (opts.endpoint) setEndpoint(p, *opts.endpoint);
    // values[i] must match kProfileSecrets[i]; this array lists the password, the SSH key and the
    // secret key, in that order.
    const std::optional<std::string>* values[] = {&password, &sshKey, &opts.secretKey};
    for (size_t i = 0; i < std::size(kProfileSecrets); ++i) {
      const std::string_view secret = kProfileSecrets[i];
      // A secret not given on the command line keeps both its value and its helper state.
      if (!values[i]->has_value()) continue;
      auto at = std::find(p.KeptSecrets.begin(), p.KeptSecrets.end(), secret);
      const bool keptBefore = at != p.KeptSecrets.end();
      const bool keptNow = std::find(given.KeptSecrets.begin(), given.KeptSecrets.end(), secret) !=
                           given.KeptSecrets.end();
      // When the secret is kept now, the file copy is cleared and the profile points at this
      // helper. When it was given but not kept, any earlier helper entry is queued for erasing and
      // dropped from KeptSecrets, and the value assigned above stays in the file.
      if (keptNow) {
        profileSecret(p, secret).clear();
        p.SecretsKeptBy = given.SecretsKeptBy;
        if (!keptBefore) p.KeptSecrets.emplace_back(secret);
      } else if (keptBefore) {
        forget.emplace_back(p.SecretsKeptBy, profileSecretEntry(p.Name, secret));
        p.KeptSecrets.erase(at);
      }
    }
    // With no secret left in a helper, the profile names none, so later commands fall back to the
    // global helper.
    if (p.KeptSecrets.empty()) p.SecretsKeptBy.clear();
  };
  if (auto err = store->Update(opts.name, change)) {
    return util::wrap("failed to update connection", err);
  }
  // Erasing runs once the file no longer refers to these entries; its failure is returned even
  // though the profile has already been updated.
  if (auto err = eraseHelperEntries(f, forget)) return err;
  io.out << "✓ Connection profile '" << util::forTerminal(opts.name) << "' updated successfully\n";
  return {};
}

void addUpdate(cli::Command& connections, const Factory& f) {
  auto opts = std::make_shared<UpdateOptions>();
  auto& cmd = connections.add({.use = "update [name]",
                               .shortText = "Update a connection profile",
                               .args = cli::exactArgs(1)});
  auto& flags = cmd.localFlags();
  flags.StringVar(&opts->type, "type", 0, "Connection type");
  flags.StringVar(&opts->host, "host", 0, "Server hostname or IP");
  flags.IntVar(&opts->port, "port", 0, "Server port");
  flags.StringVar(&opts->username, "username", 0, "Username");
  flags.StringVar(&opts->password, "password", 0, "Password");
  flags.StringVar(&opts->sshKey, "ssh-key", 0, "SSH private key content");
  flags.StringVar(&opts->sshKeyPath, "ssh-key-path", 0, "Path to SSH private key file");
  flags.StringVar(&opts->accessKey, "access-key", 0, "Access key");
  flags.StringVar(&opts->secretKey, "secret-key", 0, "Secret key");
  flags.StringVar(&opts->region, "region", 0, "Region");
  flags.StringVar(&opts->bucket, "bucket", 0, "Bucket/container name");
  flags.StringVar(&opts->path, "path", 0, "Default path");
  flags.StringVar(&opts->description, "description", 0, "Description");
  flags.StringVar(&opts->endpoint, "endpoint", 0, kEndpointUsage);
  addSecretSourceFlags(flags, opts->secrets);
  cmd.completeArg(0, connectionNames(f));
  // Does for UpdateOptions what takeName does for NameOptions.
  setRun(cmd, opts, f, updateRun, [](UpdateOptions& o, const cli::Args& a) { o.name = a[0]; });
}

// ---- connections delete -----------------------------------------------------------------------

Error deleteRun(const NameOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.name, "connection name")) return err;
  auto store = openStore(f);
  if (!store) return store.error();
  // The secrets a helper keeps for the profiles that go, forgotten once the file no longer
  // refers to them.
  std::vector<HelperEntry> kept;
  // If the file cannot be loaded nothing is collected, and Remove still runs and reports its own
  // error.
  if (auto all = store->Load()) {
    for (const auto& p : *all) {
      // A profile matches when either its ID or its Name equals the argument.
      if (p.ID != opts.name && p.Name != opts.name) continue;
      for (auto& entry : keptEntries(p)) kept.push_back(std::move(entry));
    }
  }
  if (auto err = store->Remove(opts.name)) return util::wrap("failed to delete connection", err);
  io.out << "✓ Connection profile '" << util::forTerminal(opts.name) << "' deleted\n";
  // Only a warning, since the profile is already gone and the success line has been printed.
  if (auto err = eraseHelperEntries(f, kept)) {
    io.err << "Warning: " << util::forTerminal(err.text()) << "\n";
  }
  return {};
}

void addDelete(cli::Command& connections, const Factory& f) {
  auto& cmd = connections.add({.use = "delete [name]",
                               .shortText = "Delete a connection profile",
                               .args = cli::exactArgs(1)});
  cmd.completeArg(0, connectionNames(f));
  setRun(cmd, std::make_shared<NameOptions>(), f, deleteRun, takeName);
}

// ---- connections test -------------------------------------------------------------------------

struct TestOptions {
  std::string name;
  ProfileTestFlags flags;
};

Error testRun(const TestOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.flags.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireArg(opts.name, "connection name")) return err;
  auto tester = ProfileTester::make(f, opts.flags, printer->json(), io);
  if (!tester) return tester.error();
  auto store = openStore(f);
  if (!store) return store.error();
  auto found = store->Get(opts.name);
  if (!found) return util::wrap("connection profile not found", found.error());
  auto outcome = (*tester)->test(*found);
  if (!outcome) return outcome.error();
  if (printer->json()) {
    printer->writeJSON(stepsJSON(outcome->steps) + "\n");
    if (auto err = printer->end()) return err;
  } else {
    printVerdict(io.out, *found, *outcome);
  }
  // Exit 130 for an interrupted test, the usual status after Ctrl+C; 1 when outcome->ok() is
  // false; success otherwise.
  if (outcome->interrupted) return cli::exitWith(130);
  return outcome->ok() ? Error() : cli::exitWith(1);
}

void addTest(cli::Command& connections, const Factory& f) {
  auto opts = std::make_shared<TestOptions>();
  auto& cmd = connections.add(
      {.use = "test [name]",
       .shortText = "Test a connection profile",
       .longText = "Test connectivity to a connection profile.\n"
                   "\n"
                   "This will attempt to connect to the remote system using the saved credentials\n"
                   "and report whether the connection is successful.",
       .args = cli::exactArgs(1)});
  addProfileTestFlags(cmd.localFlags(), opts->flags);
  cmd.completeArg(0, connectionNames(f));
  setRun(cmd, opts, f, testRun, [](TestOptions& o, const cli::Args& a) { o.name = a[0]; });
}

}  // namespace

std::string maskAccessKey(const std::string& key) {
  // Example: "abcdefghi" (9 characters) gives "abcd***fghi", hiding the middle "e"; at 8 or fewer
  // the first and last four would cover the whole key, so all of it is hidden.
  if (key.size() <= 8) return "***";
  return key.substr(0, 4) + "***" + key.substr(key.size() - 4);
}

void addConnectionsCommands(cli::Command& root, const Factory& f) {
  auto& connections = root.add(
      {.use = "connections",
       .shortText = "Manage connection profiles",
       .longText = "Manage saved connection profiles for use with transfers and jobs.\n"
                   "\n"
                   "Connection profiles store authentication details and connection settings\n"
                   "for remote systems (SFTP, FTP, S3, etc.) that you frequently use."});
  addList(connections, f);
  addShow(connections, f);
  addCreate(connections, f);
  addUpdate(connections, f);
  addDelete(connections, f);
  addTest(connections, f);
}

}  // namespace pvx::cmd
