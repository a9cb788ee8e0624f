// GET/POST/DELETE /api/triggers...: file-watch triggers and their firings.

#include <algorithm>
#include <charconv>
#include <utility>

#include "api/requests.hpp"
#include "dashboard_common.hpp"

namespace pvx::sandbox::dashboard {

namespace {

// Longest text a trigger keeps in a name, path or pattern (each firing copies them).
constexpr size_t kMaxTriggerText = 1024;

// "sftp://user@host:port/path" -> user, host, port.
void remoteOf(models::Trigger& t) {
  const std::string& d = t.Destination;
  const size_t scheme = d.find("://");
  // An address without "://", or one that protocolOf calls local, leaves user, host and port
  // unset.
  if (scheme == std::string::npos || protocolOf(d) == "local") return;
  std::string authority = d.substr(scheme + 3, d.find('/', scheme + 3) - (scheme + 3));
  // The split is on the last '@', so a user name may itself contain '@'; "user@host:2222" sets
  // Username "user" and leaves "host:2222".
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    t.Username = authority.substr(0, at);
    authority.erase(0, at + 1);
  }
  // The digits after the last ':' become Port only when all of them parse: "host:2222" sets 2222,
  // "host:ab" sets no port, and in both cases the ':' part is dropped before Host is set.
  if (const size_t colon = authority.rfind(':'); colon != std::string::npos) {
    std::int64_t port = 0;
    const std::string digits = authority.substr(colon + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec == std::errc() && end == digits.data() + digits.size()) t.Port = port;
    authority.erase(colon);
  } else if (t.Protocol == "sftp") {
    t.Port = 22;
  }
  if (!authority.empty()) t.Host = authority;
}

}  // namespace

