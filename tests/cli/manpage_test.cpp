// Manual pages: roff escaping, the page of a command, and the generated pages of the real tree as
// groff and lexgrog read them.
#include "cli/manpage.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "cmd/root.hpp"
#include "support/command_runner.hpp"

namespace pvx::cli {
namespace {

namespace fs = std::filesystem;
using testing::readFileText;
using testing::TempDir;

// Each case pairs an input with its expected roff text. A hyphen becomes \-, and a line that
// begins with a dot or a quote gets a leading \& so roff does not read it as a request, while a
// dot or quote inside the line passes through. A backslash becomes \e and a double quote \(dq.
// Each code point beyond ASCII becomes \[uXXXX] in upper-case hex. Each byte that is not valid
// UTF-8 becomes \[uFFFD] on its own, so the two bytes of the overlong case yield two of them.
TEST(ManPage, EscapesTextForRoff) {
  struct Case {
    std::string text, roff;
  };
  const std::vector<Case> cases = {
      {"plain words", "plain words"},
      {"--json -d", "\\-\\-json \\-d"},
      {".starts with a dot", "\\&.starts with a dot"},
      {"'starts with a quote", "\\&'starts with a quote"},
      {"a.b 'c'", "a.b 'c'"},
      {"C:\\path", "C:\\epath"},
      {"say \"hi\"", "say \\(dqhi\\(dq"},
      {"✓ büro", "\\[u2713] b\\[u00FC]ro"},
      {"emoji 😀", "emoji \\[u1F600]"},
      {"bad \xff byte \xc3", "bad \\[uFFFD] byte \\[uFFFD]"},
      {"overlong \xc0\xaf", "overlong \\[uFFFD]\\[uFFFD]"},
  };
  // Streaming the input into the failure message names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(roffEscape(c.text), c.roff) << c.text;
}

// A small tree: a group with a persistent flag and a runnable child with flags and prose.
class SmallTree : public ::testing::Test {
 protected:
  // Builds the tree every test starts from: a root with a persistent --debug, a group with a
  // persistent --server, a runnable show that takes exactly one argument and has two local flags,
  // and a hidden runnable secret. The long text mixes a line that starts with a dot, blank lines
  // and an indented example block, which the page must turn into escapes, paragraph breaks and a
  // literal block.
  SmallTree() {
    root.persistentFlags().BoolVar(&debug, "debug", 'd', false, "Debug output");
    auto& group = root.add({.use = "things", .shortText = "Manage things"});
    group.persistentFlags().StringVar(&server, "server", 0, "", "Server URL");
    auto& show = group.add({.use = "show [thing-id]",
                            .shortText = "Show a thing",
                            .longText = "Show one thing.\n"
                                        ".dots are text here.\n"
                                        "\n"
                                        "Examples:\n"
                                        "  tool things show t1\n"
                                        "\n"
                                        "    tool things show t2 --json\n"
                                        "Done.\n",
                            .args = exactArgs(1)});
    show.localFlags().BoolVar(&json, "json", 0, false, "Output in JSON");
    show.localFlags().IntVar(&limit, "limit", 'l', 20, "At most this many");
    // The run function is what makes show runnable; no test here calls it.
    show.setRun([](Context&, const Args&) { return util::Error(); });
    // Hidden and runnable, so only its hidden flag keeps it out of documentedCommands and out of
    // the group's SEE ALSO.
    group.add({.use = "secret", .shortText = "Hidden", .hidden = true})
        .setRun([](Context&, const Args&) { return util::Error(); });
  }
  // Members are built in declaration order before the constructor body runs, so the flag variables
  // exist when the body binds their addresses.
  Command root{{.use = "tool", .shortText = "A tool"}};
  bool debug = false, json = false;
  std::string server;
  std::int64_t limit = 0;
  // Fills the .TH line, which is roff-escaped like the rest of the page, so the hyphens of the
  // date come out as \-.
  const ManPageHeader header{.date = "2025-01-31", .source = "tool 1.0", .manual = "Tool Manual"};

