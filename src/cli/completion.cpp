/*
 * Answers the hidden "__complete" request and builds the shell scripts that send it. The request
 * handler passes every word unparsed to complete, which uses findCommand to reach the command the
 * words name. It then offers, in order of preference, a bound completer's live candidates, flag
 * names, or subcommands and valid arguments. Candidates go out one per line as "word" or
 * "word\tdescription", followed by the directive complete returns, printed as ":<n>". Live
 * completion first runs parseFlags over the typed words, so a completer reads flag variables that
 * are already set. Each script builder swaps the program name into a fixed script that sends this
 * request and reads those lines back.
 */
#include "cli/completion.hpp"

#include <optional>
#include <ostream>

#include "cli/find.hpp"

namespace pvx::cli {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
  // substr clamps to the size of s, so a shorter s compares unequal; an empty prefix matches every
  // s.
  return s.substr(0, prefix.size()) == prefix;
}

// The flag a word like "--server" or "-s" names when that flag still waits for its value.
const Flag* flagAwaitingValue(const Command& cmd, const std::string& word) {
  // A word holding "=" already carries its value, and a lone "-" names no flag. Only the
  // two-character short form counts, so a cluster such as "-ab" awaits nothing.
  if (word.size() < 2 || word[0] != '-' || word.find('=') != std::string::npos) return nullptr;
  const Flag* f = startsWith(word, "--") ? cmd.lookupFlag(std::string_view(word).substr(2))
                  : word.size() == 2     ? cmd.lookupShort(word[1])
                                         : nullptr;
  // Unknown flags and boolean flags give nullptr, since a boolean never takes a separate word.
  return f && f->kind != FlagKind::Bool ? f : nullptr;
}

// Prints the candidates that start with toComplete, one "word\tdescription" line each. A word
// with a tab or line break cannot travel in this format and is left out; such characters in a
// description become spaces.
void offerLive(const std::vector<Candidate>& candidates, std::string_view toComplete,
               std::ostream& out) {
  for (const Candidate& c : candidates) {
    // Empty words are skipped because they would print a blank line, and the scripts ignore blank
    // lines.
    if (c.value.empty() || !startsWith(c.value, toComplete) ||
        c.value.find_first_of("\t\r\n") != std::string::npos) {
      continue;
    }
    out << c.value;
    if (!c.description.empty()) {
      std::string description = c.description;
      for (char& ch : description) {
        // Control bytes and DEL become spaces so the description cannot split the line or move the
        // terminal's cursor.
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
      }
      out << '\t' << description;
    }
    out << '\n';
  }
}

// The live candidates for the word at the cursor, when a completer is bound to it: the value of
// the flag words ends in, or the next positional argument. The flags typed so far are set first,
// so a completer sees them (a group's --server, say); a line that does not parse gets none.
std::optional<std::vector<Candidate>> liveCandidates(Command& cmd, std::vector<std::string> rest) {
  // A raw-argument command has no flags to parse, so it gets no live candidates and complete falls
  // back to its static offers.
  if (cmd.info().rawArgs) return std::nullopt;
  const Flag* awaiting = rest.empty() ? nullptr : flagAwaitingValue(cmd, rest.back());
  // The flag word is dropped because parseFlags would otherwise refuse a trailing value-taking
  // flag with "flag needs an argument".
  if (awaiting) rest.pop_back();
  const Completer* completer = nullptr;
  std::vector<std::string> positional;
  // parseFlags stores into the bound variables as it goes; an error from it means the line did not
  // parse.
  const bool parsed = !parseFlags(cmd, rest, positional);
  if (awaiting) {
    completer = awaiting->completer ? &awaiting->completer : nullptr;
  } else {
    // The count of positionals so far is the index of the word being typed; after "show abc" it is
    // 1, which selects the second argument's completer.
    completer = cmd.argCompleter(positional.size());
  }
  if (!completer) return std::nullopt;
  // A bound completer on an unparsable line still yields an empty list, so complete answers
  // NoFileComp instead of falling back to file names.
  if (!parsed) return std::vector<Candidate>{};
  return (*completer)(positional);
}