void addTriggerRoutes(Router& router, State& state) {
  router.add("GET", "/api/triggers", Access::AdminKey, [&state](const Request&, const Params&) {
    return answer(state.read([](const Data& d) {
      models::TriggerListResponse out;
      // Each trigger is passed through withAgent before it is listed.
      for (const auto& t : d.Triggers) out.Triggers.push_back(withAgent(d, t));
      return out;
    }));
  });
  router.add("GET", "/api/triggers/{id}", Access::AdminKey,
             [&state](const Request&, const Params& p) {
               return answer(state.read([&](const Data& d) -> Result<models::TriggerResponse> {
                 const auto* t = findByID(d.Triggers, p[0]);
                 if (!t) return notFound("trigger", p[0]);
                 models::Trigger out = withAgent(d, *t);
                 // The five latest firings travel with the trigger.
                 for (auto it = d.Firings.rbegin();
                      it != d.Firings.rend() && out.Firings.size() < 5; ++it) {
                   if (it->TriggerID == t->ID) out.Firings.push_back(*it);
                 }
                 return models::TriggerResponse{std::move(out)};
               }));
             });
  router.add(
      "GET", "/api/triggers/{id}/firings", Access::AdminKey,
      [&state](const Request&, const Params& p) {
        return answer(state.read([&](const Data& d) -> Result<models::TriggerFiringsResponse> {
          // An unknown trigger answers 404 rather than an empty list.
          if (!findByID(d.Triggers, p[0])) return notFound("trigger", p[0]);
          models::TriggerFiringsResponse out;
          for (auto it = d.Firings.rbegin(); it != d.Firings.rend(); ++it) {
            if (it->TriggerID == p[0]) out.Firings.push_back(*it);
          }
          // Total counts every matching firing, since this list is not paged.
          out.Total = static_cast<std::int64_t>(out.Firings.size());
          return out;
        }));
      });
  router.add("POST", "/api/triggers", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               auto in = body<api::CreateTriggerRequest>(request);
               if (!in) return errorResponse(in.error());
               // Required fields and length limits are checked before state.write, so a refused
               // request changes nothing.
               if (in->AgentID.empty()) return errorResponse(400, "agentId is required");
               if (in->WatchPath.empty()) return errorResponse(400, "watchPath is required");
               if (in->Destination.empty()) return errorResponse(400, "destination is required");
               // Each of the four texts is limited to kMaxTriggerText bytes as counted by size(),
               // so a 1024-byte name passes and a 1025-byte one fails.
               for (const auto& [field, value] :
                    {std::pair<const char*, const std::string*>{"name", &in->Name},
                     {"watchPath", &in->WatchPath},
                     {"globPattern", &in->GlobPattern},
                     {"destination", &in->Destination}}) {
                 if (value->size() > kMaxTriggerText) {
                   return errorResponse(400, std::string(field) + " is longer than " +
                                                 std::to_string(kMaxTriggerText) + " bytes");
                 }
               }
               return answer(state.write([&](Change& c) -> Result<models::TriggerResponse> {
                 // The agent must exist in the data being changed; an unknown ID answers 404 and
                 // no trigger is added.
                 if (!c.data.agent(in->AgentID)) return notFound("agent", in->AgentID);
                 models::Trigger t;
                 t.ID = c.newID("trg");
                 t.AgentID = in->AgentID;
                 t.Name = in->Name;
                 // Without a name, one is made from the last segment of the watch path, with
                 // trailing '/' or '\\' trimmed while more than one character remains: "/data/in/"
                 // gives "watch-in", "C:\\drops\\" gives "watch-drops" and "/" gives "watch-".
                 if (t.Name.empty()) {
                   std::string path = in->WatchPath;
                   while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
                     path.pop_back();
                   const size_t cut = path.find_last_of("/\\");
                   t.Name = "watch-" + (cut == std::string::npos ? path : path.substr(cut + 1));
                 }
                 t.Type = "file_watch";
                 t.Status = "active";
                 t.Enabled = true;
                 t.WatchPath = in->WatchPath;
                 // An empty pattern becomes "*"; the debounce is fixed at 5 seconds, and new
                 // triggers start enabled and active.
                 t.GlobPattern = in->GlobPattern.empty() ? "*" : in->GlobPattern;
                 t.Recursive = in->Recursive;
                 t.DebounceSeconds = 5;
                 t.Destination = in->Destination;
                 // Protocol is set before remoteOf, which reads it to pick the sftp default port.
                 t.Protocol = in->Protocol.empty() ? protocolOf(in->Destination) : in->Protocol;
                 remoteOf(t);
                 t.CreatedAt = c.now;
                 t.UpdatedAt = c.now;
                 c.audit({.eventType = "trigger.created",
                          .category = "admin",
                          .action = "Created trigger " + t.Name,
                          .resourceType = "trigger",
                          .resourceId = t.ID,
                          .agentId = t.AgentID,
                          .metadata = {{"watchPath", text(t.WatchPath)},
                                       {"globPattern", text(t.GlobPattern)}}},
                         actorOf(request));
                 c.data.Triggers.push_back(t);
                 return models::TriggerResponse{withAgent(c.data, std::move(t))};
               }),
                             201);
             });
  router.add("DELETE", "/api/triggers/{id}", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               auto err = state.write([&](Change& c) -> Error {
                 auto& all = c.data.Triggers;
                 auto it =
                     std::find_if(all.begin(), all.end(), [&](auto& t) { return t.ID == p[0]; });
                 if (it == all.end()) return notFound("trigger", p[0]);
                 // The audit entry is written while it still points at the trigger, before erase
                 // invalidates it.
                 c.audit({.eventType = "trigger.deleted",
                          .category = "admin",
                          .action = "Deleted trigger " + it->Name,
                          .resourceType = "trigger",
                          .resourceId = it->ID,
                          .agentId = it->AgentID},
                         actorOf(request));
                 // The trigger's firings are deleted with it, so no firing is left holding the
                 // removed trigger ID.
                 std::erase_if(c.data.Firings, [&](auto& f) { return f.TriggerID == p[0]; });
                 all.erase(it);
                 return {};
               });
               return err ? errorResponse(err) : noContent();
             });
}

}  // namespace pvx::sandbox::dashboard
