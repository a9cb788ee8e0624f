// The command tree as a user meets it: help, version, argument rules, flags and failures.
#include <gtest/gtest.h>

#include "support/command_runner.hpp"
#include "support/fake_dashboard.hpp"

namespace pvx::testing {
namespace {

// Flags are sorted by long name, with the description column aligned to the longest entry.
// --context is among the Global Flags here, though the agents group lists it under its own Flags.
const std::string kAgentsShowUsage =
    "Usage:\n"
    "  pvxctl agents show [agent-id] [flags]\n"
    "\n"
    "Flags:\n"
    "  -h, --help        help for show\n"
    "      --jq string   Filter the JSON output with a jq expression\n"
    "      --json        Output in JSON format\n"
    "\n"
    "Global Flags:\n"
    "      --context string   The context (dashboard) to use instead of the current one\n"
    "  -d, --debug            Enable verbose debug logging\n";

// TempHome runs the CLI against an isolated home; each run returns its exit status, stdout and
// stderr.
class Dispatch : public ::testing::Test {
 protected:
  TempHome home;
};

TEST_F(Dispatch, RootWithoutArgumentsPrintsHelp) {
  auto r = home.run({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // rfind(..., 0) == 0 is a starts-with test.
  EXPECT_EQ(r.out.rfind("pvxctl is a command-line interface for managing the Parvex platform.\n"
                        "It allows you to manage agents, transfers, and jobs from your terminal.\n"
                        "\nUsage:\n  pvxctl [flags]\n  pvxctl [command]\n\nAvailable Commands:\n"
                        "  agents       Manage agents\n",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("  help         Help about any command\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nFlags:\n  -d, --debug     Enable verbose debug logging\n"
                       "  -h, --help      help for pvxctl\n"
                       "  -v, --version   Show version information\n"
                       "\nUse \"pvxctl [command] --help\" for more information about a command.\n"),
            std::string::npos)
      << r.out;
  // The internal __complete command is never listed in help.
  EXPECT_EQ(r.out.find("__complete"), std::string::npos);
}

TEST_F(Dispatch, VersionFlag) {
  // "-dv" bundles the debug and version shorthands. Every form prints only the version line and
  // exits with status 0.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"-v"}, {"-dv"}, {"--debug", "--version"}, {"--version=true"}}) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pvxctl version 0.7.4-test4\n") << args[0];
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Dispatch, FailureShapeRepeatsTheErrorAfterTheUsage) {
  auto r = home.run({"agents", "show"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // A failure writes nothing to stdout. Its stderr is the "Error:" line, the command's usage, a
  // blank line, and the bare message again.
  EXPECT_EQ(r.err, "Error: accepts 1 arg(s), received 0\n" + kAgentsShowUsage +
                       "\naccepts 1 arg(s), received 0\n");
}

// Argument-rule refusals and flag errors fail in the usage shape: error, usage, empty line, error.
TEST_F(Dispatch, RefusalsOfArgumentsAndFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // "-dx" shows that bundled shorthands are checked letter by letter, with the first unknown one
  // named. "-l1.5" shows a value attached to a shorthand.
  const std::vector<Case> cases = {
      {{"login", "a", "b"}, "accepts at most 1 arg(s), received 2"},
      {{"connect", "now"}, "unknown command \"now\" for \"pvxctl connect\""},
      {{"completion"}, "accepts 1 arg(s), received 0"},
      {{"completion", "tcsh"}, "invalid argument \"tcsh\" for \"pvxctl completion\""},
      {{"completion", "bash", "zsh"}, "accepts 1 arg(s), received 2"},
      {{"config", "set", "server"}, "accepts 2 arg(s), received 1"},
      {{"plugin", "list", "x"}, "unknown command \"x\" for \"pvxctl plugin list\""},
      {{"config", "list", "--bogus"}, "unknown flag: --bogus"},
      {{"config", "list", "-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"config", "list", "-dx"}, "unknown shorthand flag: 'x' in -dx"},
      {{"transfers", "list", "--page"}, "flag needs an argument: --page"},
      {{"transfers", "list", "-l"}, "flag needs an argument: 'l' in -l"},
      {{"transfers", "list", "--limit", "abc"},
       "invalid argument \"abc\" for \"-l, --limit\" flag: expected an integer"},
      {{"transfers", "list", "-l1.5"},
       "invalid argument \"1.5\" for \"-l, --limit\" flag: expected an integer"},
      {{"config", "list", "--debug=maybe"},
       "invalid argument \"maybe\" for \"-d, --debug\" flag: expected true or false"},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Error: " + c.error + "\nUsage:\n", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n\n" + c.error + "\n")) << r.err;
  }
}

// A group run alone, with only flags, with --help, or via `help agents` prints the same help with
// status 0. Its subcommands are listed alphabetically.
TEST_F(Dispatch, GroupsPrintTheirHelp) {
  auto alone = home.run({"agents"});
  auto flagsOnly = home.run({"agents", "--debug"});
  auto flag = home.run({"agents", "--help"});
  auto helpCommand = home.run({"help", "agents"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(flagsOnly.status, 0);
  EXPECT_EQ(alone.out,
            "Manage agents\n\nUsage:\n  pvxctl agents [command]\n\nAvailable Commands:\n"
            "  jobs       List agent jobs\n"
            "  label      Manage agent labels\n"
            "  list       List all agents\n"
            "  show       Show agent details\n"
            "  transfers  List agent transfers\n"
            "\nFlags:\n"
            "      --context string   The context (dashboard) to use instead of the current one\n"
            "  -h, --help             help for agents\n"
            "\nGlobal Flags:\n  -d, --debug   Enable verbose debug logging\n"
            "\nUse \"pvxctl agents [command] --help\" for more information about a command.\n");
  EXPECT_EQ(flagsOnly.out, alone.out);
  EXPECT_EQ(flag.out, alone.out);
  EXPECT_EQ(helpCommand.out, alone.out);
  EXPECT_EQ(alone.err + flagsOnly.err + flag.err + helpCommand.err, "");
}

TEST_F(Dispatch, HelpOfARunnableCommandShowsItsFlags) {
  auto r = home.run({"transfers", "list", "-h"});
  EXPECT_EQ(r.status, 0);
  // A runnable command's help lists no subcommands and shows non-zero defaults, such as "(default
  // 20)".
  EXPECT_EQ(r.out,
            "List all transfers\n\nUsage:\n  pvxctl transfers list [flags]\n\nFlags:\n"
            "  -a, --agent string    Filter by agent ID\n"
            "      --all             Every page from --page on (--limit then caps the total)\n"
            "  -h, --help            help for list\n"
            "      --jq string       Filter the JSON output with a jq expression\n"
            "      --json            Output in JSON format\n"
            "  -l, --limit int       Results per page (default 20)\n"
            "  -p, --page int        Page number (default 1)\n"
            "  -S, --status string   Filter by status\n"
            "\nGlobal Flags:\n"
            "      --context string   The context (dashboard) to use instead of the current one\n"
            "  -d, --debug            Enable verbose debug logging\n");
}

TEST_F(Dispatch, UnknownRootWordsAreRefusedWithSuggestions) {
  auto r = home.run({"agnets", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string text =
      "unknown command \"agnets\" for \"pvxctl\"\n\nDid you mean this?\n\tagents\n";
  // The suggestion block ends in a newline, so a blank line follows it in both copies of the text.
  EXPECT_EQ(r.err, "Error: " + text + "\nRun 'pvxctl --help' for usage.\n" + text + "\n");

  auto none = home.run({"zzzzzz"});
  // With no close name there is no "Did you mean" block, and the text is not followed by a blank
  // line.
  EXPECT_EQ(none.err,
            "Error: unknown command \"zzzzzz\" for \"pvxctl\"\n"
            "Run 'pvxctl --help' for usage.\n"
            "unknown command \"zzzzzz\" for \"pvxctl\"\n");

  // Prefix matches and near names, in attach order; case does not matter.
  auto prefix = home.run({"TR"});
  // "TR" matches two prefixes regardless of case. They appear in the order the commands were
  // attached, not alphabetically.
  EXPECT_NE(prefix.err.find("Did you mean this?\n\ttransfers\n\ttrigger\n"), std::string::npos)
      << prefix.err;
  auto flagsFirst = home.run({"--debug", "confg"});
  EXPECT_NE(flagsFirst.err.find("Did you mean this?\n\tconfig\n"), std::string::npos);
}

TEST_F(Dispatch, FlagsMayStandAnywhere) {
  // The plain run sets the output every placement of the debug flag must reproduce.
  const auto plain = home.run({"config", "get", "server"});
  ASSERT_EQ(plain.status, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--debug", "config", "get", "server"},
           {"config", "-d", "get", "server"},
           {"config", "get", "server", "--debug"},
           {"config", "get", "--debug=false", "server"},
       }) {
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, "");
  }
  // A value-taking flag before the subcommand names is skipped with its value.
  FakeDashboard server;
  server.on("GET", "/api/audit-logs/chain/verify", 200, R"({"data":{"valid":true}})");
  // "--server" and "-k" come before "verify" together with their values, so the values are not
  // taken for subcommand names. The key from -k is the one sent.
  auto audit = home.run({"audit", "--server", server.url(), "-k", "key", "verify"});
  EXPECT_EQ(audit.status, 0) << audit.err;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-admin-key"), "key");
  // "--" ends the flags: what follows is an argument even when it looks like a flag.
  auto dashed = home.run({"config", "get", "--", "--debug"});
  EXPECT_EQ(dashed.status, 1);
  // After "--", "--debug" reaches `config get` as a key name, which it then refuses.
  EXPECT_NE(dashed.err.find("Error: unknown config key: --debug"), std::string::npos);
}

TEST_F(Dispatch, WordsAfterACommandThatTakesNoneAreRefused) {
  auto r = home.run({"config", "list", "extra", "words"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The first surplus word is named as an unknown command of the runnable command.
  EXPECT_TRUE(r.err.starts_with("Error: unknown command \"extra\" for \"pvxctl config list\"\n"))
      << r.err;
}

// A word that names no command is a failure wherever it stands, and `help` with such a word too:
// a typo in a script must not pass as a request for help.
TEST_F(Dispatch, UnknownWordsAfterAGroupFail) {
  struct Case {
    std::vector<std::string> args;
    std::string group, word, suggestions;
  };
  // The suggestions field is empty where no near name exists. The --debug between "label" and "ad"
  // does not change what is looked up.
  const std::vector<Case> cases = {
      {{"agents", "lst"}, "pvxctl agents", "lst", "\n\nDid you mean this?\n\tlist\n"},
      {{"agents", "label", "--debug", "ad"},
       "pvxctl agents label",
       "ad",
       "\n\nDid you mean this?\n\tadd\n"},
      {{"plugin", "zzzzzz"}, "pvxctl plugin", "zzzzzz", ""},
      {{"help", "nosuch"}, "pvxctl", "nosuch", ""},
      {{"help", "agents", "lst"}, "pvxctl agents", "lst", "\n\nDid you mean this?\n\tlist\n"},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.args);
    const std::string text =
        "unknown command \"" + c.word + "\" for \"" + c.group + "\"" + c.suggestions;
    EXPECT_EQ(r.status, 1) << c.args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Error: " + text + "\nRun '" + c.group + " --help' for usage.\n" + text + "\n");
  }
  // A runnable command takes the words after it as arguments, so help still shows it.
  auto runnable = home.run({"help", "agents", "list", "extra"});
  EXPECT_EQ(runnable.status, 0);
  EXPECT_TRUE(runnable.out.starts_with("List all agents\n")) << runnable.out;
}

TEST_F(Dispatch, CompletionScriptsNameTheProgram) {
  for (const std::string shell : {"bash", "zsh", "fish", "powershell"}) {
    auto r = home.run({"completion", shell});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("pvxctl __complete"), std::string::npos) << shell;
  }
  // The zsh script starts with its compdef header, which names the program.
  EXPECT_TRUE(home.run({"completion", "zsh"}).out.starts_with("#compdef pvxctl\n"));
}

TEST_F(Dispatch, CompletionRequests) {
  struct Case {
    std::vector<std::string> words;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {{"ag"}, "agents\tManage agents\n:4\n"},
      {{"agents", "label", ""},
       "list\tList all labels for an agent\nadd\tAdd or update a label on an agent\n"
       "update\tUpdate a label value on an agent\nremove\tRemove a label from an agent\n:4\n"},
      {{"transfers", "list", "--l"}, "--limit\tResults per page\n:4\n"},
      {{"--debug", "transfers", "list", "--de"}, "--debug\tEnable verbose debug logging\n:4\n"},
      {{"completion", ""}, "bash\nzsh\nfish\npowershell\n:4\n"},
      {{"completion", "f"}, "fish\n:4\n"},
      {{"send", ""}, ":0\n"},                           // a file name is wanted
      {{"transfers", "list", "--status", ""}, ":0\n"},  // a flag value
      {{"connect", ""}, ":4\n"},
  };
  // "__complete" is put first so the remaining words are completed as a command line, with the
  // last word being the one completed.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"__complete"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.answer) << c.words.back();
  }
}

}  // namespace
}  // namespace pvx::testing