int complete(Command& root, std::vector<std::string> words, const std::string& toComplete,
             std::ostream& out) {
  Found found = findCommand(root, words);
  Command& cmd = *found.cmd;

  // words.back() is the word before the cursor; when it names a value-taking flag, toComplete is
  // that flag's value even if it starts with "-".
  const bool flagValueWanted = !words.empty() && flagAwaitingValue(cmd, words.back());
  if (flagValueWanted || !startsWith(toComplete, "-")) {
    if (auto live = liveCandidates(cmd, found.rest)) {
      offerLive(*live, toComplete, out);
      return kCompleteNoFileComp;
    }
  }
  // A flag value with no completer lets the shell complete file names.
  if (flagValueWanted) return kCompleteDefault;

  if (startsWith(toComplete, "-")) {
    std::vector<Flag*> flags = cmd.localAndOwnFlags();
    for (Flag* f : cmd.inheritedFlags()) flags.push_back(f);
    for (const Flag* f : flags) {
      if (f->hidden) continue;
      std::string longForm = "--" + f->name;
      if (startsWith(longForm, toComplete)) out << longForm << '\t' << f->usage << '\n';
      // Short forms appear only for a bare "-": "-" lists both "--server" and "-s", while "--s"
      // lists only long names.
      if (toComplete == "-" && f->shorthand) out << '-' << f->shorthand << '\t' << f->usage << '\n';
    }
    return kCompleteNoFileComp;
  }

  // Positional words typed after the command's name (flags and their values left out).
  size_t positional = 0;
  for (size_t i = 0; i < found.rest.size(); ++i) {
    // Flag words and the value a flag consumes are not counted; a lone "-" counts as a positional.
    if (found.rest[i].size() > 1 && found.rest[i][0] == '-') {
      if (flagAwaitingValue(cmd, found.rest[i])) ++i;
      continue;
    }
    ++positional;
  }

  bool offered = false;
  // Subcommands and valid arguments are offered only in the first positional slot.
  if (positional == 0) {
    for (const auto& c : cmd.children()) {
      if (c->info().hidden || !startsWith(c->name(), toComplete)) continue;
      out << c->name() << '\t' << c->info().shortText << '\n';
      offered = true;
    }
    for (const auto& v : cmd.info().validArgs) {
      if (startsWith(v, toComplete)) out << v << '\n';
      offered = true;
    }
  }
  const auto rule = cmd.info().args.kind;
  // File names stay allowed only for a command with no subcommands, no valid arguments and a rule
  // other than None.
  if (offered || cmd.hasSubcommands() || !cmd.info().validArgs.empty() ||
      rule == ArgRule::Kind::None) {
    return kCompleteNoFileComp;
  }
  return kCompleteDefault;
}

// Replaces every "@PROG@" with prog; "a @PROG@ b" with prog "x" gives "a x b".
std::string withProgram(std::string_view script, std::string_view prog) {
  std::string out;
  constexpr std::string_view marker = "@PROG@";
  size_t pos = 0;
  while (true) {
    size_t at = script.find(marker, pos);
    // When no marker is left, at is npos, so the length is huge and substr takes the rest of
    // script.
    out.append(script.substr(pos, at - pos));
    if (at == std::string_view::npos) break;
    out.append(prog);
    pos = at + marker.size();
  }
  return out;
}

}  // namespace

void addCompletionRequestCommand(Command& root) {
  // execute calls this on every run, so a second call must not attach another child.
  if (root.child("__complete")) return;
  auto& cmd = root.add({.use = "__complete [words...] [word at cursor]",
                        .shortText = "Answer a completion script's request",
                        .hidden = true,
                        .rawArgs = true});
  // The handler captures root by reference, so root must outlive the tree's use of this command.
  cmd.setRun([&root](Context& ctx, const Args& args) -> util::Error {
    std::vector<std::string> words(args.begin(), args.end());
    std::string toComplete;
    if (!words.empty()) {
      // The last word is the one at the cursor; the scripts pass an empty word when the cursor
      // starts a new one.
      toComplete = words.back();
      words.pop_back();
    }
    int directive = complete(root, words, toComplete, ctx.out);
    // The directive goes last because every script reads it from the final line.
    ctx.out << ':' << directive << '\n';
    return {};
  });
}

