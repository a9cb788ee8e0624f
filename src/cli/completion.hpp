// Shell completion: the hidden "__complete" command and the scripts that call it.
//
// A script runs "<prog> __complete <words before the cursor...> <word at the cursor>" and reads
// one candidate per line ("word" or "word\tdescription"), then a directive line ":<bits>".
// Besides subcommands, flags and valid arguments, it offers the live candidates of the completer
// bound to the word at the cursor (Command::completeArg, Flag::completer).
#pragma once

#include <string>
#include <string_view>

#include "cli/command.hpp"

namespace pvx::cli {

enum CompletionDirective : int {
  kCompleteDefault = 0,     // candidates, and the shell may fall back to file names
  kCompleteError = 1,       // nothing sensible to offer
  kCompleteNoSpace = 2,     // do not add a space after the word
  kCompleteNoFileComp = 4,  // never fall back to file names
};

// Adds the hidden "__complete" command to the root (once).
void addCompletionRequestCommand(Command& root);

std::string bashCompletionScript(std::string_view prog);
std::string zshCompletionScript(std::string_view prog);
std::string fishCompletionScript(std::string_view prog);
std::string powershellCompletionScript(std::string_view prog);

}  // namespace pvx::cli
