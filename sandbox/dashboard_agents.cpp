// GET/POST/PATCH/DELETE /api/agents...: the agents, their transfers and jobs, and their labels.

#include <algorithm>
#include <iterator>

#include "dashboard_common.hpp"

namespace pvx::sandbox::dashboard {

namespace {

// A body that is not a record of models/.
struct LabelBody {
  // Decoded from the JSON field "key"; validated by labelKeyProblem on POST only.
  std::string Key;
  // Decoded from "value"; both POST and PATCH cap it at 255 bytes.
  std::string Value;
};
// Maps the JSON names to LabelBody's members, which lets body<LabelBody> decode a request through
// models::decodeRecord.
constexpr auto recordFields(const LabelBody*) {
  using models::field;
  return std::make_tuple(field("key", &LabelBody::Key), field("value", &LabelBody::Value));
}

// Gives the first rule a key breaks, or "" when it breaks none: "app/tier" passes, "-x" fails on
// its first character and "a b" fails on the space.
std::string labelKeyProblem(std::string_view key) {
  if (key.empty()) return "label key is required";
  if (key.size() > 63) return "label key is longer than 63 characters";
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(key.front())) return "label key must begin with a letter or digit";
  for (char c : key) {
    if (!alnum(c) && c != '-' && c != '_' && c != '.' && c != '/') {
      return "label key may hold only letters, digits, '-', '_', '.' and '/'";
    }
  }
  return "";
}

}  // namespace

