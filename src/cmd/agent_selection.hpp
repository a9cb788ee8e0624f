// Picking agents by their labels and status, for `agents list` and the bulk label commands.
//
// The agent list comes in one request. Labels come from each agent's labels endpoint, many at a
// time (http::runInOrder), unless the list entry already carries them (a "labels" member).
#pragma once

#include <functional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "cli/command.hpp"
#include "models/selector.hpp"
#include "util/error.hpp"

namespace pvx::cmd {

// --selector and --status, as typed.
struct AgentFilter {
  std::string selector;
  std::string status;

  bool empty() const { return selector.empty() && status.empty(); }
};

// Binds -l/--selector and --status.
void addAgentFilterFlags(cli::Command& cmd, AgentFilter& filter);

struct SelectedAgent {
  std::string id;
  // What the caller kept of the list entry (see selectAgents).
  std::string kept;
  // Its labels, when they were wanted (Selection::wantLabels).
  models::LabelSet labels;
  // Whether the list entry carried them itself.
  bool labelsSent = false;
};

struct Selection {
  const AgentFilter& filter;
  // Fetch every agent's labels, even with no selector (to show them).
  bool wantLabels = false;
  std::size_t parallel = 16;
  // Ctrl+C: nothing new is asked, and the selection ends with exit status 130.
  std::stop_token stop;
  // What to keep of each entry that passes (its table row, or its JSON as sent).
  std::function<std::string(const models::Agent& agent, std::string_view sent)> keep;
  // Where the note on an agent that is gone goes (the error stream); none: not written.
  std::ostream* notes = nullptr;
};

// The selector parsed, before any request; an empty one selects everything.
util::Result<models::Selector> parseSelector(const AgentFilter& filter);

// The agents that pass the filter, in the list's order. Fails as "failed to list agents: ..."
// or "failed to get the labels of agent <id>: ...". An agent removed after the list was read
// (its labels answer 404) is left out with a note: "agent agt-2 is gone (404); skipped".
util::Result<std::vector<SelectedAgent>> selectAgents(api::Client& client,
                                                      const models::Selector& selector,
                                                      const Selection& selection);

}  // namespace pvx::cmd
