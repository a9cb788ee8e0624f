#include "cmd/bridges.hpp"

#include <ostream>

#include "bridges/store.hpp"
#include "cli/command.hpp"
#include "cmd/output.hpp"
#include "util/tabwriter.hpp"

namespace pvx::cmd {

namespace {

using bridges::BridgeConfig;
using util::Error;
namespace json = util::json;

util::Result<bridges::Store> openStore() {
  auto store = bridges::NewStore();
  if (!store) return util::Wrap("failed to open bridge store", store.error());
  return store;
}

std::string mappingOrAuto(const std::string& mapping) {
  return mapping.empty() ? "auto" : mapping;
}

Error runCreate(cli::Context& ctx, const cli::Args&) {
  auto store = openStore();
  if (!store) return store.error();
  const cli::Command& c = ctx.cmd;
  BridgeConfig b;
  b.Name = c.getString("name");
  b.SourceConnection = c.getString("source");
  b.DestConnection = c.getString("dest");
  if (b.Name.empty()) return Error::New("--name is required");
  if (b.SourceConnection.empty()) return Error::New("--source is required");
  if (b.DestConnection.empty()) return Error::New("--dest is required");
  if (const std::string options = c.getString("options"); !options.empty()) {
    auto err =
        json::parse(options, [&](json::Reader& r) { return json::decodeMap(r, "", b.Options); });
    if (err) return util::Wrap("failed to parse --options JSON", err);
  }
  b.ProtocolMapping = c.getString("protocol-mapping");
  b.Description = c.getString("description");
  if (auto err = store->Add(std::move(b))) return util::Wrap("failed to save bridge", err);
  ctx.out << "✓ Bridge configuration '" << c.getString("name") << "' created successfully\n";
  return {};
}

Error runList(cli::Context& ctx, const cli::Args&) {
  auto store = openStore();
  if (!store) return store.error();
  auto list = store->List();
  if (!list) return util::Wrap("failed to list bridges", list.error());
  if (list->empty()) {
    ctx.out << "No bridge configurations found\n"
            << "\nUse 'pvxctl bridge create' to add a new bridge\n";
    return {};
  }
  if (ctx.cmd.getString("format") == "json") {
    ctx.out << bridges::Store::Encode(*list) << "\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "NAME\tSOURCE\tDEST\tPROTOCOL MAPPING\tDESCRIPTION\n";
  for (const auto& b : *list) {
    table << b.Name << "\t" << b.SourceConnection << "\t" << b.DestConnection << "\t"
          << mappingOrAuto(b.ProtocolMapping) << "\t"
          << (b.Description.empty() ? "-" : b.Description) << "\n";
  }
  table.flush();
  ctx.out << "\nTotal: " << list->size() << " bridge configuration(s)\n";
  return {};
}

void printBridgeConfig(std::ostream& out, const BridgeConfig& b) {
  constexpr size_t column = 20;
  printDetail(out, "Name", b.Name, column);
  printDetail(out, "Source Connection", b.SourceConnection, column);
  printDetail(out, "Dest Connection", b.DestConnection, column);
  printDetail(out, "Protocol Mapping", mappingOrAuto(b.ProtocolMapping), column);
  if (!b.Description.empty()) printDetail(out, "Description", b.Description, column);
  if (!b.Options.empty()) {
    out << "Options:\n";
    for (const auto& [key, value] : b.Options)
      out << "  " << key << ": " << json::render(value) << "\n";
  }
  printDetail(out, "Created", util::formatTime(b.CreatedAt), column);
  printDetail(out, "Updated", util::formatTime(b.UpdatedAt), column);
}

Error runShow(cli::Context& ctx, const cli::Args& args) {
  auto store = openStore();
  if (!store) return store.error();
  auto bridge = store->Get(args[0]);
  if (!bridge) return util::Wrap("bridge configuration not found", bridge.error());
  printBridgeConfig(ctx.out, *bridge);
  return {};
}

Error runDelete(cli::Context& ctx, const cli::Args& args) {
  auto store = openStore();
  if (!store) return store.error();
  if (auto err = store->Remove(args[0])) return util::Wrap("failed to delete bridge", err);
  ctx.out << "✓ Bridge configuration '" << args[0] << "' deleted\n";
  return {};
}

}  // namespace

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
  create.setRun(runCreate);
  create.localFlags().String("name", 0, "", "Bridge name (required)");
  create.localFlags().String("source", 0, "", "Source connection name (required)");
  create.localFlags().String("dest", 0, "", "Destination connection name (required)");
  create.localFlags().String("protocol-mapping", 0, "", "Protocol mapping (e.g., sftp->s3, auto)");
  create.localFlags().String("options", 0, "", "Additional options as JSON");
  create.localFlags().String("description", 0, "", "Description");

  auto& list = bridge.add(
      {.use = "list", .shortText = "List all bridge configurations", .args = cli::ArbitraryArgs()});
  list.setRun(runList);
  list.localFlags().String("format", 0, "table", "Output format (table, json)");

  bridge
      .add({.use = "show [name]",
            .shortText = "Show bridge configuration details",
            .args = cli::ExactArgs(1)})
      .setRun(runShow);
  bridge
      .add({.use = "delete [name]",
            .shortText = "Delete a bridge configuration",
            .args = cli::ExactArgs(1)})
      .setRun(runDelete);
}

}  // namespace pvx::cmd