void addAgentRoutes(Router& router, State& state) {
  router.add("GET", "/api/agents", Access::AdminKey, [&state](const Request&, const Params&) {
    // The agent list is served as JSON that the state already holds, so no records are converted
    // here.
    return jsonResponse(*state.agentListJSON());
  });
  router.add("GET", "/api/agents/{id}", Access::AdminKey,
             [&state](const Request&, const Params& p) {
               // The lambda returns a Result, and answer turns a notFound error into a 404 refusal
               // instead of a record.
               return answer(state.read([&](const Data& d) -> Result<models::AgentResponse> {
                 const models::Agent* a = d.agent(p[0]);
                 if (!a) return notFound("agent", p[0]);
                 return models::AgentResponse{*a};
               }));
             });
  router.add("GET", "/api/agents/{id}/transfers", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               return answer(state.read([&](const Data& d) -> Result<models::TransferListResponse> {
                 if (!d.agent(p[0])) return notFound("agent", p[0]);
                 // The agent id from the path is passed as the filter, so a query agentId is
                 // ignored on this route.
                 return transferPage(d, request, p[0]);
               }));
             });
  router.add("GET", "/api/agents/{id}/jobs", Access::AdminKey,
             [&state](const Request&, const Params& p) {
               return answer(state.read([&](const Data& d) -> Result<models::JobListResponse> {
                 if (!d.agent(p[0])) return notFound("agent", p[0]);
                 models::JobListResponse out;
                 for (const auto& j : d.Jobs) {
                   // Scans every job and keeps those of this agent, each joined with its agent
                   // record.
                   if (j.AgentID == p[0]) out.Jobs.push_back(withAgent(d, j));
                 }
                 return out;
               }));
             });
  router.add(
      "GET", "/api/agents/{id}/labels", Access::AdminKey,
      [&state](const Request&, const Params& p) {
        return answer(state.read([&](const Data& d) -> Result<models::AgentLabelListResponse> {
          if (!d.agent(p[0])) return notFound("agent", p[0]);
          models::AgentLabelListResponse out;
          // labelsOf yields positions in d.Labels, not label records.
          for (size_t i : d.labelsOf(p[0])) out.Labels.push_back({d.Labels[i]});
          return out;
        }));
      });
  router.add("POST", "/api/agents/{id}/labels", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               // The body is decoded and checked before the write lock is taken, so bad input
               // never waits on or touches the state.
               auto in = body<LabelBody>(request);
               if (!in) return errorResponse(in.error());
               if (auto problem = labelKeyProblem(in->Key); !problem.empty()) {
                 return errorResponse(400, problem);
               }
               if (in->Value.size() > 255)
                 return errorResponse(400, "label value is longer than 255 bytes");
               // Set to 201 inside the write when the key is new; answer reads it after the write
               // returns.
               int status = 200;
               auto out = state.write([&](Change& c) -> Result<models::AgentLabelResponse> {
                 if (!c.data.agent(p[0])) return notFound("agent", p[0]);
                 // Sets or replaces: an existing key keeps its record and gets a new value and
                 // time, and a new key adds a record.
                 models::AgentLabel* it = c.data.label(p[0], in->Key);
                 std::string previous;
                 if (!it) {
                   c.data.addLabel({in->Key, in->Value, p[0], c.now});
                   // it points at the new record, taken as the last entry of Labels.
                   it = &c.data.Labels.back();
                   status = 201;
                 } else {
                   previous = it->Value;
                   it->Value = in->Value;
                   it->UpdatedAt = c.now;
                 }
                 audit::Event e{.eventType = "agent.label.set",
                                .category = "admin",
                                .action = "Set label " + in->Key + "=" + in->Value,
                                .resourceType = "agent",
                                .resourceId = p[0],
                                .agentId = p[0],
                                .metadata = {{"key", text(in->Key)}, {"value", text(in->Value)}}};
                 // Only a replaced value has a previous value to record.
                 if (status == 200) e.metadata["previousValue"] = text(previous);
                 c.audit(e, actorOf(request));
                 return models::AgentLabelResponse{*it};
               });
               // When out holds an error, answer returns the refusal and status goes unused.
               return answer(out, status);
             });
  router.add("PATCH", "/api/agents/{id}/labels/{key}", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               auto in = body<LabelBody>(request);
               if (!in) return errorResponse(in.error());
               // The key comes from the path and is never run through labelKeyProblem, so only
               // labels that already exist can be changed here.
               if (in->Value.size() > 255)
                 return errorResponse(400, "label value is longer than 255 bytes");
               return answer(state.write([&](Change& c) -> Result<models::AgentLabelResponse> {
                 if (!c.data.agent(p[0])) return notFound("agent", p[0]);
                 models::AgentLabel* it = c.data.label(p[0], p[1]);
                 if (!it) {
                   // The agent exists but has no label with this key.
                   return httpError(404, "label not found: " + p[1] + " on agent " + p[0]);
                 }
                 const std::string previous = it->Value;
                 it->Value = in->Value;
                 it->UpdatedAt = c.now;
                 c.audit(
                     {.eventType = "agent.label.updated",
                      .category = "admin",
                      .action = "Changed label " + p[1] + " from " + previous + " to " + in->Value,
                      .resourceType = "agent",
                      .resourceId = p[0],
                      .agentId = p[0],
                      .metadata = {{"key", text(p[1])},
                                   {"previousValue", text(previous)},
                                   {"value", text(in->Value)}}},
                     actorOf(request));
                 return models::AgentLabelResponse{*it};
               }));
             });
  router.add("DELETE", "/api/agents/{id}/labels/{key}", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               auto err = state.write([&](Change& c) -> Error {
                 if (!c.data.agent(p[0])) return notFound("agent", p[0]);
                 const models::AgentLabel* it = c.data.label(p[0], p[1]);
                 if (!it) {
                   return httpError(404, "label not found: " + p[1] + " on agent " + p[0]);
                 }
                 // The entry is written before removeLabel because it reads it->Value from the
                 // record that removal takes away.
                 c.audit({.eventType = "agent.label.removed",
                          .category = "admin",
                          .action = "Removed label " + p[1],
                          .resourceType = "agent",
                          .resourceId = p[0],
                          .agentId = p[0],
                          .metadata = {{"key", text(p[1])}, {"value", text(it->Value)}}},
                         actorOf(request));
                 c.data.removeLabel(p[0], p[1]);
                 return {};
               });
               // A successful removal answers 204 with no body.
               return err ? errorResponse(err) : noContent();
             });
}

}  // namespace pvx::sandbox::dashboard