std::string bashCompletionScript(std::string_view prog) {
  // Bash keeps only the word before each tab, clears its replies on bit 1, and turns on default
  // file completion when nothing came back and bit 4 is clear.
  static constexpr std::string_view script = R"SCRIPT(# bash completion for @PROG@
#
# Candidates come from "@PROG@ __complete <words...> <current word>": one per line, a tab before
# the description, and a last line ":<directive>" (1 error, 2 no space, 4 no file names).

__@PROG@_complete() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        cur="${COMP_WORDS[COMP_CWORD]}"
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local out
    out=$("${words[0]}" __complete "${words[@]:1:cword-1}" "$cur" 2>/dev/null) || return 0

    local directive=${out##*:}
    [[ $directive =~ ^[0-9]+$ ]] || directive=0
    COMPREPLY=()
    local line
    while IFS= read -r line; do
        [[ -z $line || $line == :* ]] && continue
        COMPREPLY+=("${line%%$'\t'*}")
    done <<< "$out"

    if (( directive & 1 )); then
        COMPREPLY=()
        return 0
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( ${#COMPREPLY[@]} == 0 )) && (( (directive & 4) == 0 )); then
        compopt -o default 2>/dev/null
    fi
    if declare -F __ltrim_colon_completions >/dev/null 2>&1; then
        __ltrim_colon_completions "$cur"
    fi
    return 0
}

complete -o bashdefault -F __@PROG@_complete @PROG@
)SCRIPT";
  return withProgram(script, prog);
}

std::string zshCompletionScript(std::string_view prog) {
  // Colons in names are escaped because _describe treats a colon as the separator between name and
  // description.
  static constexpr std::string_view script = R"SCRIPT(#compdef @PROG@
# zsh completion for @PROG@
#
# Candidates come from "@PROG@ __complete <words...> <current word>": one per line, a tab before
# the description, and a last line ":<directive>" (1 error, 2 no space, 4 no file names).

_@PROG@() {
    local -a before candidates
    local out directive line name desc
    before=("${(@)words[2,CURRENT-1]}")
    out=$("${words[1]}" __complete "${before[@]}" "${words[CURRENT]}" 2>/dev/null) || return 1

    directive=${${(f)out}[-1]#:}
    [[ $directive == <-> ]] || directive=0
    (( directive & 1 )) && return 1

    for line in "${(@f)out}"; do
        [[ -z $line || $line == :* ]] && continue
        name=${line%%$'\t'*}
        desc=${line#*$'\t'}
        [[ $desc == $line ]] && desc=""
        name=${name//:/\\:}
        if [[ -n $desc ]]; then
            candidates+=("$name:$desc")
        else
            candidates+=("$name")
        fi
    done

    if (( ${#candidates} )); then
        if (( directive & 2 )); then
            _describe -t values '@PROG@' candidates -S ''
        else
            _describe -t values '@PROG@' candidates
        fi
    elif (( (directive & 4) == 0 )); then
        _files
    fi
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _@PROG@ "$@"
else
    compdef _@PROG@ @PROG@
fi
)SCRIPT";
  return withProgram(script, prog);
}

std::string fishCompletionScript(std::string_view prog) {
  // Fish reads a tab in each echoed line as the start of the description, so lines pass through
  // unchanged.
  static constexpr std::string_view script = R"SCRIPT(# fish completion for @PROG@
#
# Candidates come from "@PROG@ __complete <words...> <current word>": one per line, a tab before
# the description, and a last line ":<directive>" (1 error, 2 no space, 4 no file names).

function __@PROG@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($tokens[1] __complete $tokens[2..-1] $current 2>/dev/null)
    or return

    set -l directive (string replace -r '^:' '' -- $out[-1])
    string match -qr '^[0-9]+$' -- $directive; or set directive 0
    test (math "bitand($directive, 1)") -ne 0; and return

    set -l count 0
    for line in $out[1..-2]
        test -n "$line"; or continue
        echo $line
        set count (math $count + 1)
    end
    if test $count -eq 0; and test (math "bitand($directive, 4)") -eq 0
        __fish_complete_path $current
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -a '(__@PROG@_complete)'
)SCRIPT";
  return withProgram(script, prog);
}

std::string powershellCompletionScript(std::string_view prog) {
  // An empty cursor word is sent quoted so it still reaches the program as an argument.
  static constexpr std::string_view script = R"SCRIPT(# powershell completion for @PROG@
#
# Candidates come from "@PROG@ __complete <words...> <current word>": one per line, a tab before
# the description, and a last line ":<directive>" (1 error, 2 no space, 4 no file names).

Register-ArgumentCompleter -CommandName '@PROG@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor, the program name left out.
    $words = @()
    foreach ($element in ($CommandAst.CommandElements | Select-Object -Skip 1)) {
        if ($element.Extent.StartOffset -ge $CursorPosition) { break }
        $words += $element.Extent.Text
    }
    if ($WordToComplete -ne '' -and $words.Count -gt 0) {
        $words = @($words | Select-Object -First ($words.Count - 1))
    }

    $program = $CommandAst.CommandElements[0].Extent.Text
    # Older PowerShell drops empty arguments to native programs; quote the empty word.
    $current = if ($WordToComplete -eq '') { '""' } else { $WordToComplete }
    $out = @(& $program __complete @words $current 2>$null)
    if ($out.Count -eq 0) { return }

    $directive = 0
    if ($out[-1] -match '^:(\d+)$') { $directive = [int]$Matches[1] }
    if ($directive -band 1) { return }

    $results = @()
    foreach ($line in $out) {
        if ($line -eq '' -or $line.StartsWith(':')) { continue }
        $parts = $line -split "`t", 2
        $name = $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $name }
        $text = if ($directive -band 2) { $name } else { "$name " }
        $results += [System.Management.Automation.CompletionResult]::new(
            $text, $name, 'ParameterValue', $desc)
    }
    if ($results.Count -eq 0 -and -not ($directive -band 4)) {
        return  # let PowerShell complete file names
    }
    $results
}
)SCRIPT";
  return withProgram(script, prog);
}

}  // namespace pvx::cli
