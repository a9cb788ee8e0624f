#include "cmd/agent_selection.hpp"

#include <optional>

#include "http/ordered.hpp"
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

// An agent of the list that passed the status filter, with its labels when the entry had them.
struct Candidate {
  SelectedAgent agent;
  std::optional<models::LabelSet> labels;
};

class CandidateSink final : public models::RecordSink<models::Agent> {
 public:
  CandidateSink(const Selection& selection, bool wantLabels)
      : selection_(selection), wantLabels_(wantLabels) {}

  void restart() override { candidates.clear(); }
  void add(models::Agent&& agent, std::string_view sent) override {
    const std::string& status = selection_.filter.status;
    if (!status.empty() && util::toLower(agent.Status) != util::toLower(status)) return;
    Candidate c;
    c.agent.id = agent.ID;
    c.agent.kept = selection_.keep(agent, sent);
    if (wantLabels_) c.labels = models::labelsInEntry(sent);
    c.agent.labelsSent = c.labels.has_value();
    candidates.push_back(std::move(c));
  }

  std::vector<Candidate> candidates;

 private:
  const Selection& selection_;
  bool wantLabels_;
};

}  // namespace

util::Result<std::vector<SelectedAgent>> selectAgents(api::Client& client,
                                                      const models::Selector& selector,
                                                      const Selection& selection) {
  const bool wantLabels = selection.wantLabels || !selector.empty();
  CandidateSink sink(selection, wantLabels);
  auto answer = client.ListAgents(sink);
  if (!answer) return util::Wrap("failed to list agents", answer.error());
  if (selection.stop.stop_requested()) return cli::exitWith(130);
  std::vector<Candidate>& candidates = sink.candidates;

  if (wantLabels) {
    // The labels not in the list, asked for in the list's order; the first failure ends it.
    std::stop_source halt;
    std::stop_callback onInterrupt(selection.stop, [&] { halt.request_stop(); });
    util::Error failure;
    size_t asked = 0;
    size_t answered = 0;
    auto nextMissing = [&]() -> std::optional<size_t> {
      while (asked < candidates.size() && candidates[asked].labels) ++asked;
      if (asked == candidates.size()) return std::nullopt;
      return asked++;
    };
    std::vector<size_t> order;  // the candidates asked for, in order (indices only)
    std::function<util::Result<models::AgentLabelListResponse>(const util::Result<api::Response>&)>
        readLabels;
    http::OrderedRun run{.parallel = selection.parallel, .stop = halt.get_token()};
    http::runInOrder(
        client.transport(), run,
        [&]() -> std::optional<http::Request> {
          auto i = nextMissing();
          if (!i) return std::nullopt;
          order.push_back(*i);
          auto call = client.AgentLabelsCall(candidates[*i].agent.id);
          if (!readLabels) readLabels = call.read;
          return std::move(call.request);
        },
        [&](util::Result<http::Response> response) {
          Candidate& c = candidates[order[answered++]];
          auto labels = readLabels(response);
          if (!labels) {
            if (!failure) {
              failure = util::Wrap("failed to get the labels of agent " + c.agent.id, labels.error());
            }
            halt.request_stop();
            return;
          }
          c.labels.emplace();
          for (const auto& l : labels->Labels) c.labels->emplace_back(l.Key, l.Value);
        });
    if (selection.stop.stop_requested()) return cli::exitWith(130);
    if (failure) return failure;
  } else {
    for (auto& c : candidates) c.labels.emplace();
  }

  std::vector<SelectedAgent> selected;
  for (auto& c : candidates) {
    if (!selector.matches(*c.labels)) continue;
    c.agent.labels = std::move(*c.labels);
    selected.push_back(std::move(c.agent));
  }
  return selected;
}

}  // namespace pvx::cmd
