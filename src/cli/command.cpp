/*
 * A small command-line framework: flags bound to the caller's variables, rules on argument counts,
 * and a tree of commands. FlagSet owns its Flags, and the Var functions store each default into
 * the caller's target at once. Flag::set then writes parsed text through that target and marks the
 * flag changed. Each Command holds its info, children, handler and per-argument completers; a
 * child's parent_ pointer lets path, inheritedFlags and flag lookup walk up to the root. Flag
 * lookup tries local flags, then the persistent flags of the command and each ancestor, then a
 * help flag created on first use for each command.
 */
#include "cli/command.hpp"

#include <charconv>

#include "util/text.hpp"

namespace pvx::cli {

namespace {

// Only these exact spellings are accepted; "yes" and "TRUE " both fail.
bool parseBool(std::string_view text, bool& out) {
  static constexpr std::string_view truthy[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view falsy[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto t : truthy) {
    // The comma expression stores the value, then returns true.
    if (text == t) return (out = true), true;
  }
  for (auto f : falsy) {
    if (text == f) return (out = false), true;
  }
  return false;
}

}  // namespace

// ---- Flag -------------------------------------------------------------------------------------

std::string Flag::typeWord() const {
  switch (kind) {
    case FlagKind::Bool: return "";
    case FlagKind::String: return "string";
    case FlagKind::Int: return "int";
    case FlagKind::StringArray: return "stringArray";
  }
  return "";
}

util::Error Flag::set(std::string_view text) {
  auto invalid = [&](std::string_view why) {
    // For example, "-n, --name" when a shorthand exists, otherwise "--name".
    std::string spelled = shorthand ? std::string("-") + shorthand + ", --" + name : "--" + name;
    return util::Error::New("invalid argument " + util::quote(text) + " for " +
                            util::quote(spelled) + " flag: " + std::string(why));
  };
  switch (kind) {
    case FlagKind::Bool: {
      bool v = false;
      if (!parseBool(text, v)) return invalid("expected true or false");
      // Each Var function sets exactly one target pointer, and this branch picks the optional one
      // when it was used.
      if (optionalBool) {
        *optionalBool = v;
      } else {
        *boolValue = v;
      }
      break;
    }
    case FlagKind::String:
      if (optionalString) {
        *optionalString = std::string(text);
      } else {
        *stringValue = std::string(text);
      }
      break;
    case FlagKind::Int: {
      std::int64_t v = 0;
      std::string_view digits = text;
      // One leading '+' is dropped because std::from_chars does not accept it.
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // Range is checked first, so "99999999999999999999" reports out of range rather than
      // "expected an integer".
      if (ec == std::errc::result_out_of_range) return invalid("value out of range");
      // This refuses "", a bare "+" (nothing left after the '+'), trailing text as in "12x", and
      // "+-5", which from_chars would otherwise read as -5 once the '+' is stripped.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
          (text.size() > 1 && text[0] == '+' && text[1] == '-')) {
        return invalid("expected an integer");
      }
      if (optionalInt) {
        *optionalInt = v;
      } else {
        *intValue = v;
      }
      break;
    }
    // Each use of the flag appends, so repeating it builds up a list.
    case FlagKind::StringArray: listValue->emplace_back(text); break;
  }
  // changed is set only after a successful parse.
  changed = true;
  return {};
}

// ---- FlagSet ----------------------------------------------------------------------------------

Flag& FlagSet::add(Flag flag) {
  // Flags are held by unique_ptr so that returned Flag& and Flag* stay valid as the vector grows.
  flags_.push_back(std::make_unique<Flag>(std::move(flag)));
  return *flags_.back();
}

Flag& FlagSet::BoolVar(bool* target, std::string name, char shorthand, bool def,
                       std::string usage) {
  // A false default is shown as no default at all.
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .kind = FlagKind::Bool,
         .usage = std::move(usage),
         .defaultText = def ? "true" : ""};
  f.boolValue = target;
  Flag& added = add(std::move(f));
  *added.boolValue = def;
  return added;
}

Flag& FlagSet::BoolVar(std::optional<bool>* target, std::string name, char shorthand,
                       std::string usage) {
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .kind = FlagKind::Bool,
         .usage = std::move(usage)};
  f.optionalBool = target;
  // Optional targets are emptied at registration, so an empty value later means the flag was not
  // given.
  target->reset();
  return add(std::move(f));
}

