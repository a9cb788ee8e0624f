/*
 * Builds the help and usage texts a command prints. helpText puts the command's long text, or its
 * short text when there is no long one, above the block that usageText assembles. That block holds
 * the use lines, the visible subcommands and two flag tables, local and inherited. flagUsages and
 * flagUsageText format the flag lines and their defaults. All of these only read the command tree,
 * so they can be called in any order.
 */
#include "cli/help.hpp"

#include <algorithm>

#include "util/text.hpp"

namespace pvx::cli {

namespace {

// Drops trailing spaces, tabs and line breaks, so a flag table's final newline or a long text's
// trailing blank lines add no empty line before the sections the callers append.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

// Only children that are not hidden, sorted by name; stable_sort keeps attach order between equal
// names.
std::vector<const Command*> visibleChildrenByName(const Command& cmd) {
  std::vector<const Command*> out;
  for (const auto& c : cmd.children()) {
    if (!c->info().hidden) out.push_back(c.get());
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Command* a, const Command* b) { return a->name() < b->name(); });
  return out;
}

}  // namespace

std::string useLine(const Command& cmd) {
  // info().use already starts with this command's own name, so only the parent's path is prefixed:
  // use "show [agent-id]" under a parent with path "pvxctl agents" gives "pvxctl agents show
  // [agent-id]".
  std::string line = cmd.parent() ? cmd.parent()->path() + " " + cmd.info().use : cmd.info().use;
  if (!cmd.info().noFlagsInUseLine) line += " [flags]";
  return line;
}

std::string flagUsageText(const Flag& flag) {
  // A flag with no default text shows only its usage; string defaults are quoted and others shown
  // bare, so a default of 16 gives "(default 16)".
  if (flag.defaultText.empty()) return flag.usage;
  return flag.usage + (flag.kind == FlagKind::String
                           ? " (default " + util::quote(flag.defaultText) + ")"
                           : " (default " + flag.defaultText + ")");
}

std::string flagUsages(std::vector<Flag*> flags) {
  std::stable_sort(flags.begin(), flags.end(),
                   [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> lines;  // left column, usage
  size_t width = 0;
  for (const Flag* f : flags) {
    if (f->hidden) continue;
    // A line without a shorthand is indented six spaces, the width of "  -s, ", so every --name
    // starts in the same column.
    std::string left =
        f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    if (auto type = f->typeWord(); !type.empty()) left += " " + type;
    std::string usage = flagUsageText(*f);
    // width ends as the longest left column among visible flags; each usage then starts three
    // spaces past it, so left columns of 10 and 14 characters get 7 and 3 spaces.
    width = std::max(width, left.size());
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (const auto& [left, usage] : lines) {
    out += left;
    out.append(width - left.size() + 3, ' ');
    out += usage;
    out += '\n';
  }
  return out;
}

std::string usageText(const Command& cmd) {
  const bool subcommands = cmd.hasSubcommands();
  std::string out = "Usage:";
  // A command can be both runnable and a parent; then both usage lines appear.
  if (cmd.runnable()) out += "\n  " + useLine(cmd);
  if (subcommands) out += "\n  " + cmd.path() + " [command]";
  if (subcommands) {
    out += "\n\nAvailable Commands:";
    auto children = visibleChildrenByName(cmd);
    size_t width = 0;
    // Names are padded to the longest visible name plus two spaces, so the short texts line up.
    for (const Command* c : children) width = std::max(width, c->name().size());
    for (const Command* c : children) {
      std::string name = c->name();
      out += "\n  " + name + std::string(width - name.size() + 2, ' ') + c->info().shortText;
    }
  }
  if (auto local = cmd.localAndOwnFlags(); !local.empty()) {
    out += "\n\nFlags:\n" + trimRight(flagUsages(local));
  }
  if (auto inherited = cmd.inheritedFlags(); !inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + trimRight(flagUsages(inherited));
  }
  if (subcommands) {
    out += "\n\nUse \"" + cmd.path() + " [command] --help\" for more information about a command.";
  }
  out += '\n';
  return out;
}

std::string helpText(const Command& cmd) {
  std::string top =
      trimRight(cmd.info().longText.empty() ? cmd.info().shortText : cmd.info().longText);
  std::string out;
  if (!top.empty()) out = top + "\n\n";
  if (cmd.runnable() || cmd.hasSubcommands()) out += usageText(cmd);
  return out;
}

}  // namespace pvx::cli
