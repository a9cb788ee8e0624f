// Everything the sandbox knows, in memory, behind one reader/writer lock, optionally kept in a
// JSON file.
//
// Changes go through State::write, which hands the change a Change: the data plus the means to
// make identifiers and append to the audit chain, so that a change and its audit entry are made
// under the same lock and in the same order. The file is rewritten (atomically) by flush(), which
// the server calls once a second when something changed and once more at shutdown.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "audit_chain.hpp"
#include "models/models.hpp"
#include "util/error.hpp"
#include "util/time.hpp"

namespace pvx::sandbox {

// One published agent release.
struct Release {
  std::string Version;
  std::string ReleaseNotes;
  std::string DownloadURL;
  std::string Checksum;
};
constexpr auto recordFields(const Release*) {
  using models::field;
  return std::make_tuple(
      field("version", &Release::Version), field("releaseNotes", &Release::ReleaseNotes),
      field("downloadUrl", &Release::DownloadURL), field("checksum", &Release::Checksum));
}

// An agent's software version before the last update changed it.
struct AgentVersion {
  std::string AgentID;
  std::string Version;
};
constexpr auto recordFields(const AgentVersion*) {
  using models::field;
  return std::make_tuple(field("agentId", &AgentVersion::AgentID),
                         field("version", &AgentVersion::Version));
}

// The agent software: what is installed, what it replaced, what is published (oldest first).
struct UpdateState {
  std::string Installed;
  std::string Previous;
  std::vector<Release> Releases;
  // The agents the last update changed, with the versions they had; a rollback restores these.
  std::vector<AgentVersion> Replaced;
};
constexpr auto recordFields(const UpdateState*) {
  using models::field;
  using P = models::Presence;
  return std::make_tuple(field("installed", &UpdateState::Installed),
                         field("previous", &UpdateState::Previous),
                         field("releases", &UpdateState::Releases),
                         field("replaced", &UpdateState::Replaced, P::OmitEmpty));
}

struct Data {
  std::int64_t FormatVersion = 1;
  std::vector<models::Agent> Agents;  // registration order
  std::vector<models::AgentLabel> Labels;
  std::vector<models::Template> Templates;  // creation order, as every list below
  std::vector<models::Job> Jobs;
  std::vector<models::Transfer> Transfers;
  std::vector<models::Trigger> Triggers;  // firings kept apart, in Firings
  std::vector<models::TriggerFiring> Firings;
  std::vector<models::AuditLog> Audit;
  std::optional<bool> LastVerified;  // outcome of the last chain verification
  UpdateState Updates;
  std::vector<std::string> LinkAgents;  // agents registered over the agent link

  // The agent with this identifier, or null. Uses the index kept by addAgent/reindex.
  const models::Agent* agent(std::string_view id) const;
  models::Agent* agent(std::string_view id);
  void addAgent(models::Agent agent);
  // The positions in Labels of an agent's labels, in the order they were added.
  const std::vector<size_t>& labelsOf(std::string_view agentID) const;
  // The agent's label with this key, or null.
  models::AgentLabel* label(std::string_view agentID, std::string_view key);
  void addLabel(models::AgentLabel label);
  void removeLabel(std::string_view agentID, std::string_view key);
  void reindex();

 private:
  std::unordered_map<std::string, size_t> agentIndex_;
  // Labels by agent: a fleet's worth of label requests must not each scan every label.
  std::unordered_map<std::string, std::vector<size_t>> labelIndex_;
};
constexpr auto recordFields(const Data*) {
  using models::field;
  using P = models::Presence;
  return std::make_tuple(
      field("formatVersion", &Data::FormatVersion), field("agents", &Data::Agents),
      field("labels", &Data::Labels), field("templates", &Data::Templates),
      field("jobs", &Data::Jobs), field("transfers", &Data::Transfers),
      field("triggers", &Data::Triggers), field("firings", &Data::Firings),
      field("audit", &Data::Audit), field("lastVerified", &Data::LastVerified, P::Nullable),
      field("updates", &Data::Updates), field("linkAgents", &Data::LinkAgents, P::OmitEmpty));
}

// The current time in UTC, to the millisecond (as a server stamps its records).
util::Time nowUTC();
// t moved by a number of milliseconds.
util::Time addMillis(const util::Time& t, std::int64_t millis);

class State;

// Whether the value a change returned is a failure.
inline bool failed(const util::Error& e) {
  return static_cast<bool>(e);
}
template <class T>
bool failed(const util::Result<T>& r) {
  return !r;
}
template <class T>
bool failed(const T&) {
  return false;
}

// What a change may do besides editing the data.
class Change {
 public:
  Data& data;
  const util::Time now;

