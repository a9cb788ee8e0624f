/*
 * Selects agents in two passes that share the candidates vector, indexed by position so the result
 * keeps the list's order. First, one ListAgents call streams every agent through CandidateSink.
 * The sink drops agents that fail the status filter and settles the selector at once when an entry
 * carries its labels. Then api::runCalls asks each still undecided candidate's labels endpoint and
 * settles it from the answer. A stop requested on Selection::stop, or the first failed labels
 * request, ends the asking. An interrupt turns the result into exit status 130.
 */
#include "cmd/agent_selection.hpp"

#include <deque>
#include <optional>

#include "api/calls.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

void addAgentFilterFlags(cli::Command& cmd, AgentFilter& filter) {
  cmd.localFlags().StringVar(&filter.selector, "selector", 'l', "",
                             "Only agents whose labels match (env=prod, tier in (web,db), !gpu)");
  cmd.localFlags().StringVar(&filter.status, "status", 0, "",
                             "Only agents with this status (online, offline, ...)");
}

util::Result<models::Selector> parseSelector(const AgentFilter& filter) {
  return models::Selector::parse(filter.selector);
}

namespace {

// An agent of the list that passed the status filter, and whether its labels select it (unknown
// until they are fetched). Labels are kept only to be shown, so a large fleet costs little more
// than its ids.
struct Candidate {
  SelectedAgent agent;
  // Unknown means the entry had no labels and a labels request must decide; Yes is set at once
  // when labels are not needed at all.
  enum class Match { Unknown, Yes, No } match = Match::Unknown;
};

class CandidateSink final : public models::RecordSink<models::Agent> {
 public:
  CandidateSink(const models::Selector& selector, const Selection& selection, bool needLabels)
      : selector_(selector), selection_(selection), needLabels_(needLabels) {}

  // Clears what was gathered, so an agent list the sink receives again does not leave each agent
  // twice.
  void restart() override { candidates.clear(); }
  void add(models::Agent&& agent, std::string_view sent) override {
    const std::string& status = selection_.filter.status;
    // Status compares case-insensitively: --status ONLINE keeps an agent that reports "online".
    if (!status.empty() && util::toLower(agent.Status) != util::toLower(status)) return;
    Candidate c;
    if (needLabels_) {
      // When the raw entry carries labels, the selector is decided here and no labels request is
      // made; a non-match is dropped before it is stored. Otherwise match stays Unknown.
      if (auto labels = models::labelsInEntry(sent)) {
        if (!selector_.matches(*labels)) return;
        c.match = Candidate::Match::Yes;
        c.agent.labelsSent = true;
        if (selection_.wantLabels) c.agent.labels = std::move(*labels);
      }
    } else {
      c.match = Candidate::Match::Yes;
    }
    c.agent.id = agent.ID;
    // keep runs while the agent object is at hand, even for candidates still Unknown, because only
    // the id and the kept text outlive this call.
    c.agent.kept = selection_.keep(agent, sent);
    candidates.push_back(std::move(c));
  }

  std::vector<Candidate> candidates;

 private:
  const models::Selector& selector_;
  const Selection& selection_;
  bool needLabels_;
};

}  // namespace

util::Result<std::vector<SelectedAgent>> selectAgents(api::Client& client,
                                                      const models::Selector& selector,
                                                      const Selection& selection) {
  // Labels are needed to show them or to test a non-empty selector; with neither, every agent that
  // passes the status filter is Yes and no labels requests are made.
  const bool needLabels = selection.wantLabels || !selector.empty();
  CandidateSink sink(selector, selection, needLabels);
  auto answer = client.ListAgents(sink);
  if (!answer) return util::wrap("failed to list agents", answer.error());
  // An interrupt during the list ends the selection before any labels request.
  if (selection.stop.stop_requested()) return cli::exitWith(130);
  std::vector<Candidate>& candidates = sink.candidates;

  // The labels not in the list, asked for in the list's order; the first failure ends it.
  std::stop_source halt;
  // halt is a separate stop source so that a labels failure can stop further requests too; this
  // callback forwards an interrupt into it.
  std::stop_callback onInterrupt(selection.stop, [&] { halt.request_stop(); });
  util::Error failure;
  size_t asked = 0;
  // The answer handler pairs each answer with the front index, so it relies on answers arriving in
  // the order the calls were made.
  std::deque<size_t> pending;  // the candidates asked for and not yet answered, in order
  using Labels = models::AgentLabelListResponse;
  api::CallRun run{.parallel = selection.parallel, .stop = halt.get_token()};
  api::runCalls<Labels>(
      client, run,
      [&]() -> std::optional<api::Call<Labels>> {
        // Skips candidates the list already decided; asked only grows, so each candidate is asked
        // for at most once.
        while (asked < candidates.size() && candidates[asked].match != Candidate::Match::Unknown) {
          ++asked;
        }
        // nullopt tells runCalls there is nothing more to ask.
        if (asked == candidates.size()) return std::nullopt;
        pending.push_back(asked);
        return client.AgentLabelsCall(candidates[asked++].agent.id);
      },
      [&](const util::Result<Labels>& labels, const util::Result<api::Response>& response) {
        Candidate& c = candidates[pending.front()];
        pending.pop_front();
        // The fleet changes while it is read: an agent removed since the list is no failure.
        if (response && response->status == 404) {
          c.match = Candidate::Match::No;
          if (selection.notes) {
            *selection.notes << "agent " << util::forTerminal(c.agent.id)
                             << " is gone (404); skipped\n";
          }
          return;
        }
        if (!labels) {
          // Only the first failure is kept; failures of calls already in flight are dropped, and
          // halt keeps new ones from starting.
          if (!failure) {
            failure = util::wrap("failed to get the labels of agent " + c.agent.id, labels.error());
          }
          halt.request_stop();
          return;
        }
        models::LabelSet set;
        for (const auto& l : labels->Labels) set.emplace_back(l.Key, l.Value);
        c.match = selector.matches(set) ? Candidate::Match::Yes : Candidate::Match::No;
        if (c.match == Candidate::Match::Yes && selection.wantLabels)
          c.agent.labels = std::move(set);
      });
  // An interrupt wins over a labels failure, so Ctrl+C always ends with status 130.
  if (selection.stop.stop_requested()) return cli::exitWith(130);
  if (failure) return failure;

  // Unknown candidates can remain only after a stop or a failure, and both returned above, so each
  // candidate here is Yes or No.
  std::vector<SelectedAgent> selected;
  for (auto& c : candidates) {
    if (c.match == Candidate::Match::Yes) selected.push_back(std::move(c.agent));
  }
  return selected;
}

}  // namespace pvx::cmd
