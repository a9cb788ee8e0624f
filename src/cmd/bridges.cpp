/*
 * Registers the "bridge" command group, whose subcommands create, list, show, delete and test
 * bridge configurations that pair a source and a destination connection name with an optional
 * protocol mapping, JSON options and a description. Each run function opens the bridge store under
 * the factory's config directory through openStore, acts on it and writes to io.out. Option
 * structs live in shared pointers handed to setRun: flags bind straight to their fields, and
 * takeName or a lambda copies the single positional argument. The test subcommand also opens the
 * connections store, resolves and checks both ends' profiles, then runs a ProfileTester on the
 * source and then the destination, reporting as text or JSON with exit status 0, 1 or 130.
 */
#include "cmd/bridges.hpp"

#include <memory>
#include <ostream>

#include "bridges/store.hpp"
#include "cli/command.hpp"
#include "cmd/completers.hpp"
#include "cmd/output.hpp"
#include "cmd/profile_test.hpp"
#include "connections/store.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using bridges::BridgeConfig;
using util::Error;
namespace json = util::json;

// Both failing steps are wrapped with the same message, so the caller sees "failed to open bridge
// store" whether the config directory or the store itself could not be had.
util::Result<bridges::Store> openStore(const Factory& f) {
  auto dir = f.configDir();
  if (!dir) return util::wrap("failed to open bridge store", dir.error());
  auto store = bridges::newStore(*dir, f.clock);
  if (!store) return util::wrap("failed to open bridge store", store.error());
  return store;
}

// An empty mapping is displayed as "auto" by both list and show; the stored value stays empty.
std::string mappingOrAuto(const std::string& mapping) {
  return mapping.empty() ? "auto" : mapping;
}

// Commands that take one bridge name.
struct NameOptions {
  std::string name;
};

// Indexes a[0] without a check; show and delete, the commands using it, both declare exactArgs(1).
void takeName(NameOptions& o, const cli::Args& a) {
  o.name = a[0];
}

// ---- bridge create ----------------------------------------------------------------------------

struct CreateOptions {
  std::string name;
  std::string source;
  std::string dest;
  std::string protocolMapping;
  std::string options;
  std::string description;
};

// The store is opened before the required fields are checked, so with an unusable config directory
// a missing --name still reports the store error first.
Error createRun(const CreateOptions& opts, const Factory& f, IO& io) {
  auto store = openStore(f);
  if (!store) return store.error();
  BridgeConfig b;
  b.Name = opts.name;
  b.SourceConnection = opts.source;
  b.DestConnection = opts.dest;
  if (b.Name.empty()) return Error::New("--name is required");
  if (b.SourceConnection.empty()) return Error::New("--source is required");
  if (b.DestConnection.empty()) return Error::New("--dest is required");
  // An empty --options leaves b.Options empty; otherwise the text must decode as a JSON object
  // into the map, e.g. '{"retries":3}' gives one entry "retries".
  if (!opts.options.empty()) {
    auto err = json::parse(opts.options,
                           [&](json::Reader& r) { return json::decodeMap(r, "", b.Options); });
    if (err) return util::wrap("failed to parse --options JSON", err);
  }
  b.ProtocolMapping = opts.protocolMapping;
  b.Description = opts.description;
  // b is moved into Add, so the confirmation below reads opts.name rather than b.Name.
  if (auto err = store->Add(std::move(b))) return util::wrap("failed to save bridge", err);
  io.out << "✓ Bridge configuration '" << util::forTerminal(opts.name)
         << "' created successfully\n";
  return {};
}

void addCreate(cli::Command& bridge, const Factory& f) {
  auto opts = std::make_shared<CreateOptions>();
  auto& cmd = bridge.add(
      {.use = "create", .shortText = "Create a new bridge configuration", .args = cli::noArgs()});
  auto& flags = cmd.localFlags();
  flags.StringVar(&opts->name, "name", 0, "", "Bridge name (required)");
  flags.StringVar(&opts->source, "source", 0, "", "Source connection name (required)").completer =
      connectionNames(f);
  flags.StringVar(&opts->dest, "dest", 0, "", "Destination connection name (required)").completer =
      connectionNames(f);
  flags.StringVar(&opts->protocolMapping, "protocol-mapping", 0, "",
                  "Protocol mapping (e.g., sftp->s3, auto)");
  flags.StringVar(&opts->options, "options", 0, "", "Additional options as JSON");
  flags.StringVar(&opts->description, "description", 0, "", "Description");
  setRun(cmd, opts, f, createRun);
}

// ---- bridge list ------------------------------------------------------------------------------

struct ListOptions {
  OutputOptions output;
};

