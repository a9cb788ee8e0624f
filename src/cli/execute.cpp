// Dispatch: find the command, parse its flags, check its arguments, run it, report failures.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <istream>
#include <ostream>

#include "cli/command.hpp"
#include "cli/completion.hpp"
#include "cli/find.hpp"
#include "cli/help.hpp"
#include "util/fd_stream.hpp"
#include "util/text.hpp"

namespace pvx::cli {

namespace {

bool isFlagWord(const std::string& w) {
  return w.size() > 1 && w[0] == '-';
}

// The flag a word names ("--name" or "-x") on cmd itself, or failing that on some command below
// it (a subcommand's flag may come before the subcommand's name).
const Flag* flagNamedBelow(const Command& cmd, const std::string& word) {
  const bool isLong = word.rfind("--", 0) == 0;
  const Flag* f =
      isLong ? cmd.lookupFlag(std::string_view(word).substr(2)) : cmd.lookupShort(word[1]);
  if (f) return f;
  for (const auto& child : cmd.children()) {
    if (const Flag* below = flagNamedBelow(*child, word)) return below;
  }
  return nullptr;
}

// Whether a flag word of the form "--name" or "-x" (no "=") consumes the next word. A flag that
// no command here or below knows takes none: it is reported as unknown once the command is found,
// rather than swallowing the command's name.
bool consumesNextWord(const Command& cmd, const std::string& word) {
  if (word.find('=') != std::string::npos) return false;
  if (word.rfind("--", 0) != 0 && word.size() != 2) return false;
  const Flag* f = flagNamedBelow(cmd, word);
  return f && f->kind != FlagKind::Bool;
}

// " (did you mean --debug?)" for a flag of cmd close to the unknown name, else "".
std::string flagSuggestion(const Command& cmd, std::string_view name);

// An error's text for the terminal: it may carry what a server sent or what was typed, so
// controls are escaped; the line breaks and tabs of its own layout stay.
std::string shownError(const util::Error& e) {
  return util::forTerminal(e.text(), util::TerminalKeeps::LineBreaksAndTabs);
}

}  // namespace

size_t firstCommandWord(const Command& cmd, const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") return std::string::npos;
    if (isFlagWord(w)) {
      if (consumesNextWord(cmd, w)) ++i;
      continue;
    }
    return i;
  }
  return std::string::npos;
}

Found findCommand(Command& root, std::vector<std::string> words) {
  Command* cur = &root;
  for (;;) {
    size_t at = firstCommandWord(*cur, words);
    if (at == std::string::npos) break;
    Command* next = cur->child(words[at]);
    if (!next) break;
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(at));
    cur = next;
  }
  return {cur, std::move(words)};
}

util::Error parseFlags(Command& cmd, const std::vector<std::string>& words,
                       std::vector<std::string>& positional) {
  bool flagsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (flagsEnded || !isFlagWord(w)) {
      positional.push_back(w);
      continue;
    }
    if (w == "--") {
      flagsEnded = true;
      continue;
    }
    if (w.rfind("--", 0) == 0) {
      std::string_view body = std::string_view(w).substr(2);
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = cmd.lookupFlag(name);
      if (!f) {
        return util::Error::New("unknown flag: --" + std::string(name) + flagSuggestion(cmd, name));
      }
      if (eq != std::string_view::npos) {
        if (auto err = f->set(body.substr(eq + 1))) return err;
      } else if (f->kind == FlagKind::Bool) {
        if (auto err = f->set("true")) return err;
      } else if (i + 1 < words.size()) {
        if (auto err = f->set(words[++i])) return err;
      } else {
        return util::Error::New("flag needs an argument: --" + std::string(name));
      }
      continue;
    }
    // A cluster of short flags: -dv, -l5, -l=5, -l 5.
    std::string_view cluster = std::string_view(w).substr(1);
    for (size_t j = 0; j < cluster.size(); ++j) {
      char c = cluster[j];
      Flag* f = cmd.lookupShort(c);
      if (!f) {
        return util::Error::New(std::string("unknown shorthand flag: '") + c + "' in -" +
                                std::string(cluster));
      }
      if (j + 1 < cluster.size() && cluster[j + 1] == '=') {
        if (auto err = f->set(cluster.substr(j + 2))) return err;
        break;
      }
      if (f->kind == FlagKind::Bool) {
        if (auto err = f->set("true")) return err;
        continue;
      }
      if (j + 1 < cluster.size()) {
        if (auto err = f->set(cluster.substr(j + 1))) return err;
      } else if (i + 1 < words.size()) {
        if (auto err = f->set(words[++i])) return err;
      } else {
        return util::Error::New(std::string("flag needs an argument: '") + c + "' in -" +
                                std::string(cluster));
      }
      break;
    }
  }
  return {};
}

