#include "cmd/connections.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "cmd/output.hpp"
#include "connections/store.hpp"
#include "util/tabwriter.hpp"

namespace pvx::cmd {

namespace {

using connections::ConnectionProfile;
using util::Error;

util::Result<connections::Store> openStore() {
  auto store = connections::NewStore();
  if (!store) return util::Wrap("failed to open connections store", store.error());
  return store;
}

const std::string& orDash(const std::string& value) {
  static const std::string dash = "-";
  return value.empty() ? dash : value;
}

Error runList(cli::Context& ctx, const cli::Args&) {
  auto store = openStore();
  if (!store) return store.error();
  auto profiles = store->List();
  if (!profiles) return util::Wrap("failed to list connections", profiles.error());
  if (profiles->empty()) {
    ctx.out << "No connection profiles found\n"
            << "\nUse 'pvxctl connections create' to add a new profile\n";
    return {};
  }
  if (ctx.cmd.getString("format") == "json") {
    // The listing withholds the secrets and masks the access key.
    for (auto& p : *profiles) {
      p.Password.clear();
      p.SSHKey.clear();
      p.SecretKey.clear();
      if (!p.AccessKey.empty()) p.AccessKey = maskAccessKey(p.AccessKey);
    }
    ctx.out << connections::Store::Encode(*profiles) << "\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "NAME\tTYPE\tHOST\tDESCRIPTION\n";
  for (const auto& p : *profiles) {
    table << p.Name << "\t" << p.Type << "\t" << orDash(p.Host) << "\t" << orDash(p.Description)
          << "\n";
  }
  table.flush();
  ctx.out << "\nTotal: " << profiles->size() << " connection profile(s)\n";
  return {};
}

void printConnectionProfile(std::ostream& out, const ConnectionProfile& p) {
  constexpr size_t column = 15;
  printDetail(out, "Name", p.Name, column);
  printDetail(out, "Type", p.Type, column);
  printDetail(out, "Description", orDash(p.Description), column);
  if (!p.Host.empty()) {
    printDetail(out, "Host", p.Host, column);
    if (p.Port > 0) printDetail(out, "Port", std::to_string(p.Port), column);
  }
  if (!p.Username.empty()) printDetail(out, "Username", p.Username, column);
  if (!p.Password.empty()) printDetail(out, "Password", "***set***", column);
  if (!p.SSHKey.empty() || !p.SSHKeyPath.empty()) {
    printDetail(out, "SSH Key", orDash(p.SSHKeyPath), column);
  }
  if (!p.AccessKey.empty()) printDetail(out, "Access Key", maskAccessKey(p.AccessKey), column);
  if (!p.Region.empty()) printDetail(out, "Region", p.Region, column);
  if (!p.Bucket.empty()) printDetail(out, "Bucket", p.Bucket, column);
  if (!p.Path.empty()) printDetail(out, "Default Path", p.Path, column);
  printDetail(out, "Created", util::formatTime(p.CreatedAt), column);
  printDetail(out, "Updated", util::formatTime(p.UpdatedAt), column);
}

Error runShow(cli::Context& ctx, const cli::Args& args) {
  auto store = openStore();
  if (!store) return store.error();
  auto profile = store->Get(args[0]);
  if (!profile) return util::Wrap("connection profile not found", profile.error());
  printConnectionProfile(ctx.out, *profile);
  return {};
}

Error runCreate(cli::Context& ctx, const cli::Args&) {
  auto store = openStore();
  if (!store) return store.error();
  const cli::Command& c = ctx.cmd;
  const std::string name = c.getString("name");
  const std::string type = c.getString("type");
  if (name.empty()) return Error::New("--name is required");
  if (type.empty()) return Error::New("--type is required");
  if (!connections::ValidateConnectionType(type)) {
    return Error::New("invalid connection type: " + type +
                      " (valid: sftp, ftp, ftps, local, s3, azure, gcs, glacier)");
  }
  ConnectionProfile p;
  p.Name = name;
  p.Type = type;
  p.Host = c.getString("host");
  p.Port = c.getInt("port");
  p.Username = c.getString("username");
  p.Password = c.getString("password");
  p.SSHKey = c.getString("ssh-key");
  p.SSHKeyPath = c.getString("ssh-key-path");
  p.AccessKey = c.getString("access-key");
  p.SecretKey = c.getString("secret-key");
  p.Region = c.getString("region");
  p.Bucket = c.getString("bucket");
  p.Path = c.getString("path");
  p.Description = c.getString("description");
  if (auto err = store->Add(std::move(p))) return util::Wrap("failed to save connection", err);
  ctx.out << "✓ Connection profile '" << name << "' created successfully\n";
  return {};
}

Error runUpdate(cli::Context& ctx, const cli::Args& args) {
  auto store = openStore();
  if (!store) return store.error();
  if (auto found = store->Get(args[0]); !found) {
    return util::Wrap("connection profile not found", found.error());
  }
  const cli::Command& c = ctx.cmd;
  // Only the flags given on the command line change their fields, even when given empty.
  auto change = [&c](ConnectionProfile& p) {
    auto set = [&c](const char* flag, std::string& field) {
      if (c.changed(flag)) field = c.getString(flag);
    };
    if (c.changed("type") && connections::ValidateConnectionType(c.getString("type"))) {
      p.Type = c.getString("type");
    }
    set("host", p.Host);
    if (c.changed("port")) p.Port = c.getInt("port");
    set("username", p.Username);
    set("password", p.Password);
    set("ssh-key", p.SSHKey);
    set("ssh-key-path", p.SSHKeyPath);
    set("access-key", p.AccessKey);
    set("secret-key", p.SecretKey);
    set("region", p.Region);
    set("bucket", p.Bucket);
    set("path", p.Path);
    set("description", p.Description);
  };
  if (auto err = store->Update(args[0], change)) {
    return util::Wrap("failed to update connection", err);
  }
  ctx.out << "✓ Connection profile '" << args[0] << "' updated successfully\n";
  return {};
}

Error runDelete(cli::Context& ctx, const cli::Args& args) {
  auto store = openStore();
  if (!store) return store.error();
  if (auto err = store->Remove(args[0])) return util::Wrap("failed to delete connection", err);
  ctx.out << "✓ Connection profile '" << args[0] << "' deleted\n";
  return {};
}

Error runTest(cli::Context& ctx, const cli::Args& args) {
  auto store = openStore();
  if (!store) return store.error();
  auto found = store->Get(args[0]);
  if (!found) return util::Wrap("connection profile not found", found.error());
  const ConnectionProfile& p = *found;
  std::ostream& out = ctx.out;
  out << "Testing connection to '" << p.Name << "' (" << p.Type << ")...\n\n";
  if (p.Type == "sftp" || p.Type == "ftp" || p.Type == "ftps") {
    out << "Host: " << p.Host << "\n";
    if (p.Port > 0) {
      out << "Port: " << p.Port << "\n";
    } else {
      out << "Port: " << (p.Type == "sftp" ? 22 : 21) << " (default)\n";
    }
    out << "Username: " << p.Username << "\n";
  } else if (p.Type == "s3" || p.Type == "gcs" || p.Type == "azure") {
    out << "Region: " << orDash(p.Region) << "\n"
        << "Bucket: " << orDash(p.Bucket) << "\n";
  } else if (p.Type == "glacier") {
    out << "Region: " << orDash(p.Region) << "\n"
        << "Vault: " << orDash(p.Bucket) << "\n";
  } else if (p.Type == "local") {
    out << "Path: " << orDash(p.Path) << "\n";
  }
  out << "\n⚠ Connection testing requires agent connectivity.\n"
      << "  This feature will be available when connected to an PVX agent.\n"
      << "\nIn the meantime, you can verify your connection profile with:\n"
      << "  pvxctl connections show " << p.Name << "\n";
  return {};
}

// create and update share most flags, but word their help differently and only create names
// the profile.
void addCreateFlags(cli::FlagSet& flags) {
  flags.String("name", 0, "", "Profile name (required)");
  flags.String("type", 0, "",
               "Connection type (required: sftp, ftp, ftps, local, s3, azure, gcs, glacier)");
  flags.String("host", 0, "", "Server hostname or IP");
  flags.Int("port", 0, 0, "Server port (default: 22 for SFTP, 21 for FTP)");
  flags.String("username", 0, "", "Username");
  flags.String("password", 0, "", "Password");
  flags.String("ssh-key", 0, "", "SSH private key content");
  flags.String("ssh-key-path", 0, "", "Path to SSH private key file");
  flags.String("access-key", 0, "", "Access key (for S3/Azure/GCS/Glacier)");
  flags.String("secret-key", 0, "", "Secret key (for S3/Azure/GCS/Glacier)");
  flags.String("region", 0, "", "Region (for S3/Azure/GCS/Glacier)");
  flags.String("bucket", 0, "", "Bucket/container/vault name (for S3/Azure/GCS/Glacier)");
  flags.String("path", 0, "", "Default path");
  flags.String("description", 0, "", "Description");
}

void addUpdateFlags(cli::FlagSet& flags) {
  flags.String("type", 0, "", "Connection type");
  flags.String("host", 0, "", "Server hostname or IP");
  flags.Int("port", 0, 0, "Server port");
  flags.String("username", 0, "", "Username");
  flags.String("password", 0, "", "Password");
  flags.String("ssh-key", 0, "", "SSH private key content");
  flags.String("ssh-key-path", 0, "", "Path to SSH private key file");
  flags.String("access-key", 0, "", "Access key");
  flags.String("secret-key", 0, "", "Secret key");
  flags.String("region", 0, "", "Region");
  flags.String("bucket", 0, "", "Bucket/container name");
  flags.String("path", 0, "", "Default path");
  flags.String("description", 0, "", "Description");
}

}  // namespace

std::string maskAccessKey(const std::string& key) {
  if (key.size() <= 8) return "***";
  return key.substr(0, 4) + "***" + key.substr(key.size() - 4);
}

void addConnectionsCommands(cli::Command& root) {
  auto& connections = root.add(
      {.use = "connections",
       .shortText = "Manage connection profiles",
       .longText = "Manage saved connection profiles for use with transfers and jobs.\n"
                   "\n"
                   "Connection profiles store authentication details and connection settings\n"
                   "for remote systems (SFTP, FTP, S3, etc.) that you frequently use."});

  auto& list = connections.add(
      {.use = "list", .shortText = "List all connection profiles", .args = cli::ArbitraryArgs()});
  list.setRun(runList);
  list.localFlags().String("format", 0, "table", "Output format (table, json)");

  connections
      .add({.use = "show [name]",
            .shortText = "Show connection profile details",
            .args = cli::ExactArgs(1)})
      .setRun(runShow);

  auto& create = connections.add({.use = "create",
                                  .shortText = "Create a new connection profile",
                                  .args = cli::ArbitraryArgs()});
  create.setRun(runCreate);
  addCreateFlags(create.localFlags());

  auto& update = connections.add({.use = "update [name]",
                                  .shortText = "Update a connection profile",
                                  .args = cli::ExactArgs(1)});
  update.setRun(runUpdate);
  addUpdateFlags(update.localFlags());

  connections
      .add({.use = "delete [name]",
            .shortText = "Delete a connection profile",
            .args = cli::ExactArgs(1)})
      .setRun(runDelete);

  connections
      .add({.use = "test [name]",
            .shortText = "Test a connection profile",
            .longText =
                "Test connectivity to a connection profile.\n"
                "\n"
                "This will attempt to connect to the remote system using the saved credentials\n"
                "and report whether the connection is successful.",
            .args = cli::ExactArgs(1)})
      .setRun(runTest);
}

}  // namespace pvx::cmd
