// The commands the printer fuzz target runs, and the paths its fake dashboard answers. Shared with
// the test that keeps the target's seed corpus (corpus/print) a set of real answers.
#pragma once

#include <string>
#include <vector>

namespace pvx::fuzz {

// The commands that show a dashboard answer to a person. An input's first byte picks one (modulo
// the count), so a seed's first byte is its command's index here.
inline const std::vector<std::vector<std::string>>& printCommands() {
  static const std::vector<std::vector<std::string>> all = {
      {"agents", "list"},
      {"agents", "show", "a1"},
      {"agents", "transfers", "a1"},
      {"agents", "jobs", "a1"},
      {"agents", "label", "list", "a1"},
      {"transfers", "list"},
      {"transfers", "show", "t1"},
      {"transfers", "status", "t1"},
      {"jobs", "list"},
      {"jobs", "show", "j1"},
      {"templates", "list"},
      {"templates", "show", "tp1"},
      {"trigger", "list"},
      {"trigger", "show", "tr1"},
      {"audit", "log", "list"},
      {"audit", "entry", "get", "e1"},
      {"audit", "verify"},
      {"audit", "chain", "status"},
      {"update", "check"},
  };
  return all;
}

// Every path those commands ask for; each answers with the input's body.
inline constexpr const char* kPrintPaths[] = {
    "/api/agents",
    "/api/agents/a1",
    "/api/agents/a1/transfers",
    "/api/agents/a1/jobs",
    "/api/agents/a1/labels",
    "/api/transfers",
    "/api/transfers/t1",
    "/api/jobs",
    "/api/jobs/j1",
    "/api/templates",
    "/api/templates/tp1",
    "/api/triggers",
    "/api/triggers/tr1",
    "/api/triggers/tr1/firings",
    "/api/audit-logs",
    "/api/audit-logs/e1",
    "/api/audit-logs/chain/verify",
    "/api/audit-logs/chain/status",
    "/api/v1/version/check",
};

}  // namespace pvx::fuzz
