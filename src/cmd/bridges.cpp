#include "cmd/bridges.hpp"

#include "cli/command.hpp"
#include "cmd/pending.hpp"

namespace pvx::cmd {

void addBridgeCommands(cli::Command& root) {
  auto& bridge = root.add(
      {.use = "bridge",
       .shortText = "Manage protocol bridge configurations",
       .longText = "Manage protocol bridge configurations that define how to bridge\n"
                   "data between two connection endpoints.\n"
                   "\n"
                   "Bridges allow you to connect different storage protocols (e.g., SFTP to S3)\n"
                   "and stream data between them through the PVX agent network."});

  auto& create = bridge.add({.use = "create",
                             .shortText = "Create a new bridge configuration",
                             .args = cli::ArbitraryArgs()});
  create.setRun(notAvailableYet);
  create.localFlags().String("name", 0, "", "Bridge name (required)");
  create.localFlags().String("source", 0, "", "Source connection name (required)");
  create.localFlags().String("dest", 0, "", "Destination connection name (required)");
  create.localFlags().String("protocol-mapping", 0, "", "Protocol mapping (e.g., sftp->s3, auto)");
  create.localFlags().String("options", 0, "", "Additional options as JSON");
  create.localFlags().String("description", 0, "", "Description");

  auto& list = bridge.add(
      {.use = "list", .shortText = "List all bridge configurations", .args = cli::ArbitraryArgs()});
  list.setRun(notAvailableYet);
  list.localFlags().String("format", 0, "table", "Output format (table, json)");

  bridge
      .add({.use = "show [name]",
            .shortText = "Show bridge configuration details",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
  bridge
      .add({.use = "delete [name]",
            .shortText = "Delete a bridge configuration",
            .args = cli::ExactArgs(1)})
      .setRun(notAvailableYet);
}

}  // namespace pvx::cmd