// The printer is made before the store is opened, so bad output flags fail without touching the
// store.
Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto store = openStore(f);
  if (!store) return store.error();
  auto list = store->List();
  if (!list) return util::wrap("failed to list bridges", list.error());
  // The total line is added only when printList reports that it drew a table, so neither the
  // empty-list message nor the form encoded by Store::Encode is followed by it.
  const bool table = printList<BridgeConfig>(
      *printer, *list,
      "No bridge configurations found\n\nUse 'pvxctl bridge create' to add a new bridge",
      {.headers = {"NAME", "SOURCE", "DEST", "PROTOCOL MAPPING", "DESCRIPTION"},
       .row =
           [](TableRow& row, const BridgeConfig& b) {
             // An empty description is shown as "-" so the column is never blank.
             row.cells(b.Name, b.SourceConnection, b.DestConnection,
                       mappingOrAuto(b.ProtocolMapping),
                       b.Description.empty() ? "-" : b.Description);
           },
       .encode = bridges::Store::Encode});
  if (table) io.out << "\nTotal: " << list->size() << " bridge configuration(s)\n";
  return printer->end();
}

void addList(cli::Command& bridge, const Factory& f) {
  auto opts = std::make_shared<ListOptions>();
  auto& cmd = bridge.add(
      {.use = "list", .shortText = "List all bridge configurations", .args = cli::noArgs()});
  addOutputFlags(cmd, opts->output, JSONSpelling::Format);
  setRun(cmd, opts, f, listRun);
}

// ---- bridge show ------------------------------------------------------------------------------

void printBridgeConfig(std::ostream& out, const BridgeConfig& b) {
  // A label column of 20 fits the longest label, "Source Connection" (17 characters), with room to
  // spare.
  constexpr size_t column = 20;
  printDetail(out, "Name", b.Name, column);
  printDetail(out, "Source Connection", b.SourceConnection, column);
  printDetail(out, "Dest Connection", b.DestConnection, column);
  printDetail(out, "Protocol Mapping", mappingOrAuto(b.ProtocolMapping), column);
  if (!b.Description.empty()) printDetail(out, "Description", b.Description, column);
  // Description and Options are printed only when present, whereas Created and Updated are always
  // printed.
  if (!b.Options.empty()) {
    out << "Options:\n";
    for (const auto& [key, value] : b.Options)
      out << "  " << key << ": " << json::render(value) << "\n";
  }
  printDetail(out, "Created", util::formatTime(b.CreatedAt), column);
  printDetail(out, "Updated", util::formatTime(b.UpdatedAt), column);
}

Error showRun(const NameOptions& opts, const Factory& f, IO& io) {
  // Rejects an empty name even though one argument was given, e.g. `pvxctl bridge show ""`.
  if (auto err = requireArg(opts.name, "bridge name")) return err;
  auto store = openStore(f);
  if (!store) return store.error();
  auto bridge = store->Get(opts.name);
  // Any failure of Get, not only absence, is reported under "bridge configuration not found".
  if (!bridge) return util::wrap("bridge configuration not found", bridge.error());
  printBridgeConfig(io.out, *bridge);
  return {};
}

void addShow(cli::Command& bridge, const Factory& f) {
  auto& cmd = bridge.add({.use = "show [name]",
                          .shortText = "Show bridge configuration details",
                          .args = cli::exactArgs(1)});
  cmd.completeArg(0, bridgeNames(f));
  setRun(cmd, std::make_shared<NameOptions>(), f, showRun, takeName);
}

// ---- bridge delete ----------------------------------------------------------------------------

Error deleteRun(const NameOptions& opts, const Factory& f, IO& io) {
  if (auto err = requireArg(opts.name, "bridge name")) return err;
  auto store = openStore(f);
  if (!store) return store.error();
  if (auto err = store->Remove(opts.name)) return util::wrap("failed to delete bridge", err);
  io.out << "✓ Bridge configuration '" << util::forTerminal(opts.name) << "' deleted\n";
  return {};
}

void addDelete(cli::Command& bridge, const Factory& f) {
  auto& cmd = bridge.add({.use = "delete [name]",
                          .shortText = "Delete a bridge configuration",
                          .args = cli::exactArgs(1)});
  cmd.completeArg(0, bridgeNames(f));
  setRun(cmd, std::make_shared<NameOptions>(), f, deleteRun, takeName);
}

// ---- bridge test ------------------------------------------------------------------------------

struct TestOptions {
  std::string name;
  ProfileTestFlags flags;
};

