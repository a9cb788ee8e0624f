// --jq EXPR: the JSON a command prints, filtered by a jq program (Debian's libjq), as gh and
// kubectl users expect: every command that has --json has --jq, which implies --json.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "cmd/factory.hpp"
#include "util/error.hpp"

namespace pvx::cmd {

// A compiled jq program.
class JqProgram {
 public:
  // A program that does not compile fails with jq's own words:
  // "invalid --jq expression \".[\": syntax error, unexpected $end ...".
  static util::Result<JqProgram> compile(std::string_view expression);

  JqProgram(JqProgram&&) noexcept;
  JqProgram& operator=(JqProgram&&) noexcept;
  ~JqProgram();

  // Runs the program over each JSON value in text (one document, or several one after another)
  // and writes each result on its own line: strings raw, as `jq -r` does, anything else as jq
  // prints it. On a terminal (Output::Terminal) a string's control and bidirectional characters
  // other than line breaks and tabs are escaped; elsewhere its bytes go out as they are, for the
  // program reading them. An error of the program ("Cannot index number with \"id\"") ends it,
  // after the results so far.
  enum class Output { Terminal, Other };
  util::Error apply(std::string_view text, std::ostream& out, Output output) const;

  struct State;

 private:
  explicit JqProgram(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Gives every runnable command under root that has --json (or -o/--output json) a --jq flag;
// f says whether standard output is a terminal.
void addJqFlags(cli::Command& root, const Factory& f);

}  // namespace pvx::cmd