  // Assumes the constructor added both children; the lookups are dereferenced unchecked.
  const Command& show() const { return *root.child("things")->child("show"); }
};

// Traces the whole layout. The title is the upper-cased path joined by hyphens. The indented block
// loses the two spaces of its least indented line, so the four-space line keeps two; its inner
// blank line becomes .sp while the outer one becomes .PP. The generated help flag comes first,
// value flags get their type in italics, and only limit's default of 20 is shown, not the false or
// empty defaults. Inherited flags come from both ancestors, and SEE ALSO names only the parent.
TEST_F(SmallTree, PageOfARunnableCommand) {
  EXPECT_EQ(manPage(show(), header),
            ".TH \"TOOL\\-THINGS\\-SHOW\" \"1\" \"2025\\-01\\-31\" \"tool 1.0\" \"Tool Manual\"\n"
            ".nh\n.ad l\n"
            ".SH NAME\ntool\\-things\\-show \\- Show a thing\n"
            ".SH SYNOPSIS\n\\fBtool things show\\fR [thing\\-id] [flags]\n"
            ".SH DESCRIPTION\n"
            "Show one thing.\n\\&.dots are text here.\n.PP\nExamples:\n"
            ".RS 4\n.nf\ntool things show t1\n.sp\n  tool things show t2 \\-\\-json\n.fi\n.RE\n"
            "Done.\n"
            ".SH OPTIONS\n"
            ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for show\n"
            ".TP\n\\fB\\-\\-json\\fR\nOutput in JSON\n"
            ".TP\n\\fB\\-l\\fR, \\fB\\-\\-limit\\fR \\fIint\\fR\nAt most this many (default 20)\n"
            ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n"
            ".TP\n\\fB\\-d\\fR, \\fB\\-\\-debug\\fR\nDebug output\n"
            ".TP\n\\fB\\-\\-server\\fR \\fIstring\\fR\nServer URL\n"
            ".SH SEE ALSO\n.BR tool\\-things (1)\n");
}

// A group with no long text uses its short text as the description and ends its synopsis with
// [command]. SEE ALSO lists the parent, then each visible child, with a comma after every entry
// but the last. The names come in the order root, group, child, and the hidden secret is missing
// from them.
TEST_F(SmallTree, GroupsListTheirCommandsAndHiddenOnesGetNoPage) {
  const std::string group = manPage(*root.child("things"), header);
  EXPECT_NE(group.find(".SH SYNOPSIS\n\\fBtool things\\fR [command]\n.SH DESCRIPTION\n"
                       "Manage things\n"),
            std::string::npos)
      << group;
  EXPECT_NE(group.find(".SH SEE ALSO\n.BR tool (1),\n.BR tool\\-things\\-show (1)\n"),
            std::string::npos)
      << group;

  std::vector<std::string> names;
  // manPageName joins the path with plain hyphens, unlike the roff-escaped \- inside the page.
  for (const Command* c : documentedCommands(root)) names.push_back(manPageName(*c));
  EXPECT_EQ(names, (std::vector<std::string>{"tool", "tool-things", "tool-things-show"}));
}

// Declared here so the test below can use the helpers defined after it.
bool have(const std::string& program);
int runTo(const std::string& command, const fs::path& out);

// Characters beyond ASCII render on every device, with a fallback where the device has no glyph
// (the ASCII terminal drops a check mark otherwise), and without a warning.
TEST_F(SmallTree, CharactersBeyondASCIIRenderOnEveryDevice) {
  // Skips rather than fails where groff is not on the search path.
  if (!have("groff")) GTEST_SKIP() << "groff is not installed";
  // The long text holds a check mark, a ballot x, a warning sign, an accented letter, an arrow, an
  // em dash and an emoji, each needing a glyph or a fallback on every device.
  auto& marks = root.add({.use = "marks",
                          .shortText = "Marks",
                          .longText = "\u2713 done, \u2717 failed, \u26a0 unverified, caf\u00e9, "
                                      "a \u2192 b \u2014 c, \U0001F600."});
  marks.setRun([](Context&, const Args&) { return util::Error(); });
  const std::string page = manPage(marks, header);
  // The .if !c test defines the replacement only where the device has no such glyph, which is why
  // ascii shows "ok" and utf8 keeps the check mark.
  EXPECT_NE(page.find("\n.if !c\\[u2713] .char \\[u2713] ok\n"), std::string::npos) << page;
  // find and rfind agree only when the line occurs once.
  EXPECT_EQ(page.find(".if !c\\[u2713]"), page.rfind(".if !c\\[u2713]")) << "defined once";
  // The fallbacks must be defined before the first section that could use them.
  EXPECT_LT(page.find(".if !c"), page.find(".SH NAME"));
  TempDir dir;
  // The temporary stream is flushed and closed at the end of the statement, before groff reads the
  // file.
  std::ofstream(dir.path() / "marks.1") << page;
  struct Case {
    const char* device;
    const char* text;  // in the rendered page, once line breaks are undone
  } cases[] = {
      {"ascii", "ok done, x failed, ! unverified, caf?, a -> b -- c, ?."},
      {"utf8", "\u2713 done, \u2717 failed, \u26a0 unverified, caf\u00e9, a \u2192 b \u2014 c"},
      {"ps", ""},
  };
  for (const auto& c : cases) {
    const fs::path out = dir.path() / (std::string(c.device) + ".out");
    // Setting LC_ALL keeps the run from depending on the caller's locale; -ww turns on every
    // warning, -man loads the man macros and -T picks the device.
    const std::string command = std::string("LC_ALL=C.UTF-8 groff -ww -man -T") + c.device + " '" +
                                (dir.path() / "marks.1").string() + "' 2>'" +
                                (dir.path() / "warnings").string() + "'";
    // Each device must render the same file successfully.
    EXPECT_EQ(runTo(command, out), 0) << c.device;
    EXPECT_EQ(readFileText(dir.path() / "warnings"), "") << c.device;
    // Bold and underline are overstrikes on a terminal; the words are what counts here.
    std::string text;
    const std::string rendered = readFileText(out);
    // Undoes terminal overstrikes and line wrapping: a backspace drops the character before it, so
    // "_\bw" (underline) and "w\bw" (bold) both leave "w", and any run of spaces and line breaks
    // becomes one space, none at the start. For example "done,\n  x" reads as "done, x".
    for (size_t i = 0; i < rendered.size(); ++i) {
      if (rendered[i] == '\b') {
        text.pop_back();
      } else if (rendered[i] == '\n' || rendered[i] == ' ') {
        if (!text.empty() && text.back() != ' ') text += ' ';
      } else {
        text += rendered[i];
      }
    }
    // An empty expected text, as for ps, is found in any output, so there only the exit status and
    // the warnings count.
    EXPECT_NE(text.find(c.text), std::string::npos) << c.device << ": " << text;
  }
}

// command -v is the shell's own lookup; it succeeds only when the program is found, and a wait
// status of 0 means the shell exited with 0.
bool have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line, returning its exit status; its output goes to the file out.
int runTo(const std::string& command, const fs::path& out) {
  // The redirections are appended after the whole given command line, so both streams end up in
  // out.
  const int raw = std::system((command + " >'" + out.string() + "' 2>&1").c_str());
  // std::system returns a wait status: a shell that exits normally gives its exit code, and one
  // ended by a signal yields -1 here.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The pages the build's generator writes for the real tree.
class GeneratedPages : public ::testing::Test {
 protected:
  // Runs once for the whole suite. It plants the page of a command that does not exist and an
  // unrelated file in the output directory, then runs the generator binary named by
  // PVX_MANGEN_BINARY with that directory and a date. The exit status is kept for every test to
  // assert; the generator's output goes to generator.log, whose extension keeps it out of pages().
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // A page of a command that is gone, from an earlier run, must go; other files stay.
    std::ofstream(dir_->path() / "pvxctl-gone.1") << ".TH GONE 1\n";
    std::ofstream(dir_->path() / "notes.txt") << "kept\n";
    status_ =
        runTo(std::string("'") + PVX_MANGEN_BINARY + "' '" + dir_->path().string() + "' 2025-01-31",
              dir_->path() / "generator.log");
  }
  // Frees the directory object made in SetUpTestSuite.
  static void TearDownTestSuite() { delete dir_; }

  // The set sorts the names, so comparisons and the lexgrog order below do not depend on directory
  // order.
  static std::set<std::string> pages() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_->path())) {
      if (e.path().extension() == ".1") out.insert(e.path().filename().string());
    }
    return out;
  }

  // Shared by every test of the suite; -1 marks a generator that has not run.
  static inline TempDir* dir_ = nullptr;
  static inline int status_ = -1;
};

