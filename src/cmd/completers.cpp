#include "cmd/completers.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "auth/config.hpp"
#include "bridges/store.hpp"
#include "connections/store.hpp"
#include "plugin/store/store.hpp"

namespace pvx::cmd {

namespace {

using cli::Candidate;
using Candidates = std::vector<Candidate>;

// A client for a completion look-up, or none when the credentials are missing or unreadable.
std::optional<api::Client> completionClient(const Factory& f,
                                            const CredentialOverrides* overrides) {
  auto config = peekCredentials(f);
  if (!config) return std::nullopt;
  if (overrides) applyOverrides(*overrides, *config);
  if (config->ServerURL.empty() || config->APIKey.empty()) return std::nullopt;
  api::Client client = f.newClient(config->ServerURL, config->APIKey);
  // Never traced, even with --debug on the line: what completion prints belongs to the shell.
  http::Settings settings = f.httpSettings();
  settings.trace = nullptr;
  // A shell waits for the answer: no waiting to try again.
  settings.retry.maxRetries = 0;
  client.setHTTPSettings(std::move(settings));
  client.setTimeoutMillis(static_cast<long>(kCompletionTimeout.count()));
  return client;
}

// One candidate per record: describe gives its id and the note beside it.
template <class Record, class Describe>
Candidates candidatesOf(const std::vector<Record>& records, Describe describe) {
  Candidates out;
  out.reserve(records.size());
  for (const Record& r : records) out.push_back(describe(r));
  return out;
}

// A completer that asks the dashboard: fetch returns the candidates, or nothing on any failure.
cli::Completer fromDashboard(const Factory& f, std::shared_ptr<const CredentialOverrides> overrides,
                             std::function<std::optional<Candidates>(api::Client&)> fetch) {
  return [&f, overrides = std::move(overrides), fetch = std::move(fetch)](const cli::Args&) {
    auto client = completionClient(f, overrides.get());
    if (!client) return Candidates{};
    return fetch(*client).value_or(Candidates{});
  };
}

// A completer over one of the local record stores, read without taking its lock or creating its
// directory (a missing file is an empty list).
template <class Traits, class Describe>
cli::Completer fromStore(const Factory& f, Describe describe) {
  return [&f, describe](const cli::Args&) {
    auto dir = f.configDir();
    if (!dir) return Candidates{};
    util::RecordStore<Traits> store(*dir / std::string(Traits::fileName));
    auto records = store.Load();
    return records ? candidatesOf(*records, describe) : Candidates{};
  };
}

}  // namespace

cli::Completer agentIDs(const Factory& f, std::shared_ptr<const CredentialOverrides> overrides) {
  return fromDashboard(f, std::move(overrides), [](api::Client& c) -> std::optional<Candidates> {
    auto answer = c.ListAgents();
    if (!answer) return std::nullopt;
    return candidatesOf(answer->Agents, [](const models::Agent& a) {
      return Candidate{a.ID, a.Name};
    });
  });
}

cli::Completer jobIDs(const Factory& f) {
  return fromDashboard(f, nullptr, [](api::Client& c) -> std::optional<Candidates> {
    auto answer = c.ListJobs();
    if (!answer) return std::nullopt;
    return candidatesOf(answer->Jobs, [](const models::Job& j) { return Candidate{j.ID, j.Name}; });
  });
}

cli::Completer templateIDs(const Factory& f) {
  return fromDashboard(f, nullptr, [](api::Client& c) -> std::optional<Candidates> {
    auto answer = c.ListTemplates();
    if (!answer) return std::nullopt;
    return candidatesOf(answer->Templates, [](const models::Template& t) {
      return Candidate{t.ID, t.Name};
    });
  });
}

cli::Completer triggerIDs(const Factory& f, std::shared_ptr<const CredentialOverrides> overrides) {
  return fromDashboard(f, std::move(overrides), [](api::Client& c) -> std::optional<Candidates> {
    auto answer = c.ListTriggers();
    if (!answer) return std::nullopt;
    return candidatesOf(answer->Triggers, [](const models::Trigger& t) {
      return Candidate{t.ID, t.Name};
    });
  });
}

cli::Completer transferIDs(const Factory& f) {
  return fromDashboard(f, nullptr, [](api::Client& c) -> std::optional<Candidates> {
    auto answer = c.ListTransfers(1, kCompletedTransfers, "", "");
    if (!answer) return std::nullopt;
    return candidatesOf(answer->Transfers, [](const models::Transfer& t) {
      return Candidate{t.ID, t.Status};
    });
  });
}

cli::Completer installedPluginNames(const Factory& f) {
  return [&f](const cli::Args&) {
    plugin::store::FileStore store(f.pluginBaseDir());
    auto plugins = store.List();
    if (!plugins) return Candidates{};
    return candidatesOf(*plugins, [](const plugin::store::PluginMetadata& p) {
      return Candidate{p.Name, p.Version.empty() ? "" : "v" + p.Version};
    });
  };
}

cli::Completer connectionNames(const Factory& f) {
  return fromStore<connections::ProfileTraits>(f, [](const connections::ConnectionProfile& p) {
    return Candidate{p.Name, p.Type};
  });
}

cli::Completer bridgeNames(const Factory& f) {
  return fromStore<bridges::BridgeTraits>(f, [](const bridges::BridgeConfig& b) {
    return Candidate{b.Name, b.SourceConnection + " -> " + b.DestConnection};
  });
}

}  // namespace pvx::cmd
