// The command tree: commands, their flags, argument rules and handlers.
//
// A tree is built fresh for every run (see cmd/root.hpp). Every flag is bound to a variable (a
// field of its command's options), so a handler never looks a flag up by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace pvx::cli {

class Command;

enum class FlagKind { Bool, String, Int, StringArray };

using Args = std::vector<std::string>;

// One completion candidate: the word, and a short note for the shells that show one (zsh, fish).
struct Candidate {
  std::string value;
  std::string description;
};

// Live candidates for a flag's value or a positional argument, given the positional arguments
// typed before it. A completer returns all it knows (the caller keeps those that start with the
// word at the cursor); it runs on every Tab, so it never prints or prompts, and one that cannot
// answer returns nothing.
using Completer = std::function<std::vector<Candidate>(const Args& args)>;

// One flag. Its value lives in the variable it is bound to.
struct Flag {
  std::string name;
  char shorthand = 0;  // 0: no short form
  FlagKind kind = FlagKind::String;
  std::string usage;
  std::string defaultText;  // the default as text, for help ("" for a zero default)
  bool changed = false;     // set on the command line
  bool hidden = false;
  // Candidates for the flag's value (none: the shell's default completion).
  Completer completer;

  // Exactly one of these is set, by the *Var function that made the flag. The optional forms
  // hold a value only when the flag was given (for commands that change only what was asked).
  bool* boolValue = nullptr;
  std::optional<bool>* optionalBool = nullptr;
  std::string* stringValue = nullptr;
  std::optional<std::string>* optionalString = nullptr;
  std::int64_t* intValue = nullptr;
  std::optional<std::int64_t>* optionalInt = nullptr;
  std::vector<std::string>* listValue = nullptr;

  // Parses and stores one occurrence of the flag; the error is the parser's text.
  util::Error set(std::string_view text);
  // "string", "int", "stringArray"; empty for booleans.
  std::string typeWord() const;
};

// An ordered set of flags. Flags are never moved once added, so pointers stay valid.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each binds the flag to target (which must outlive the tree) and stores the default there.
  Flag& BoolVar(bool* target, std::string name, char shorthand, bool def, std::string usage);
  Flag& BoolVar(std::optional<bool>* target, std::string name, char shorthand, std::string usage);
  Flag& StringVar(std::string* target, std::string name, char shorthand, std::string def,
                  std::string usage);
  Flag& StringVar(std::optional<std::string>* target, std::string name, char shorthand,
                  std::string usage);
  Flag& IntVar(std::int64_t* target, std::string name, char shorthand, std::int64_t def,
               std::string usage);
  Flag& IntVar(std::optional<std::int64_t>* target, std::string name, char shorthand,
               std::string usage);
  Flag& StringArrayVar(std::vector<std::string>* target, std::string name, char shorthand,
                       std::string usage);

  Flag* find(std::string_view name) const;
  Flag* findShort(char shorthand) const;
  // Flags in the order they were added.
  std::vector<Flag*> all() const;
  bool empty() const { return flags_.empty(); }

 private:
  Flag& add(Flag flag);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Positional-argument rules; check() returns the refusal, or an empty Error.
struct ArgRule {
  // FromUseLine: None when the use line names no argument ("list"), else Arbitrary.
  enum class Kind { FromUseLine, Arbitrary, None, Exactly, AtMost, AtLeast, ExactlyValid };
  Kind kind = Kind::FromUseLine;
  int n = 0;

  util::Error check(const Command& cmd, const std::vector<std::string>& args) const;
};
ArgRule arbitraryArgs();
ArgRule noArgs();
ArgRule exactArgs(int n);
ArgRule maximumNArgs(int n);
ArgRule minimumNArgs(int n);
// "accepts 3 arg(s), received 2": for handlers whose count depends on their flags.
util::Error acceptsExactly(int n, std::size_t received);
ArgRule exactValidArgs(int n);

// What a handler gets: the selected command and the streams it must print to.
struct Context {
  Command& cmd;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

using Handler = std::function<util::Error(Context&, const Args&)>;

// Texts and rules of a command, given when it is created.
struct CommandInfo {
  std::string use;  // "show [agent-id]": first word is the name
  std::string shortText;
  std::string longText;
  ArgRule args;  // unset: words are refused when the use line names no argument
  std::vector<std::string> validArgs;
  bool hidden = false;
  bool noFlagsInUseLine = false;  // leave "[flags]" off the usage line
  bool rawArgs = false;           // no flag parsing: every word is a positional argument
};

class Command {
 public:
  explicit Command(CommandInfo info);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds a child at the end of the attach order and returns it.
  Command& add(CommandInfo info);
  Command& add(std::unique_ptr<Command> child);

  Command& setRun(Handler run);
  // Binds the candidates of the positional argument at index (0 for the first).
  Command& completeArg(size_t index, Completer completer);
  // The completer of the positional argument at index, or nullptr.
  const Completer* argCompleter(size_t index) const;

  // Flags that apply to this command only / to this command and every command below it.
  FlagSet& localFlags() { return local_; }
  FlagSet& persistentFlags() { return persistent_; }

  const CommandInfo& info() const { return info_; }
  std::string name() const;
  // "pvxctl agents show"
  std::string path() const;
  Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& children() const { return children_; }
  Command* child(std::string_view name) const;
  bool runnable() const { return static_cast<bool>(run_); }
  bool hasSubcommands() const;
  const Handler& handler() const { return run_; }

  // Flag lookup across this command's local and persistent flags and its ancestors'
  // persistent flags (nearest first), then the built-in help flag.
  Flag* lookupFlag(std::string_view name) const;
  Flag* lookupShort(char shorthand) const;
  // Every flag usable on this command: local, own persistent, inherited persistent.
  std::vector<Flag*> localAndOwnFlags() const;
  std::vector<Flag*> inheritedFlags() const;

  // Whether -h/--help was given.
  bool helpRequested() const { return help_; }

 private:
  CommandInfo info_;
  Handler run_;
  std::vector<Completer> argCompleters_;  // by position; an empty one completes nothing live
  FlagSet local_;
  FlagSet persistent_;
  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  mutable std::unique_ptr<FlagSet> helpFlag_;  // -h/--help, made on first lookup
  mutable bool help_ = false;

  friend Flag* helpFlagOf(const Command& cmd);
};

// -h/--help of a command ("help for NAME").
Flag* helpFlagOf(const Command& cmd);

// What a handler returns to end the command with its own exit status and nothing printed on the
// error stream (a report that already said everything, such as a failed verification).
struct ExitStatus : util::ErrorDetail {
  int status = 1;
};
util::Error exitWith(int status);

// A word that names no subcommand of a group: printed like an unknown word at the root, with
// "Run '<group> --help' for usage." in place of the usage text.
struct UnknownCommand : util::ErrorDetail {
  std::string groupPath;
};
// `unknown command "word" for "pvxctl agents"`, plus the "Did you mean this?" block when some
// subcommand of group is close to word.
util::Error unknownCommand(const Command& group, std::string_view word);

// Runs the tree over args (without the program name), printing help, output and failures to the
// streams. Returns the exit status: 0 on success, 1 on failure. Output that cannot be written is
// a failure too ("failed to write output: <reason>"), except a reader that went away (EPIPE).
int execute(Command& root, const std::vector<std::string>& args, std::istream& in,
            std::ostream& out, std::ostream& err);

}  // namespace pvx::cli