namespace {

size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string flagSuggestion(const Command& cmd, std::string_view name) {
  const std::string typed = lower(name);
  std::vector<Flag*> flags = cmd.localAndOwnFlags();
  for (Flag* f : cmd.inheritedFlags()) flags.push_back(f);
  for (const Flag* f : flags) {
    if (!f->hidden && editDistance(typed, lower(f->name)) <= 2) {
      return " (did you mean --" + f->name + "?)";
    }
  }
  return "";
}

// "\n\nDid you mean this?\n\tagents\n", or "" when no subcommand of group is close.
std::string suggestionText(const Command& group, std::string_view typed) {
  const std::string t = lower(typed);
  std::string lines;
  for (const auto& c : group.children()) {
    if (c->info().hidden || c->name() == "help") continue;
    const std::string n = lower(c->name());
    if (editDistance(t, n) <= 2 || n.rfind(t, 0) == 0) lines += "\t" + c->name() + "\n";
  }
  return lines.empty() ? "" : "\n\nDid you mean this?\n" + lines;
}

// The first word after a group (or the root) that names none of its subcommands, if any.
const std::string* strayWord(const Command& cmd, const std::vector<std::string>& rest) {
  if (cmd.parent() && cmd.runnable()) return nullptr;
  size_t at = firstCommandWord(cmd, rest);
  return at == std::string::npos ? nullptr : &rest[at];
}

// "help [command]": help of the named command, or of the root.
void addHelpCommand(Command& root) {
  if (root.child("help")) return;
  auto& help = root.add({.use = "help [command]",
                         .shortText = "Help about any command",
                         .longText = "Help provides help for any command in the application.\n"
                                     "Simply type " +
                                     root.name() + " help [path to command] for full details."});
  help.setRun([&root](Context& ctx, const Args& args) -> util::Error {
    Found found = findCommand(root, args);
    if (const std::string* word = strayWord(*found.cmd, found.rest)) {
      return unknownCommand(*found.cmd, *word);
    }
    ctx.out << helpText(*found.cmd);
    return {};
  });
}

// Flushes out and turns a failed write into the command's failure. A reader that went away
// (a closed pipe) is not one: the output was simply no longer wanted.
int finishOutput(std::ostream& out, std::ostream& err, int status) {
  if (out.flush()) return status;
  const int errnum = util::writeErrno(out);
  if (errnum == EPIPE) return status;
  err << "Error: failed to write output: "
      << (errnum ? std::string(std::strerror(errnum)) : std::string("input/output error")) << "\n";
  return 1;
}

}  // namespace

int execute(Command& root, const std::vector<std::string>& args, std::istream& in,
            std::ostream& out, std::ostream& err) {
  addHelpCommand(root);
  addCompletionRequestCommand(root);

  Found found = findCommand(root, args);
  Command& cmd = *found.cmd;

  auto failUnknown = [&](const util::Error& e) {
    const auto* unknown = util::as<UnknownCommand>(e);
    const std::string text = shownError(e);
    err << "Error: " << text << "\n"
        << "Run '" << unknown->groupPath << " --help' for usage.\n"
        << text << "\n";
    return 1;
  };
  auto fail = [&](const util::Error& e) {
    if (util::as<UnknownCommand>(e)) return failUnknown(e);
    const std::string text = shownError(e);
    err << "Error: " << text << "\n" << usageText(cmd) << "\n" << text << "\n";
    return 1;
  };

  // A word after the root or a group that names none of its commands is an unknown command,
  // flags or not: a typo must not pass as a request for help.
  if (const std::string* word = strayWord(cmd, found.rest)) {
    return failUnknown(unknownCommand(cmd, *word));
  }

  std::vector<std::string> positional;
  if (cmd.info().rawArgs) {
    positional = std::move(found.rest);
  } else if (auto e = parseFlags(cmd, found.rest, positional)) {
    return fail(e);
  }

  if (cmd.helpRequested() || !cmd.runnable()) {
    out << helpText(cmd);
    return finishOutput(out, err, 0);
  }
  if (auto e = cmd.info().args.check(cmd, positional)) return fail(e);

  Context ctx{cmd, in, out, err};
  int status = 0;
  if (auto e = cmd.handler()(ctx, positional)) {
    if (const auto* exit = util::as<ExitStatus>(e)) {
      status = exit->status;
    } else {
      status = fail(e);
    }
  }
  return finishOutput(out, err, status);
}

util::Error unknownCommand(const Command& group, std::string_view word) {
  auto detail = std::make_shared<UnknownCommand>();
  detail->groupPath = group.path();
  return util::Error::WithDetail("unknown command " + util::quote(word) + " for " +
                                     util::quote(group.path()) + suggestionText(group, word),
                                 detail);
}

util::Error exitWith(int status) {
  auto detail = std::make_shared<ExitStatus>();
  detail->status = status;
  return util::Error::WithDetail("exit status " + std::to_string(status), detail);
}

}  // namespace pvx::cli
