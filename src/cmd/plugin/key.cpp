/*
 * Registers the plugin key group, which adds, lists and removes trusted public keys kept in a file
 * key store under the plugin base directory. Each key is stored under the id that keyIDFor derives
 * from a plugin name. add and remove first check that name against the installer's plugin name
 * rule. add reads key text from a file or standard input and parses it before storing it. list
 * prints one row per stored id with its fingerprint, as a table or as JSON through the output
 * printer. newKeyStore is shared with install, which looks keys up under the same ids.
 */
#include <istream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>

#include "cmd/output.hpp"
#include "cmd/plugin/commands.hpp"
#include "plugin/installer/installer.hpp"
#include "plugin/verifier/keystore.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::cmd::plugin {

namespace {

namespace verifier = pvx::plugin::verifier;
using util::Error;

// Plugin names become file names in the key directory, so they follow the plugin name rule.
Error checkPluginName(const std::string& name) {
  // The empty check comes before the pattern check, so an empty name gets the shared "plugin name
  // must not be empty" message.
  if (auto err = requireArg(name, "plugin name")) return err;
  if (!pvx::plugin::installer::isValidPluginName(name)) {
    return Error::New("invalid plugin name: " + util::quote(name));
  }
  return {};
}

// ---- plugin key add ---------------------------------------------------------------------------

struct AddOptions {
  std::string name;
  std::string source;  // a file, or "-" for standard input
};

// The name and the source are checked before any input is read, so a bad name never consumes
// standard input.
Error addRun(const AddOptions& opts, const Factory& f, IO& io) {
  if (auto err = checkPluginName(opts.name)) return err;
  if (auto err = requireArg(opts.source, "key file")) return err;
  std::string text;
  if (opts.source == "-") {
    // With "-", all of standard input is read to its end, not just one line; parsePublicKey then
    // judges the whole text.
    text.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
  } else {
    auto read = util::readFile(opts.source);
    if (!read) return util::wrap("failed to read key", read.error());
    text = std::move(*read);
  }
  // Parse errors are returned unwrapped, and nothing reaches the store unless the text parses.
  auto key = verifier::parsePublicKey(text);
  if (!key) return key.error();
  if (auto err = newKeyStore(f)->AddKey(verifier::keyIDFor(opts.name), *key)) {
    return util::wrap("failed to save key", err);
  }
  // Prints the fingerprint of the key just stored, which is the same text list shows for it.
  io.out << "✓ Trusted key for plugin " << util::forTerminal(opts.name) << " ("
         << verifier::keyFingerprint(*key) << ")\n";
  return {};
}

void addKeyAddCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(cli::CommandInfo{
      .use = "add <plugin> <file|->",
      .shortText = "Trust a publisher's public key for a plugin",
      .longText = "Trust the Ed25519 public key that signs a plugin's packages.\n"
                  "\n"
                  "The key is a PEM \"PUBLIC KEY\" block (as `openssl pkey -pubout` writes it) or\n"
                  "the 32-byte key in Base64, read from a file or, with \"-\", standard input.\n"
                  "Signed packages of the plugin then install as verified, and a package whose\n"
                  "signature does not match the key is refused.",
      .args = cli::exactArgs(2)});
  // exactArgs(2) guarantees both arguments: a[0] is the plugin, and a[1] is the file or "-".
  setRun(cmd, std::make_shared<AddOptions>(), f, addRun, [](AddOptions& o, const cli::Args& a) {
    o.name = a[0];
    o.source = a[1];
  });
}

// ---- plugin key list --------------------------------------------------------------------------

struct ListOptions {
  OutputOptions output;
};

// The fingerprint column holds "(unreadable)" when a listed id has no key that loads.
struct KeyRow {
  std::string id;
  std::string fingerprint;
};

// The JSON is built by hand so the field names are keyId and fingerprint. printList uses it in
// place of the record encoders and appends the line break.
std::string encodeKeyRows(const std::vector<KeyRow>& rows) {
  std::string out;
  util::json::Writer w(out, 2);
  w.beginArray();
  for (const auto& row : rows) {
    w.beginObject();
    w.key("keyId");
    w.string(row.id);
    w.key("fingerprint");
    w.string(row.fingerprint);
    w.endObject();
  }
  w.endArray();
  return out;
}

// The printer is made first, so a bad format or --jq expression fails before the key store is
// read.
Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto store = newKeyStore(f);
  auto ids = store->ListKeys();
  if (!ids) return util::wrap("failed to list keys", ids.error());
  std::vector<KeyRow> rows;
  for (const auto& id : *ids) {
    // A key that fails to load does not stop the listing; its row is marked "(unreadable)"
    // instead.
    auto key = store->GetKey(id);
    rows.push_back({id, key ? verifier::keyFingerprint(*key) : "(unreadable)"});
  }
  // The empty text spans three lines: the notice, a blank line and the hint, and printList adds
  // the final break.
  printList<KeyRow>(*printer, rows,
                    "No trusted keys\n\nUse 'pvxctl plugin key add <plugin> <file>' to trust one",
                    {.headers = {"KEY ID", "FINGERPRINT"},
                     .row = [](TableRow& row, const KeyRow& k) { row.cells(k.id, k.fingerprint); },
                     .encode = encodeKeyRows});
  // printList's result is unused because this list has no footer. end() returns --jq's first
  // error.
  return printer->end();
}

void addKeyListCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(cli::CommandInfo{
      .use = "list", .shortText = "List trusted public keys", .args = cli::noArgs()});
  auto opts = std::make_shared<ListOptions>();
  addOutputFlags(cmd, opts->output);
  setRun(cmd, opts, f, listRun);
}

// ---- plugin key remove ------------------------------------------------------------------------

struct RemoveOptions {
  std::string name;
};

Error removeRun(const RemoveOptions& opts, const Factory& f, IO& io) {
  if (auto err = checkPluginName(opts.name)) return err;
  // No confirmation is asked. Any store error comes back wrapped in "failed to remove key".
  if (auto err = newKeyStore(f)->RemoveKey(verifier::keyIDFor(opts.name))) {
    return util::wrap("failed to remove key", err);
  }
  io.out << "✓ Key for plugin " << util::forTerminal(opts.name) << " removed\n";
  return {};
}

void addKeyRemoveCommand(cli::Command& parent, const Factory& f) {
  auto& cmd = parent.add(cli::CommandInfo{.use = "remove <plugin>",
                                          .shortText = "Stop trusting a plugin's public key",
                                          .args = cli::exactArgs(1)});
  setRun(cmd, std::make_shared<RemoveOptions>(), f, removeRun,
         [](RemoveOptions& o, const cli::Args& a) { o.name = a[0]; });
}

}  // namespace

std::shared_ptr<pvx::plugin::verifier::FileKeyStore> newKeyStore(const Factory& f) {
  // Keys live in the "keys" subdirectory of the factory's plugin base directory.
  return verifier::newFileKeyStore(f.pluginBaseDir() / "keys");
}

void addKeyCommands(cli::Command& parent, const Factory& f) {
  // The group is given no run here; it only holds the add, list and remove commands.
  auto& group =
      parent.add(cli::CommandInfo{.use = "key", .shortText = "Manage trusted plugin signing keys"});
  addKeyAddCommand(group, f);
  addKeyListCommand(group, f);
  addKeyRemoveCommand(group, f);
}

}  // namespace pvx::cmd::plugin
