#include "cmd/completion.hpp"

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

}  // namespace

void addCompletionCommand(cli::Command& root) {
  auto& completion = root.add({.use = "completion [bash|zsh|fish|powershell]",
                               .shortText = "Generate shell completion script",
                               .longText = kLongText,
                               .args = cli::ExactValidArgs(1),
                               .validArgs = {"bash", "zsh", "fish", "powershell"},
                               .noFlagsInUseLine = true});
  completion.setRun([](cli::Context& ctx, const cli::Args& args) -> util::Error {
    // Always the script of the whole tree, whichever command this is called from.
    const cli::Command* top = &ctx.cmd;
    while (top->parent()) top = top->parent();
    const std::string prog = top->name();
    const std::string& shell = args[0];
    if (shell == "bash") {
      ctx.out << cli::bashCompletionScript(prog);
    } else if (shell == "zsh") {
      ctx.out << cli::zshCompletionScript(prog);
    } else if (shell == "fish") {
      ctx.out << cli::fishCompletionScript(prog);
    } else if (shell == "powershell") {
      ctx.out << cli::powershellCompletionScript(prog);
    } else {
      return util::Error::New("unsupported shell type: " + shell);
    }
    return {};
  });
}

}  // namespace pvx::cmd
