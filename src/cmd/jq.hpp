// --jq EXPR: the JSON a command prints, filtered by a jq program (Debian's libjq), as gh and
// kubectl users expect: every command that prints JSON has --jq, which implies the JSON form.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "util/error.hpp"

struct jv_parser;  // libjq's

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

  enum class Output { Terminal, Other };
  struct State;

  // One run of the program over JSON text handed in as it is written (one document, or several
  // one after another, in pieces cut anywhere): each value is filtered as soon as its last byte
  // arrives, and the text is never held whole. Each result goes on its own line: strings raw, as
  // `jq -r` does, anything else as jq prints it. On a terminal (Output::Terminal) a string's
  // control and bidirectional characters other than line breaks and tabs are escaped; elsewhere
  // its bytes go out as they are, for the program reading them. An error of the program ("Cannot
  // index number with \"id\"") or of the text ends the run, after the results so far; later
  // pieces are ignored and every call returns that error.
  class Run {
   public:
    Run(const JqProgram& program, std::ostream& out, Output output);
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    ~Run();

    util::Error feed(std::string_view piece);
    // The text has ended: a value left unfinished fails.
    util::Error finish();

   private:
    util::Error drain();
    State* state_;
    std::ostream& out_;
    Output output_;
    jv_parser* parser_;
    util::Error failure_;
  };

  // One whole run over text.
  util::Error apply(std::string_view text, std::ostream& out, Output output) const;

 private:
  explicit JqProgram(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pvx::cmd