// The printer comes first because the tester is told whether JSON output was chosen.
Error testRun(const TestOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.flags.output, f, io.out);
  if (!printer) return printer.error();
  if (auto err = requireArg(opts.name, "bridge name")) return err;
  auto tester = ProfileTester::make(f, opts.flags, printer->json(), io);
  if (!tester) return tester.error();
  auto store = openStore(f);
  if (!store) return store.error();
  auto bridge = store->Get(opts.name);
  if (!bridge) return util::wrap("bridge configuration not found", bridge.error());
  auto dir = f.configDir();
  if (!dir) return util::wrap("failed to open connections store", dir.error());
  auto profiles = connections::newStore(*dir);
  if (!profiles) return util::wrap("failed to open connections store", profiles.error());

  // Both profiles are looked up, and checked, before either is contacted.
  struct End {
    std::string role;
    std::string name;
    connections::ConnectionProfile profile;
  };
  // The order of ends fixes the test order: source first, then destination.
  std::vector<End> ends = {{"source", bridge->SourceConnection, {}},
                           {"destination", bridge->DestConnection, {}}};
  std::string missing;
  for (End& end : ends) {
    auto found = profiles->Get(end.name);
    if (found) {
      end.profile = *found;
      continue;
    }
    // Only a not-found error is collected; any other store error ends the command at once. With
    // both ends missing the message holds both, e.g. "its source connection profile 'a' does not
    // exist; its destination connection profile 'b' does not exist".
    if (found.error().text() != connections::ProfileTraits::notFound) return found.error();
    missing += (missing.empty() ? "" : "; ") + std::string("its ") + end.role +
               " connection profile '" + end.name + "' does not exist";
  }
  if (!missing.empty()) {
    return Error::New("bridge '" + bridge->Name + "' cannot be tested: " + missing);
  }
  // checkTestable runs on both profiles before either is contacted, so a bad destination stops the
  // source test from starting.
  for (const End& end : ends) {
    if (auto err = connections::checkTestable(end.profile)) {
      return util::wrap("the " + end.role + " of bridge '" + bridge->Name + "'", err);
    }
  }

  // In JSON mode one object with the keys "source" and "destination" is built here and written
  // once after the loop.
  std::string records;
  util::json::Writer w(records, 2);
  w.beginObject();
  std::vector<std::string> failed;
  bool interrupted = false;
  // The loop stops after an end whose outcome is interrupted, so an interrupted source test leaves
  // the destination untested.
  for (size_t i = 0; i < ends.size() && !interrupted; ++i) {
    const End& end = ends[i];
    if (!printer->json()) io.out << (i > 0 ? "\n" : "") << "Bridge " << end.role << ":\n";
    auto outcome = (*tester)->test(end.profile);
    // An error from test ends the command without writing the JSON gathered so far.
    if (!outcome) return outcome.error();
    interrupted = outcome->interrupted;
    if (!outcome->ok()) failed.push_back(end.role + " '" + end.name + "'");
    if (printer->json()) {
      w.key(end.role);
      writeSteps(w, outcome->steps);
    } else {
      printVerdict(io.out, end.profile, *outcome);
    }
  }
  if (printer->json()) {
    w.endObject();
    printer->writeJSON(records + "\n");
    if (auto err = printer->end()) return err;
  } else if (!interrupted) {
    io.out << "\n";
    if (failed.empty()) {
      io.out << "✓ Both profiles of bridge '" << util::forTerminal(bridge->Name) << "' work\n";
    } else {
      std::string list;
      // Failed ends are joined with " and ", e.g. "source 'a' and destination 'b'".
      for (const auto& f : failed) list += (list.empty() ? "" : " and ") + f;
      io.out << "✗ Bridge '" << util::forTerminal(bridge->Name) << "': the "
             << util::forTerminal(list) << " failed\n";
    }
  }
  // Interruption outranks failure: 130 first, then 1 when any end failed, else success.
  if (interrupted) return cli::exitWith(130);
  return failed.empty() ? Error() : cli::exitWith(1);
}

void addTest(cli::Command& bridge, const Factory& f) {
  auto opts = std::make_shared<TestOptions>();
  auto& cmd = bridge.add({.use = "test [name]",
                          .shortText = "Test both connection profiles of a bridge",
                          .longText = "Test the source and then the destination connection "
                                      "profile of a bridge from this machine,\nas 'pvxctl "
                                      "connections test' does for one profile.",
                          .args = cli::exactArgs(1)});
  addProfileTestFlags(cmd.localFlags(), opts->flags);
  cmd.completeArg(0, bridgeNames(f));
  setRun(cmd, opts, f, testRun, [](TestOptions& o, const cli::Args& a) { o.name = a[0]; });
}

}  // namespace

// The group itself has no run function; its five subcommands are registered in this order.
void addBridgeCommands(cli::Command& root, const Factory& f) {
  auto& bridge = root.add(
      {.use = "bridge",
       .shortText = "Manage protocol bridge configurations",
       .longText = "Manage protocol bridge configurations that define how to bridge\n"
                   "data between two connection endpoints.\n"
                   "\n"
                   "Bridges allow you to connect different storage protocols (e.g., SFTP to S3)\n"
                   "and stream data between them through the PVX agent network."});
  addCreate(bridge, f);
  addList(bridge, f);
  addShow(bridge, f);
  addDelete(bridge, f);
  addTest(bridge, f);
}

}  // namespace pvx::cmd