Flag& FlagSet::StringVar(std::string* target, std::string name, char shorthand, std::string def,
                         std::string usage) {
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .kind = FlagKind::String,
         .usage = std::move(usage),
         .defaultText = def};
  f.stringValue = target;
  Flag& added = add(std::move(f));
  *added.stringValue = std::move(def);
  return added;
}

Flag& FlagSet::StringVar(std::optional<std::string>* target, std::string name, char shorthand,
                         std::string usage) {
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .kind = FlagKind::String,
         .usage = std::move(usage)};
  f.optionalString = target;
  target->reset();
  return add(std::move(f));
}

Flag& FlagSet::IntVar(std::optional<std::int64_t>* target, std::string name, char shorthand,
                      std::string usage) {
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .kind = FlagKind::Int,
         .usage = std::move(usage)};
  f.optionalInt = target;
  target->reset();
  return add(std::move(f));
}

Flag& FlagSet::IntVar(std::int64_t* target, std::string name, char shorthand, std::int64_t def,
                      std::string usage) {
  // A zero default is shown as no default.
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .kind = FlagKind::Int,
         .usage = std::move(usage),
         .defaultText = def ? std::to_string(def) : ""};
  f.intValue = target;
  Flag& added = add(std::move(f));
  *added.intValue = def;
  return added;
}

Flag& FlagSet::StringArrayVar(std::vector<std::string>* target, std::string name, char shorthand,
                              std::string usage) {
  Flag f{.name = std::move(name),
         .shorthand = shorthand,
         .kind = FlagKind::StringArray,
         .usage = std::move(usage)};
  f.listValue = target;
  Flag& added = add(std::move(f));
  // The list is cleared at registration, so only values from the command line end up in it.
  added.listValue->clear();
  return added;
}

