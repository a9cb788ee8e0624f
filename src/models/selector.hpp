// Label selectors, in the grammar operators know from cluster tools:
//
//   env=prod   env==prod   env!=prod   tier   !tier   env in (prod,staging)   env notin (dev)
//
// Requirements are joined by commas and must all hold. Blanks (space, tab, CR, LF) around words
// are allowed. A key is letters, digits and "-_./", as the dashboard stores keys. A value is any
// text without blanks, control characters or `,()=!"\` (contact=ops@example.com), or any text in
// double quotes, where \" and \\ stand for " and \ (contact="Ops Team"). A value may be empty:
// `owner=` asks for an empty value, and so does a left-out one in a set: `k in (a,)`, `k in ()`.
// `k!=v` and `k notin (...)` also hold for an agent without the key, as `!k` does.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace pvx::models {

// An agent's labels, key and value, in any order.
using LabelSet = std::vector<std::pair<std::string, std::string>>;

struct Requirement {
  enum class Op { Equals, NotEquals, In, NotIn, Exists, NotExists };
  std::string key;
  Op op = Op::Exists;
  std::vector<std::string> values;
};

class Selector {
 public:
  // Parses text; a malformed selector fails pointing at the bad part:
  // `invalid selector "env=prod,,tier": expected a label key at column 10 (",tier")`.
  static util::Result<Selector> parse(std::string_view text);

  // True when every requirement holds for labels (an empty selector selects everything).
  bool matches(const LabelSet& labels) const;
  bool empty() const { return requirements_.empty(); }
  const std::vector<Requirement>& requirements() const { return requirements_; }

 private:
  std::vector<Requirement> requirements_;
};

// The labels an agent's entry in a list answer carries itself, as some servers send them: a
// "labels" member holding an object of texts ({"env": "prod"}) or a list of label records
// ([{"key": "env", "value": "prod"}]). Nothing when the entry has no such member, or one of
// another shape: the labels are then to be asked for.
std::optional<LabelSet> labelsInEntry(std::string_view entry);

// "env=prod,tier=web"
std::string labelsText(const LabelSet& labels);

}  // namespace pvx::models
