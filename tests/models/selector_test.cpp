// Label selectors: the grammar, what each operator selects, and where a bad one is refused.
#include "models/selector.hpp"

#include <gtest/gtest.h>

namespace pvx::models {
namespace {

// Each row names a selector and whether it should select each of the three label sets, so one
// table covers every operator against a matching key, a differing value and a missing key.
TEST(Selector, SelectsByTheFamiliarGrammar) {
  const LabelSet web{{"env", "prod"}, {"tier", "web"}};
  // db carries gpu with an empty value, so both "gpu" (the key exists) and "gpu=" (the value
  // equals empty) select it, while "!gpu" selects web and bare, which lack the key.
  const LabelSet db{{"env", "staging"}, {"tier", "db"}, {"gpu", ""}};
  // bare has no labels: "env!=prod" and "env notin (prod)" both select it because env is absent,
  // but an "in" set does not.
  const LabelSet bare{};
  struct Case {
    const char* selector;
    bool web, db, bare;
  } cases[] = {
      {"", true, true, true},
      {"env=prod", true, false, false},
      {"env==prod", true, false, false},
      {"  env = prod  ", true, false, false},
      {"env!=prod", false, true, true},
      {"gpu", false, true, false},
      {"!gpu", true, false, true},
      {"! gpu", true, false, true},
      {"gpu=", false, true, false},
      {"env in (prod,staging)", true, true, false},
      {"env in ( prod , dev )", true, false, false},
      {"env notin (prod)", false, true, true},
      {"env=prod,tier=web", true, false, false},
      {"env=prod,tier=db", false, false, false},
      {"tier in (web,db),!gpu", true, false, false},
      {"team.example/owner", false, false, false},
  };
  // Every selector here is valid; ASSERT_TRUE stops at the first one that fails to parse, since
  // reading matches from a failed result would be meaningless.
  for (const auto& c : cases) {
    auto s = Selector::parse(c.selector);
    ASSERT_TRUE(s) << c.selector << ": " << s.error().text();
    EXPECT_EQ(s->matches(web), c.web) << c.selector;
    EXPECT_EQ(s->matches(db), c.db) << c.selector;
    EXPECT_EQ(s->matches(bare), c.bare) << c.selector;
  }
}

// Values as the dashboard stores them: any text, bare where the grammar allows it, else quoted;
// empty ones in sets; and every kind of blank where a space may stand.
TEST(Selector, NamesAnyValueTheDashboardStores) {
  const LabelSet agent{{"contact", "ops@example.com"}, {"team", "Ops \"Night\" Crew"},
                       {"path", "C:\\data"},           {"owner", ""},
                       {"city", "K\xc3\xb6ln"},        {"range", "a+b:c"}};
  struct Case {
    const char* selector;
    bool matches;
  } cases[] = {
      {"contact=ops@example.com", true},
      {"contact=\"ops@example.com\"", true},
      {"contact==\"ops@example.com\",range=a+b:c", true},
      {"contact!=ops@example.org", true},
      {"team=\"Ops \\\"Night\\\" Crew\"", true},
      {"path=\"C:\\\\data\"", true},
      {"city=K\xc3\xb6ln", true},
      {"contact in (\"a b\", ops@example.com)", true},
      {"contact in (\"a b\", c)", false},
      {"owner in (a,)", true},
      {"owner in (,a)", true},
      {"owner in ()", true},
      {"owner in (\"\")", true},
      {"owner=\"\"", true},
      {"contact in (a,)", false},
      {"city notin (a,)", true},
      {"owner notin (a,)", false},
      {"contact\t=\tops@example.com", true},
      {"contact=ops@example.com,\r\nowner=", true},
      {"contact\nin\n(ops@example.com)", true},
      {"!\tgone ,\n city", true},
  };
  // The rows expect a set with a leading, trailing or no element to contain the empty value:
  // "owner in (a,)" and "owner in ()" select the empty owner, "owner notin (a,)" rejects it, and
  // "contact in (a,)" fails on a non-empty contact.
  for (const auto& c : cases) {
    auto s = Selector::parse(c.selector);
    ASSERT_TRUE(s) << c.selector << ": " << s.error().text();
    EXPECT_EQ(s->matches(agent), c.matches) << c.selector;
  }
}

// Columns are 1-based, and the quoted snippet is the input from that column on: in
// "env=prod,,tier" the second comma is character 10, so the fault is reported at column 10 with
// ",tier".
TEST(Selector, RefusesMalformedOnesPointingAtTheFault) {
  struct Case {
    const char* selector;
    const char* error;
  } cases[] = {
      {"env=prod,,tier", R"x(expected a label key at column 10 (",tier"))x"},
      {"env=prod,", "expected a label key at the end"},
      {"=prod", R"x(expected a label key at column 1 ("=prod"))x"},
      {"env>1", R"x(expected an operator (=, ==, !=, in, notin) at column 4 (">1"))x"},
      {"env prod", R"x(expected an operator (=, ==, !=, in, notin) at column 5 ("prod"))x"},
      {"env=prod tier", R"x(unexpected text after the value at column 10 ("tier"))x"},
      {"env=a=b", R"x(unexpected text after the value at column 6 ("=b"))x"},
      {"env !prod", R"x(expected "!=" at column 6 ("prod"))x"},
      {"env in prod", R"x(expected "(" to open the set of values at column 8 ("prod"))x"},
      {"env in (a,b", R"x(missing ")" at the end)x"},
      {"env in (a b)", R"x(expected "," or ")" at column 11 ("b)"))x"},
      {"env in (a,=)", R"x(expected a label value at column 11 ("=)"))x"},
      {"env=\"prod", R"x(unterminated quoted value at column 5 ("\"prod"))x"},
      {"env in (\"a\", \"b)", R"x(unterminated quoted value at column 14 ("\"b)"))x"},
      {"env=\"a\\nb\"", R"x(unknown escape in a quoted value (only \" and \\) at column 7)x"},
      {"env=\"a\"b", R"x(unexpected text after the value at column 8 ("b"))x"},
      {"env=a\"b\"", R"x(unexpected text after the value at column 6)x"},
      {"env=a\\b", R"x(unexpected text after the value at column 6)x"},
      {"env=a\x07", R"x(unexpected text after the value at column 6)x"},
      {"ops@example.com",
       R"x(expected an operator (=, ==, !=, in, notin) at column 4 ("@example.com"))x"},
      {"env=prod\vtier", R"x(unexpected text after the value at column 9)x"},
      {"!", "expected a label key at the end"},
  };
  for (const auto& c : cases) {
    auto s = Selector::parse(c.selector);
    ASSERT_FALSE(s) << c.selector;
    const std::string text = s.error().text();
    EXPECT_TRUE(text.starts_with("invalid selector \"")) << text;
    // Only containment is checked, apart from the fixed prefix above, so the full message may
    // carry more text than the expected fragment.
    EXPECT_NE(text.find(c.error), std::string::npos) << c.selector << " -> " << text;
  }
}