  // "<prefix>-" and eight hex digits, unique in this state.
  std::string newID(std::string_view prefix);
  // Takes a given identifier (seed data); false when it is already in use.
  bool claimID(const std::string& id);
  // Appends an audit entry stamped now.
  const models::AuditLog& audit(const audit::Event& event, const audit::Actor& actor);
  // Appends an audit entry with an explicit time (seed data, in time order).
  const models::AuditLog& auditAt(const util::Time& at, const audit::Event& event,
                                  const audit::Actor& actor);
  // Says that the agents changed (drops the cached list answer).
  void agentsChanged();
  // Says that this change need not be saved (it can be recomputed, like a transfer's progress).
  void quiet() { quiet_ = true; }

 private:
  friend class State;
  Change(State& state, Data& d, util::Time t) : data(d), now(t), state_(state) {}
  State& state_;
  bool quiet_ = false;
};

class State {
 public:
  // randomSeed fixes the identifiers the state makes (seed data uses its own fixed sequence).
  explicit State(std::uint64_t randomSeed = std::random_device{}());

  // Reads data under the shared lock: f(const Data&).
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mu_);
    return f(std::as_const(data_));
  }
  // Changes data under the exclusive lock: f(Change&). The state counts as changed afterwards,
  // unless the change said it was quiet, or it failed (returned an error) without an audit entry.
  template <class F>
  auto write(F&& f) {
    return writeAt(nowUTC(), std::forward<F>(f));
  }
  // The same with a given time (tests and the simulation).
  template <class F>
  auto writeAt(const util::Time& now, F&& f) {
    std::unique_lock lock(mu_);
    Change change(*this, data_, now);
    struct Count {
      State& s;
      Change& c;
      ~Count() {
        if (!c.quiet_) ++s.version_;
      }
    } count{*this, change};
    const size_t audited = data_.Audit.size();
    if constexpr (std::is_void_v<decltype(f(change))>) {
      f(change);
    } else {
      auto result = f(change);
      if (failed(result) && data_.Audit.size() == audited) change.quiet();
      return result;
    }
  }

  // The answer to GET /api/agents, encoded once per change of the agents.
  std::shared_ptr<const std::string> agentListJSON() const;
  // From now on each agent in that answer also carries "labels" and "metadata" members (which
  // pvxctl skips), so that load checks see a heavier answer.
  void describeAgents() { agentDetails_ = true; }

  // Replaces the data with the content of a state file. Errors: "read <file>: ...",
  // "state file <file> is damaged: ...".
  util::Error load(const std::filesystem::path& file);
  // Writes the data to file when it changed since the last save (always when force).
  util::Error save(const std::filesystem::path& file, bool force = false);

  // Edits audit entry `sequence` for this run only (audit::tamper): the state file keeps the
  // entry as it was written, so a restart without the option shows a sound chain again.
  util::Error tamperAudit(std::int64_t sequence);
  // Rewrites the history from audit entry `sequence` on for this run only (audit::rewrite).
  util::Error rewriteAudit(std::int64_t sequence);

 private:
  friend class Change;
  std::string makeID(std::string_view prefix);

  mutable std::shared_mutex mu_;
  Data data_;
  std::mt19937_64 random_;
  std::unordered_set<std::string> ids_;
  std::uint64_t version_ = 0;
  std::uint64_t savedVersion_ = static_cast<std::uint64_t>(-1);
  // The audit entries as they were written from the first one changed on; saved in their place.
  struct Pristine {
    size_t index;
    std::vector<models::AuditLog> entries;
    std::optional<bool> lastVerified;  // verifications of the changed chain are not kept
  };
  util::Error changeAudit(std::int64_t sequence,
                          util::Error (*change)(std::vector<models::AuditLog>&, std::int64_t));
  std::optional<Pristine> pristine_;
  std::mutex saveMu_;

  bool agentDetails_ = false;
  mutable std::mutex agentCacheMu_;
  mutable std::shared_ptr<const std::string> agentCache_;
  std::atomic<std::uint64_t> agentsVersion_{0};
  mutable std::uint64_t agentCacheVersion_ = static_cast<std::uint64_t>(-1);
};

}  // namespace pvx::sandbox
