/*
 * Registers a "completion" subcommand under the root that takes one shell name and prints that
 * shell's completion script for the root program. The options object is shared between
 * registration and run: the root's name is captured when the command is added, and the shell is
 * filled from the single argument just before completionRun sees it.
 */
#include "cmd/completion.hpp"

#include <memory>
#include <ostream>

#include "cli/completion.hpp"

namespace pvx::cmd {

namespace {

constexpr const char* kLongText = R"TEXT(To load completions:

Bash:

  $ source <(pvxctl completion bash)

  # To load completions for each session, execute once:
  # Linux:
  $ pvxctl completion bash > /etc/bash_completion.d/pvxctl
  # macOS:
  $ pvxctl completion bash > $(brew --prefix)/etc/bash_completion.d/pvxctl

Zsh:

  # If shell completion is not already enabled in your environment,
  # you will need to enable it.  You can execute the following once:

  $ echo "autoload -U compinit; compinit" >> ~/.zshrc

  # To load completions for each session, execute once:
  $ pvxctl completion zsh > "${fpath[1]}/_pvxctl"

  # You will need to start a new shell for this setup to take effect.

fish:

  $ pvxctl completion fish | source

  # To load completions for each session, execute once:
  $ pvxctl completion fish > ~/.config/fish/completions/pvxctl.fish

PowerShell:

  PS> pvxctl completion powershell | Out-String | Invoke-Expression

  # To load completions for every new session, run:
  PS> pvxctl completion powershell > pvxctl.ps1
  # and source this file from your PowerShell profile.
)TEXT";

struct CompletionOptions {
  std::string program;  // the root's name, for the functions the scripts define
  std::string shell;
};

// Each supported name selects its generator, and all of them receive the root's name. Any other
// name returns an error and prints nothing, so stdout never carries a partial script.
util::Error completionRun(const CompletionOptions& opts, const Factory&, IO& io) {
  // Always the script of the whole tree, whichever command this is called from.
  if (opts.shell == "bash") {
    io.out << cli::bashCompletionScript(opts.program);
  } else if (opts.shell == "zsh") {
    io.out << cli::zshCompletionScript(opts.program);
  } else if (opts.shell == "fish") {
    io.out << cli::fishCompletionScript(opts.program);
  } else if (opts.shell == "powershell") {
    io.out << cli::powershellCompletionScript(opts.program);
  } else {
    return util::Error::New("unsupported shell type: " + opts.shell);
  }
  return {};
}

}  // namespace

void addCompletionCommand(cli::Command& root, const Factory& f) {
  // Held by shared_ptr so the argument binder and the run callback work on the same object.
  // program is read from the root here, at registration, so the scripts name the root even though
  // this command sits below it.
  auto opts = std::make_shared<CompletionOptions>();
  opts->program = root.name();
  auto& cmd = root.add({.use = "completion [bash|zsh|fish|powershell]",
                        .shortText = "Generate shell completion script",
                        .longText = kLongText,
                        .args = cli::exactValidArgs(1),
                        .validArgs = {"bash", "zsh", "fish", "powershell"},
                        .noFlagsInUseLine = true});
  // The binder copies the one argument into shell before completionRun runs; exactValidArgs(1)
  // means a[0] is there.
  setRun(cmd, opts, f, completionRun,
         [](CompletionOptions& o, const cli::Args& a) { o.shell = a[0]; });
}

}  // namespace pvx::cmd