// labelsInEntry accepts "labels" as an object of string values, or as an array of objects with
// "key" and "value", and it ignores extra fields there. A missing or differently cased key, null,
// a number, an element lacking its value, a non-object element or a non-object entry all yield
// nullopt, not an empty set.
TEST(Selector, ReadsTheLabelsAListEntryCarries) {
  struct Case {
    const char* entry;
    std::optional<LabelSet> labels;
  } cases[] = {
      {R"({"id":"a","labels":{"env":"prod","tier":"web"}})",
       LabelSet{{"env", "prod"}, {"tier", "web"}}},
      {R"({"labels":[{"key":"env","value":"prod","updatedAt":"x"}],"id":"a"})",
       LabelSet{{"env", "prod"}}},
      {R"({"id":"a","labels":{}})", LabelSet{}},
      {R"({"id":"a"})", std::nullopt},
      {R"({"id":"a","Labels":{"env":"prod"}})", std::nullopt},
      {R"({"id":"a","labels":null})", std::nullopt},
      {R"({"id":"a","labels":{"env":7}})", std::nullopt},
      {R"({"id":"a","labels":[{"key":"env"}]})", std::nullopt},
      {R"({"id":"a","labels":["env"]})", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(labelsInEntry(c.entry), c.labels) << c.entry;
  // labelsText writes the pairs as key=value joined by commas, the same form the first test parses
  // as an equality selector.
  EXPECT_EQ(labelsText({{"env", "prod"}, {"tier", "web"}}), "env=prod,tier=web");
}

}  // namespace
}  // namespace pvx::models
