// Selecting the command a command line names and reading its flags (shared by dispatch and
// completion).
#pragma once

#include <string>
#include <vector>

#include "cli/command.hpp"

namespace pvx::cli {

struct Found {
  Command* cmd;
  std::vector<std::string> rest;  // the words left: flags and positional arguments
};

// The index of the first word that is neither a flag nor a flag's value, or npos. Flags the
// command does not know are assumed to take a value, so "--server X agents list" still finds
// "agents" before the flag is known; "--" ends the search.
size_t firstCommandWord(const Command& cmd, const std::vector<std::string>& words);

// Walks the words to the deepest command they name.
Found findCommand(Command& root, std::vector<std::string> words);

// Sets cmd's flags from words (the rest of a Found) and appends the other words to positional;
// the error is the parser's text ("unknown flag: --x").
util::Error parseFlags(Command& cmd, const std::vector<std::string>& words,
                       std::vector<std::string>& positional);

}  // namespace pvx::cli