// The page set must equal the documented commands of the real root tree exactly, which proves the
// planted stale page was removed and no hidden command got a page, while notes.txt survives. One
// page must also be byte-identical to manPage built with the header the generator is expected to
// use.
TEST_F(GeneratedPages, OnePagePerVisibleCommand) {
  ASSERT_EQ(status_, 0) << readFileText(dir_->path() / "generator.log");
  const cmd::Factory factory;
  auto root = cmd::newRootCommand(factory);
  std::set<std::string> expected;
  for (const Command* c : documentedCommands(*root)) expected.insert(manPageName(*c) + ".1");
  EXPECT_EQ(pages(), expected);
  EXPECT_TRUE(expected.contains("pvxctl.1"));
  EXPECT_TRUE(expected.contains("pvxctl-agents-list.1"));
  EXPECT_TRUE(fs::exists(dir_->path() / "notes.txt"));
  EXPECT_EQ(readFileText(dir_->path() / "pvxctl-agents-list.1"),
            manPage(*root->child("agents")->child("list"),
                    {.date = "2025-01-31",
                     .source = std::string("pvxctl ") + cmd::version,
                     .manual = "pvxctl Manual"}));
}

// The main page must mention each variable, file and exit code listed; checking only fragments
// lets the prose around them change.
TEST_F(GeneratedPages, TheMainPageSaysWhatTheEnvironmentFilesAndExitStatusDo) {
  ASSERT_EQ(status_, 0);
  const std::string page = readFileText(dir_->path() / "pvxctl.1");
  for (const char* text :
       {".SH EXIT STATUS\n", ".SH ENVIRONMENT\n", ".SH FILES\n", "\\fBPVX_SERVER, PVX_API_KEY\\fR",
        "\\fBPVX_CONFIG_DIR\\fR", "\\fBPVX_PLUGIN_DIR\\fR", "\\fBPVX_REGISTRY_URL\\fR",
        "\\fBSSL_CERT_FILE, SSL_CERT_DIR\\fR", "\\fBNO_COLOR\\fR", "\\fB130\\fR",
        "\\fB~/.pvxctl/config.json\\fR", "\\fBPVX_CONTEXT\\fR",
        "\\fB~/.pvxctl/contexts.json\\fR"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // The sections stand before SEE ALSO, and only on the main page.
  EXPECT_LT(page.find(".SH FILES"), page.find(".SH SEE ALSO"));
  // A subcommand page carries no ENVIRONMENT section.
  EXPECT_EQ(readFileText(dir_->path() / "pvxctl-agents-list.1").find(".SH ENVIRONMENT"),
            std::string::npos);
}

// Checks that every generated page renders cleanly on every device and that lexgrog finds a NAME
// line in each.
TEST_F(GeneratedPages, RenderWithoutWarningsAndHaveANameSection) {
  ASSERT_EQ(status_, 0);
  if (!have("groff") || !have("lexgrog")) GTEST_SKIP() << "groff or lexgrog is not installed";
  std::string files;
  std::string expected;
  // For a page such as pvxctl-agents-list.1, dropping the two-character suffix gives the expected
  // prefix "<path>: \"pvxctl-agents-list - ". The set order fixes the order of the files on the
  // command line, and the test relies on lexgrog printing one line per file in that order.
  for (const std::string& page : pages()) {
    const fs::path file = dir_->path() / page;
    // Each path is single-quoted so the shell passes it as one word.
    files += " '" + file.string() + "'";
    // lexgrog reads the NAME line as whatis does: "<name> - <short text>".
    expected += file.string() + ": \"" + page.substr(0, page.size() - 2) + " - ";
  }
  const fs::path log = dir_->path() / "check.log";
  // Every device man uses: ascii under LANG=C, utf8 on a terminal, ps for print.
  for (const char* device : {"ascii", "utf8", "ps"}) {
    // -z discards the formatted output, so the log holds only diagnostics, and an empty log means
    // no warnings.
    EXPECT_EQ(runTo(std::string("groff -ww -man -T") + device + " -z" + files, log), 0) << device;
    EXPECT_EQ(readFileText(log), "") << device;
  }

  ASSERT_EQ(runTo("lexgrog" + files, log), 0) << readFileText(log);
  std::string found;  // each line cut after the page name
  // Keeps each line up to and including its first " - ", so the short text may be anything; a line
  // without " - " contributes nothing and breaks the match. remove_prefix is capped by the
  // remaining size, so a last line without a newline still ends the loop.
  for (std::string_view rest = readFileText(log); !rest.empty();) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    const size_t dash = line.find(" - ");
    found += std::string(line.substr(0, dash == std::string_view::npos ? 0 : dash + 3));
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace pvx::cli
