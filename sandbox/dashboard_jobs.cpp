// GET/POST/DELETE /api/jobs...: scheduled jobs, made directly or from a template.

#include <algorithm>
#include <map>

#include "api/requests.hpp"
#include "dashboard_common.hpp"

namespace pvx::sandbox::dashboard {

namespace {

// The checks run in a fixed order, so the first missing or bad field is the one reported, and the
// agent is looked up only once every field is well formed.
Error jobProblem(const Data& d, const std::string& agentID, const std::string& name,
                 const std::string& schedule) {
  if (agentID.empty()) return badRequest("agentId is required");
  if (name.empty()) return badRequest("name is required");
  if (schedule.empty()) return badRequest("schedule is required");
  // The cron rule's reason is appended: "invalid schedule \"x\": " followed by what cronProblem
  // gives.
  if (auto problem = cronProblem(schedule); !problem.empty()) {
    return badRequest("invalid schedule \"" + schedule + "\": " + problem);
  }
  // This needs the state, which is why both create routes call jobProblem inside their write.
  if (!d.agent(agentID)) return notFound("agent", agentID);
  return {};
}

// Gives job an id and creation time, writes the job.created entry, then appends the job and
// returns a reference to the stored copy.
const models::Job& storeJob(Change& c, models::Job job, const Request& request,
                            const std::string& templateID) {
  job.ID = c.newID("job");
  job.CreatedAt = c.now;
  audit::Event e{.eventType = "job.created",
                 .category = "job",
                 .action = "Created job " + job.Name,
                 .resourceType = "job",
                 .resourceId = job.ID,
                 .agentId = job.AgentID,
                 .metadata = {{"schedule", text(job.Schedule)},
                              {"source", text(job.Source)},
                              {"destination", text(job.Destination)}}};
  // Only jobs made from a template record which template they came from.
  if (!templateID.empty()) e.metadata["templateId"] = text(templateID);
  c.audit(e, actorOf(request));
  // The job is moved in only after the event has copied its fields.
  c.data.Jobs.push_back(std::move(job));
  // The reference is to the last element of Jobs and is read right away, while the write lock is
  // still held.
  return c.data.Jobs.back();
}

}  // namespace

void addJobRoutes(Router& router, State& state) {
  router.add("GET", "/api/jobs", Access::AdminKey, [&state](const Request&, const Params&) {
    return answer(state.read([](const Data& d) {
      models::JobListResponse out;
      // Each job is joined with its agent record, when that agent exists.
      for (const auto& j : d.Jobs) out.Jobs.push_back(withAgent(d, j));
      return out;
    }));
  });
  router.add("GET", "/api/jobs/{id}", Access::AdminKey, [&state](const Request&, const Params& p) {
    return answer(state.read([&](const Data& d) -> Result<models::JobResponse> {
      const auto* j = findByID(d.Jobs, p[0]);
      if (!j) return notFound("job", p[0]);
      return models::JobResponse{withAgent(d, *j)};
    }));
  });
  router.add(
      "POST", "/api/jobs", Access::AdminKey, [&state](const Request& request, const Params&) {
        // The body is decoded before the write lock, so malformed JSON is refused without touching
        // the state.
        auto in = body<api::CreateJobRequest>(request);
        if (!in) return errorResponse(in.error());
        return answer(state.write([&](Change& c) -> Result<models::JobResponse> {
          if (auto err = jobProblem(c.data, in->AgentID, in->Name, in->Schedule)) return err;
          if (in->SourcePath.empty()) return badRequest("sourcePath is required");
          if (in->DestPath.empty()) return badRequest("destinationPath is required");
          // An empty direction is accepted and becomes "push" below.
          if (!in->Direction.empty() && !isOneOf(in->Direction, {"push", "pull"})) {
            return badRequest("direction must be push or pull, got \"" + in->Direction + "\"");
          }
          models::Job j;
          j.AgentID = in->AgentID;
          j.Name = in->Name;
          j.Source = in->SourcePath;
          j.Destination = in->DestPath;
          j.Schedule = in->Schedule;
          j.Protocol = in->Protocol.empty() ? protocolOf(in->DestPath) : in->Protocol;
          j.Direction = in->Direction.empty() ? "push" : in->Direction;
          j.Enabled = in->Enabled;
          return models::JobResponse{withAgent(c.data, storeJob(c, std::move(j), request, ""))};
        }),
                      201);
      });
  router.add("POST", "/api/jobs/from-template", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               auto in = body<api::CreateJobFromTemplateRequest>(request);
               if (!in) return errorResponse(in.error());
               return answer(state.write([&](Change& c) -> Result<models::JobResponse> {
                 // The template id is checked before the shared job fields, so it is reported
                 // first when missing.
                 if (in->TemplateID.empty()) return badRequest("templateId is required");
                 if (auto err = jobProblem(c.data, in->AgentID, in->Name, in->Schedule)) return err;
                 const auto* t = findByID(c.data.Templates, in->TemplateID);
                 if (!t) return notFound("template", in->TemplateID);
                 std::map<std::string, std::string> values;
                 // For each declared variable a given value wins, then a non-empty default, and a
                 // required variable with neither is refused.
                 for (const auto& v : t->Variables) {
                   auto given = in->Variables.find(v.Name);
                   if (given != in->Variables.end()) {
                     values[v.Name] = given->second;
                   } else if (!v.Default.empty()) {
                     values[v.Name] = v.Default;
                   } else if (v.Required) {
                     return badRequest("missing required variable \"" + v.Name + "\" of template " +
                                       t->Name);
                   }
                 }
                 // Every given name that was declared is in values by now, so a name still missing
                 // was never declared, and such a name is refused.
                 for (const auto& [name, value] : in->Variables) {
                   if (!values.count(name)) {
                     return badRequest("template " + t->Name + " has no variable \"" + name + "\"");
                   }
                 }
                 models::Job j;
                 j.AgentID = in->AgentID;
                 j.Name = in->Name;
                 j.Source = t->Source;
                 j.Destination = t->Destination;
                 // Source and destination are filled in turn, and the first unknown placeholder in
                 // either refuses the job.
                 for (std::string* field : {&j.Source, &j.Destination}) {
                   if (auto missing = substitutePlaceholders(*field, values); !missing.empty()) {
                     return badRequest("no value for placeholder {" + missing + "} of template " +
                                       t->Name);
                   }
                 }
                 j.Schedule = in->Schedule;
                 j.Protocol = t->Protocol;
                 j.Direction = t->Direction;
                 // Jobs from a template are always enabled; the request has no say.
                 j.Enabled = true;
                 // The template id is copied into a string of its own before storeJob runs.
                 const std::string templateID = t->ID;
                 return models::JobResponse{
                     withAgent(c.data, storeJob(c, std::move(j), request, templateID))};
               }),
                             201);
             });
  router.add("DELETE", "/api/jobs/{id}", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               auto err = state.write([&](Change& c) -> Error {
                 auto& all = c.data.Jobs;
                 auto it =
                     std::find_if(all.begin(), all.end(), [&](auto& j) { return j.ID == p[0]; });
                 if (it == all.end()) return notFound("job", p[0]);
                 // The entry is written before erase because it reads the job's name, id and agent
                 // through it.
                 c.audit({.eventType = "job.deleted",
                          .category = "job",
                          .action = "Deleted job " + it->Name,
                          .resourceType = "job",
                          .resourceId = it->ID,
                          .agentId = it->AgentID},
                         actorOf(request));
                 all.erase(it);
                 return {};
               });
               return err ? errorResponse(err) : noContent();
             });
}

}  // namespace pvx::sandbox::dashboard

namespace pvx::sandbox {

// Replaces each "{name}" with its value: "/data/{site}/in" with site=eu becomes "/data/eu/in".
// When a name has no value, that name is returned and text keeps its original contents, because
// out is dropped.
std::string substitutePlaceholders(std::string& text,
                                   const std::map<std::string, std::string>& values) {
  std::string out;
  size_t from = 0;
  // Each search for the next '{' starts after the last '}' replaced.
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', from)) {
    const size_t close = text.find('}', open);
    // An unclosed '{' stops the scan, and the rest of the text from that point is kept as it
    // stands.
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    auto it = values.find(name);
    if (it == values.end()) return name;
    out.append(text, from, open - from);
    out += it->second;
    from = close + 1;
  }
  // Copies everything after the last replaced placeholder, or the whole text when there was none.
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return "";
}

}  // namespace pvx::sandbox