Flag* FlagSet::find(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::findShort(char shorthand) const {
  for (const auto& f : flags_) {
    if (f->shorthand == shorthand) return f.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::all() const {
  std::vector<Flag*> out;
  out.reserve(flags_.size());
  for (const auto& f : flags_) out.push_back(f.get());
  return out;
}

// ---- Argument rules ---------------------------------------------------------------------------

ArgRule arbitraryArgs() {
  return {ArgRule::Kind::Arbitrary, 0};
}
ArgRule noArgs() {
  return {ArgRule::Kind::None, 0};
}
ArgRule exactArgs(int n) {
  return {ArgRule::Kind::Exactly, n};
}
ArgRule maximumNArgs(int n) {
  return {ArgRule::Kind::AtMost, n};
}
ArgRule minimumNArgs(int n) {
  return {ArgRule::Kind::AtLeast, n};
}
util::Error acceptsExactly(int n, std::size_t received) {
  return util::Error::New("accepts " + std::to_string(n) + " arg(s), received " +
                          std::to_string(received));
}
ArgRule exactValidArgs(int n) {
  return {ArgRule::Kind::ExactlyValid, n};
}

util::Error ArgRule::check(const Command& cmd, const std::vector<std::string>& args) const {
  const int count = static_cast<int>(args.size());
  // This lambda hides the free function inside check and calls it with this rule's n.
  auto acceptsExactly = [&] { return cli::acceptsExactly(n, args.size()); };
  switch (kind) {
    case Kind::FromUseLine:
    // FromUseLine is treated like Arbitrary here.
    case Kind::Arbitrary: return {};
    case Kind::None:
      if (count > 0) {
        return util::Error::New("unknown command " + util::quote(args[0]) + " for " +
                                util::quote(cmd.path()));
      }
      return {};
    case Kind::Exactly:
      if (count != n) return acceptsExactly();
      return {};
    case Kind::AtMost:
      if (count > n) {
        return util::Error::New("accepts at most " + std::to_string(n) + " arg(s), received " +
                                std::to_string(count));
      }
      return {};
    case Kind::AtLeast:
      if (count < n) {
        return util::Error::New("requires at least " + std::to_string(n) +
                                " arg(s), only received " + std::to_string(count));
      }
      return {};
    case Kind::ExactlyValid: {
      if (count != n) return acceptsExactly();
      const auto& valid = cmd.info().validArgs;
      for (const auto& a : args) {
        bool ok = false;
        // Every argument must equal one of validArgs; with validArgs {"json","yaml"}, "xml" is
        // refused.
        for (const auto& v : valid) ok = ok || v == a;
        if (!ok) {
          return util::Error::New("invalid argument " + util::quote(a) + " for " +
                                  util::quote(cmd.path()));
        }
      }
      return {};
    }
  }
  return {};
}

// ---- Command ----------------------------------------------------------------------------------

Command::Command(CommandInfo info) : info_(std::move(info)) {
  // A command that names no argument refuses any, rather than dropping what was typed.
  if (info_.args.kind == ArgRule::Kind::FromUseLine) {
    // For example, use "get NAME" contains a space, so it takes arbitrary arguments, while "list"
    // without rawArgs takes none.
    const bool namesArguments = info_.use.find(' ') != std::string::npos || info_.rawArgs;
    info_.args = namesArguments ? arbitraryArgs() : noArgs();
  }
}

Command& Command::add(CommandInfo info) {
  return add(std::make_unique<Command>(std::move(info)));
}

Command& Command::add(std::unique_ptr<Command> child) {
  // The parent owns the child, and the back pointer lets path(), inheritedFlags() and the lookups
  // walk up the tree.
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::setRun(Handler run) {
  run_ = std::move(run);
  return *this;
}

Command& Command::completeArg(size_t index, Completer completer) {
  // Resizing leaves gaps as empty completers, which argCompleter reports as nullptr.
  if (argCompleters_.size() <= index) argCompleters_.resize(index + 1);
  argCompleters_[index] = std::move(completer);
  return *this;
}

const Completer* Command::argCompleter(size_t index) const {
  return index < argCompleters_.size() && argCompleters_[index] ? &argCompleters_[index] : nullptr;
}

std::string Command::name() const {
  const auto& use = info_.use;
  // The name is use up to the first space; with no space, npos takes the whole string.
  return use.substr(0, use.find(' '));
}

std::string Command::path() const {
  // Names are joined from the root down, as in "root child grandchild".
  return parent_ ? parent_->path() + " " + name() : name();
}

Command* Command::child(std::string_view childName) const {
  for (const auto& c : children_) {
    if (c->name() == childName) return c.get();
  }
  return nullptr;
}

bool Command::hasSubcommands() const {
  for (const auto& c : children_) {
    // Hidden children do not count as subcommands.
    if (!c->info().hidden) return true;
  }
  return false;
}

Flag* helpFlagOf(const Command& cmd) {
  // The help flag set is created on the first request and kept, so every later call returns the
  // same Flag bound to help_.
  if (!cmd.helpFlag_) {
    cmd.helpFlag_ = std::make_unique<FlagSet>();
    cmd.helpFlag_->BoolVar(&cmd.help_, "help", 'h', false, "help for " + cmd.name());
  }
  return cmd.helpFlag_->find("help");
}

std::vector<Flag*> Command::localAndOwnFlags() const {
  std::vector<Flag*> out = local_.all();
  for (Flag* f : persistent_.all()) out.push_back(f);
  out.push_back(helpFlagOf(*this));
  return out;
}

std::vector<Flag*> Command::inheritedFlags() const {
  std::vector<Flag*> out;
  // Ancestors are walked nearest first. A name already collected, or defined locally or
  // persistently on this command, hides a farther flag with the same name.
  for (const Command* p = parent_; p; p = p->parent_) {
    for (Flag* f : p->persistent_.all()) {
      bool shadowed = false;
      for (Flag* seen : out) shadowed = shadowed || seen->name == f->name;
      if (!shadowed && !local_.find(f->name) && !persistent_.find(f->name)) out.push_back(f);
    }
  }
  return out;
}

Flag* Command::lookupFlag(std::string_view flagName) const {
  // Local flags win over persistent ones. Persistent flags are searched from this command up to
  // the root, so the nearest definition is found.
  if (Flag* f = local_.find(flagName)) return f;
  for (const Command* c = this; c; c = c->parent_) {
    if (Flag* f = c->persistent_.find(flagName)) return f;
  }
  // The built-in help flag is used only when no declared flag is named "help"; 'h' below follows
  // the same rule.
  if (flagName == "help") return helpFlagOf(*this);
  return nullptr;
}

Flag* Command::lookupShort(char shorthand) const {
  if (Flag* f = local_.findShort(shorthand)) return f;
  for (const Command* c = this; c; c = c->parent_) {
    if (Flag* f = c->persistent_.findShort(shorthand)) return f;
  }
  if (shorthand == 'h') return helpFlagOf(*this);
  return nullptr;
}

}  // namespace pvx::cli
