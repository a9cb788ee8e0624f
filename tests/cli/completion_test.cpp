// Live completion in the framework: completers bound to arguments and flag values, what reaches
// them, and how their candidates are filtered and written for the scripts.
#include "cli/completion.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace pvx::cli {
namespace {

class BoundCompleters : public ::testing::Test {
 protected:
  BoundCompleters() {
    root.persistentFlags().StringVar(&server, "server", 0, "", "Server");
    auto& show = root.add({.use = "show [id]", .shortText = "Show", .args = exactArgs(1)});
    show.localFlags().StringVar(&pick, "pick", 'p', "", "Pick").completer = record({{"p1", ""}});
    show.localFlags().BoolVar(&json, "json", 0, false, "JSON");
    show.completeArg(0, record({{"alpha", "first"},
                                {"alpha2", ""},
                                {"beta", "b"},
                                {"tab\there", "dropped"},
                                {"line\nbreak", "dropped"},
                                {"", "dropped"},
                                {"gamma", "multi\nline\tnote"}}));
    show.setRun([](Context&, const Args&) { return util::Error(); });
    auto& pair = root.add({.use = "pair [a] [b]", .shortText = "Pair", .args = exactArgs(2)});
    pair.completeArg(1, record({{"second", ""}}));
    pair.setRun([](Context&, const Args&) { return util::Error(); });
  }

  // A completer that notes what it saw (its arguments and the --server value) and answers.
  Completer record(std::vector<Candidate> answer) {
    return [this, answer](const Args& args) {
      seen.push_back({args, server});
      return answer;
    };
  }

  std::string complete(std::vector<std::string> words) {
    words.insert(words.begin(), "__complete");
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(execute(root, words, in, out, err), 0);
    EXPECT_EQ(err.str(), "");
    return out.str();
  }

  struct Seen {
    Args args;
    std::string server;
  };
  Command root{{.use = "tool"}};
  std::string server, pick;
  bool json = false;
  std::vector<Seen> seen;
};

TEST_F(BoundCompleters, OffersTheBoundCandidatesThatMatch) {
  struct Case {
    std::vector<std::string> words;
    std::string answer;
  };
  const std::vector<Case> cases = {
      // Words that cannot travel one to a line are left out; a note's breaks become spaces.
      {{"show", ""}, "alpha\tfirst\nalpha2\nbeta\tb\ngamma\tmulti line note\n:4\n"},
      {{"show", "al"}, "alpha\tfirst\nalpha2\n:4\n"},
      // Nothing matches: still no file names.
      {{"show", "zz"}, ":4\n"},
      {{"show", "--json", "be"}, "beta\tb\n:4\n"},
      {{"show", "--pick", ""}, "p1\n:4\n"},
      {{"show", "-p", ""}, "p1\n:4\n"},
      {{"show", "--pick", "p1", "g"}, "gamma\tmulti line note\n:4\n"},
      // Past the bound arguments the old rules hold.
      {{"show", "alpha", ""}, ":0\n"},
      {{"pair", ""}, ":0\n"},
      {{"pair", "x", "s"}, "second\n:4\n"},
      {{"show", "--j"}, "--json\tJSON\n:4\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(complete(c.words), c.answer) << ::testing::PrintToString(c.words);
}

TEST_F(BoundCompleters, CompleterSeesTheArgumentsAndFlagsTypedBeforeIt) {
  complete({"--server", "s1", "pair", "first", ""});
  complete({"show", "--pick", "x", "--server=s2", ""});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].args, Args{"first"});
  EXPECT_EQ(seen[0].server, "s1");
  EXPECT_EQ(seen[1].args, Args{});
  EXPECT_EQ(seen[1].server, "s2");
}

TEST_F(BoundCompleters, LineThatDoesNotParseCompletesNothing) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"show", "--bogus", ""}, {"show", "--json=maybe", ""}}) {
    EXPECT_EQ(complete(words), ":4\n") << words[1];
  }
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace pvx::cli
