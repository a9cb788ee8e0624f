#include "cmd/connections.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

namespace {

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
  list.setRun(notAvailableYet);
  list.localFlags().String("format", 0, "table", "Output format (table, json)");

  connections
      .add({.use = "show [name]",
            .shortText = "Show connection profile details",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);

  auto& create = connections.add({.use = "create",
                                  .shortText = "Create a new connection profile",
                                  .args = cli::ArbitraryArgs()});
  create.setRun(notAvailableYet);
  addCreateFlags(create.localFlags());

  auto& update = connections.add({.use = "update [name]",
                                  .shortText = "Update a connection profile",
                                  .args = cli::ExactArgs(1)});
  update.setRun(notAvailableYet);
  addUpdateFlags(update.localFlags());

  connections
      .add({.use = "delete [name]",
            .shortText = "Delete a connection profile",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);

  connections
      .add({.use = "test [name]",
            .shortText = "Test a connection profile",
            .longText =
                "Test connectivity to a connection profile.\n"
                "\n"
                "This will attempt to connect to the remote system using the saved credentials\n"
                "and report whether the connection is successful.",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
}

}  // namespace pvx::cmd
