#include "dashboard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <iterator>
#include <set>

#include "api/requests.hpp"
#include "seed.hpp"
#include "util/text.hpp"

namespace pvx::sandbox {

namespace {

using util::Error;
using util::Result;
using util::json::Value;

constexpr std::int64_t kMaxPageSize = 100;
constexpr std::int64_t kMaxAuditPage = 1000;
constexpr std::int64_t kMaxRetentionDays = 36'500;  // a century
// Longest text a trigger keeps in a name, path or pattern (each firing copies them).
constexpr size_t kMaxTriggerText = 1024;

// ---- bodies that are not records of models/ ---------------------------------------------------

struct LabelBody {
  std::string Key;
  std::string Value;
};
constexpr auto recordFields(const LabelBody*) {
  using models::field;
  return std::make_tuple(field("key", &LabelBody::Key), field("value", &LabelBody::Value));
}

struct ApplyBody {
  std::string TargetVersion;
};
constexpr auto recordFields(const ApplyBody*) {
  using models::field;
  return std::make_tuple(field("target_version", &ApplyBody::TargetVersion));
}

// {"data": <record>}, as the audit endpoints answer.
template <class R>
struct DataEnvelope {
  R Data;
};
template <class R>
constexpr auto recordFields(const DataEnvelope<R>*) {
  using models::field;
  return std::make_tuple(field("data", &DataEnvelope<R>::Data));
}

template <class R>
Result<R> body(const Request& request) {
  return decodeBody<R>(
      request, [](util::json::Reader& r, R& out) { return models::decodeRecord(r, "", out); });
}

template <class R>
Response answer(const R& record, int status = 200) {
  return jsonResponse(models::toJSON(record), status);
}

template <class R>
Response answer(const Result<R>& result, int status = 200) {
  if (!result) return errorResponse(result.error());
  return answer(*result, status);
}

Response noContent() {
  Response r;
  r.status = 204;
  r.contentType.clear();
  return r;
}

Error notFound(std::string_view what, std::string_view id) {
  return httpError(404, std::string(what) + " not found: " + std::string(id));
}

Error badRequest(std::string text) {
  return httpError(400, std::move(text));
}

// A query number: absent gives the default; text that is not an integer answers 400.
Result<std::int64_t> queryInt(const Request& request, std::string_view name,
                              std::int64_t fallback) {
  auto value = request.queryValue(name);
  if (!value || value->empty()) return fallback;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
  if (ec != std::errc() || end != value->data() + value->size()) {
    return badRequest("query parameter " + std::string(name) + " must be an integer, got \"" +
                      *value + "\"");
  }
  return out;
}

template <class Record>
Record withAgent(const Data& d, Record record) {
  if (const models::Agent* a = d.agent(record.AgentID)) record.Agent = *a;
  return record;
}

template <class Record>
const Record* findByID(const std::vector<Record>& records, std::string_view id) {
  for (const auto& r : records) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

template <class Record>
Record* findByID(std::vector<Record>& records, std::string_view id) {
  for (auto& r : records) {
    if (r.ID == id) return &r;
  }
  return nullptr;
}

using audit::text;

// ---- validation -------------------------------------------------------------------------------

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

std::string protocolOf(std::string_view destination) {
  const size_t colon = destination.find("://");
  if (colon == std::string_view::npos || colon == 0) return "local";
  const std::string scheme = util::toLower(destination.substr(0, colon));
  static const std::set<std::string> known = {"sftp",  "ftp",   "ftps", "s3",  "gs",
                                              "azure", "https", "http", "smb", "file"};
  if (!known.count(scheme)) return "local";
  return scheme == "file" ? "local" : scheme;
}

bool isOneOf(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

std::string placeholdersUndeclared(const std::string& text,
                                   const std::vector<models::TemplateVariable>& vars) {
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    const size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    const bool declared =
        std::any_of(vars.begin(), vars.end(),
                    [&](const models::TemplateVariable& v) { return v.Name == name; });
    if (!declared) return name;
  }
  return "";
}

bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0) && !(c == '-' && i > 0)) return false;
  }
  return true;
}

// ---- paging -------------------------------------------------------------------------------------

Result<models::TransferListResponse> transferPage(const Data& d, const Request& request,
                                                  std::string_view agentFilter) {
  auto page = queryInt(request, "page", 1);
  if (!page) return page.error();
  auto limit = queryInt(request, "limit", 20);
  if (!limit) return limit.error();
  if (*page < 1) return badRequest("page must be 1 or more");
  if (*limit < 1) return badRequest("limit must be 1 or more");
  const std::int64_t size = std::min(*limit, kMaxPageSize);
  const std::string status = request.queryValue("status").value_or("");
  std::string agent(agentFilter);
  if (agent.empty()) agent = request.queryValue("agentId").value_or("");

  models::TransferListResponse out;
  out.Page = *page;
  out.Limit = size;
  // Past any list's end already when (page - 1) * size would overflow.
  const std::int64_t first =
      *page - 1 > (INT64_MAX - size) / size ? INT64_MAX - size : (*page - 1) * size;
  // Newest first.
  for (auto it = d.Transfers.rbegin(); it != d.Transfers.rend(); ++it) {
    if (!status.empty() && it->Status != status) continue;
    if (!agent.empty() && it->AgentID != agent) continue;
    if (out.Total >= first && out.Total - first < size) out.Transfers.push_back(withAgent(d, *it));
    ++out.Total;
  }
  return out;
}

// ---- agents -------------------------------------------------------------------------------------

void addAgentRoutes(Router& router, State& state) {
  router.add("GET", "/api/agents", Access::AdminKey, [&state](const Request&, const Params&) {
    return jsonResponse(*state.agentListJSON());
  });
  router.add("GET", "/api/agents/{id}", Access::AdminKey,
             [&state](const Request&, const Params& p) {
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
                 return transferPage(d, request, p[0]);
               }));
             });
  router.add("GET", "/api/agents/{id}/jobs", Access::AdminKey,
             [&state](const Request&, const Params& p) {
               return answer(state.read([&](const Data& d) -> Result<models::JobListResponse> {
                 if (!d.agent(p[0])) return notFound("agent", p[0]);
                 models::JobListResponse out;
                 for (const auto& j : d.Jobs) {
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
          for (const auto& l : d.Labels) {
            if (l.AgentID == p[0]) out.Labels.push_back(l);
          }
          return out;
        }));
      });
  router.add("POST", "/api/agents/{id}/labels", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               auto in = body<LabelBody>(request);
               if (!in) return errorResponse(in.error());
               if (auto problem = labelKeyProblem(in->Key); !problem.empty()) {
                 return errorResponse(400, problem);
               }
               if (in->Value.size() > 255)
                 return errorResponse(400, "label value is longer than 255 bytes");
               int status = 200;
               auto out = state.write([&](Change& c) -> Result<models::AgentLabelResponse> {
                 if (!c.data.agent(p[0])) return notFound("agent", p[0]);
                 auto it = std::find_if(c.data.Labels.begin(), c.data.Labels.end(), [&](auto& l) {
                   return l.AgentID == p[0] && l.Key == in->Key;
                 });
                 std::string previous;
                 if (it == c.data.Labels.end()) {
                   c.data.Labels.push_back({in->Key, in->Value, p[0], c.now});
                   it = std::prev(c.data.Labels.end());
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
                 if (status == 200) e.metadata["previousValue"] = text(previous);
                 c.audit(e, actorOf(request));
                 return models::AgentLabelResponse{*it};
               });
               return answer(out, status);
             });
  router.add(
      "PATCH", "/api/agents/{id}/labels/{key}", Access::AdminKey,
      [&state](const Request& request, const Params& p) {
        auto in = body<LabelBody>(request);
        if (!in) return errorResponse(in.error());
        if (in->Value.size() > 255)
          return errorResponse(400, "label value is longer than 255 bytes");
        return answer(state.write([&](Change& c) -> Result<models::AgentLabelResponse> {
          if (!c.data.agent(p[0])) return notFound("agent", p[0]);
          auto it = std::find_if(c.data.Labels.begin(), c.data.Labels.end(),
                                 [&](auto& l) { return l.AgentID == p[0] && l.Key == p[1]; });
          if (it == c.data.Labels.end()) {
            return httpError(404, "label not found: " + p[1] + " on agent " + p[0]);
          }
          const std::string previous = it->Value;
          it->Value = in->Value;
          it->UpdatedAt = c.now;
          c.audit({.eventType = "agent.label.updated",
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
                 auto it = std::find_if(c.data.Labels.begin(), c.data.Labels.end(), [&](auto& l) {
                   return l.AgentID == p[0] && l.Key == p[1];
                 });
                 if (it == c.data.Labels.end()) {
                   return httpError(404, "label not found: " + p[1] + " on agent " + p[0]);
                 }
                 c.audit({.eventType = "agent.label.removed",
                          .category = "admin",
                          .action = "Removed label " + p[1],
                          .resourceType = "agent",
                          .resourceId = p[0],
                          .agentId = p[0],
                          .metadata = {{"key", text(p[1])}, {"value", text(it->Value)}}},
                         actorOf(request));
                 c.data.Labels.erase(it);
                 return {};
               });
               return err ? errorResponse(err) : noContent();
             });
}

// ---- templates and jobs -------------------------------------------------------------------------

Error templateProblem(const api::CreateTemplateRequest& t) {
  if (t.Name.empty()) return badRequest("name is required");
  if (t.Source.empty()) return badRequest("source is required");
  if (t.Destination.empty()) return badRequest("destination is required");
  if (!t.Direction.empty() && !isOneOf(t.Direction, {"push", "pull"})) {
    return badRequest("direction must be push or pull, got \"" + t.Direction + "\"");
  }
  std::set<std::string> names;
  for (const auto& v : t.Variables) {
    if (!isIdentifier(v.Name)) {
      return badRequest("variable name \"" + v.Name +
                        "\" must be letters, digits, '_' or '-', beginning with a letter");
    }
    if (!names.insert(v.Name).second)
      return badRequest("variable \"" + v.Name + "\" is declared twice");
  }
  for (const std::string* text : {&t.Source, &t.Destination}) {
    if (auto name = placeholdersUndeclared(*text, t.Variables); !name.empty()) {
      return badRequest("placeholder {" + name + "} is not a declared variable");
    }
  }
  return {};
}

Error jobProblem(const Data& d, const std::string& agentID, const std::string& name,
                 const std::string& schedule) {
  if (agentID.empty()) return badRequest("agentId is required");
  if (name.empty()) return badRequest("name is required");
  if (schedule.empty()) return badRequest("schedule is required");
  if (auto problem = cronProblem(schedule); !problem.empty()) {
    return badRequest("invalid schedule \"" + schedule + "\": " + problem);
  }
  if (!d.agent(agentID)) return notFound("agent", agentID);
  return {};
}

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
  if (!templateID.empty()) e.metadata["templateId"] = text(templateID);
  c.audit(e, actorOf(request));
  c.data.Jobs.push_back(std::move(job));
  return c.data.Jobs.back();
}

void addTemplateRoutes(Router& router, State& state) {
  router.add("GET", "/api/templates", Access::AdminKey, [&state](const Request&, const Params&) {
    return answer(
        state.read([](const Data& d) { return models::TemplateListResponse{d.Templates}; }));
  });
  router.add("GET", "/api/templates/{id}", Access::AdminKey,
             [&state](const Request&, const Params& p) {
               return answer(state.read([&](const Data& d) -> Result<models::TemplateResponse> {
                 const auto* t = findByID(d.Templates, p[0]);
                 if (!t) return notFound("template", p[0]);
                 return models::TemplateResponse{*t};
               }));
             });
  router.add(
      "POST", "/api/templates", Access::AdminKey, [&state](const Request& request, const Params&) {
        auto in = body<api::CreateTemplateRequest>(request);
        if (!in) return errorResponse(in.error());
        if (auto err = templateProblem(*in)) return errorResponse(err);
        return answer(state.write([&](Change& c) -> Result<models::TemplateResponse> {
          for (const auto& t : c.data.Templates) {
            if (t.Name == in->Name) {
              return httpError(
                  409, "a template named \"" + in->Name + "\" already exists (" + t.ID + ")");
            }
          }
          models::Template t;
          t.ID = c.newID("tpl");
          t.Name = in->Name;
          t.Source = in->Source;
          t.Destination = in->Destination;
          t.Protocol = in->Protocol.empty() ? protocolOf(in->Destination) : in->Protocol;
          t.Direction = in->Direction.empty() ? "push" : in->Direction;
          t.Variables = in->Variables;
          t.CreatedAt = c.now;
          t.UpdatedAt = c.now;
          c.audit({.eventType = "template.created",
                   .category = "admin",
                   .action = "Created template " + t.Name,
                   .resourceType = "template",
                   .resourceId = t.ID,
                   .metadata = {{"variables",
                                 Value::makeNumber(static_cast<double>(t.Variables.size()))}}},
                  actorOf(request));
          c.data.Templates.push_back(t);
          return models::TemplateResponse{std::move(t)};
        }),
                      201);
      });
  router.add("DELETE", "/api/templates/{id}", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               auto err = state.write([&](Change& c) -> Error {
                 auto& all = c.data.Templates;
                 auto it =
                     std::find_if(all.begin(), all.end(), [&](auto& t) { return t.ID == p[0]; });
                 if (it == all.end()) return notFound("template", p[0]);
                 c.audit({.eventType = "template.deleted",
                          .category = "admin",
                          .action = "Deleted template " + it->Name,
                          .resourceType = "template",
                          .resourceId = it->ID},
                         actorOf(request));
                 all.erase(it);
                 return {};
               });
               return err ? errorResponse(err) : noContent();
             });
}

void addJobRoutes(Router& router, State& state) {
  router.add("GET", "/api/jobs", Access::AdminKey, [&state](const Request&, const Params&) {
    return answer(state.read([](const Data& d) {
      models::JobListResponse out;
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
        auto in = body<api::CreateJobRequest>(request);
        if (!in) return errorResponse(in.error());
        return answer(state.write([&](Change& c) -> Result<models::JobResponse> {
          if (auto err = jobProblem(c.data, in->AgentID, in->Name, in->Schedule)) return err;
          if (in->SourcePath.empty()) return badRequest("sourcePath is required");
          if (in->DestPath.empty()) return badRequest("destinationPath is required");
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
                 if (in->TemplateID.empty()) return badRequest("templateId is required");
                 if (auto err = jobProblem(c.data, in->AgentID, in->Name, in->Schedule)) return err;
                 const auto* t = findByID(c.data.Templates, in->TemplateID);
                 if (!t) return notFound("template", in->TemplateID);
                 std::map<std::string, std::string> values;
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
                 for (std::string* field : {&j.Source, &j.Destination}) {
                   if (auto missing = substitutePlaceholders(*field, values); !missing.empty()) {
                     return badRequest("no value for placeholder {" + missing + "} of template " +
                                       t->Name);
                   }
                 }
                 j.Schedule = in->Schedule;
                 j.Protocol = t->Protocol;
                 j.Direction = t->Direction;
                 j.Enabled = true;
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

// ---- transfers ----------------------------------------------------------------------------------

Error transferProblem(const api::CreateTransferRequest& t) {
  if (t.AgentID.empty()) return badRequest("agentId is required");
  if (t.Source.empty()) return badRequest("sourceUrl is required");
  if (t.Destination.empty()) return badRequest("destinationPath is required");
  if (t.RetentionPeriodDays &&
      (*t.RetentionPeriodDays < 0 || *t.RetentionPeriodDays > kMaxRetentionDays)) {
    return badRequest("retentionPeriodDays must be 0 to " + std::to_string(kMaxRetentionDays));
  }
  if (!t.Compress.empty() && !isOneOf(t.Compress, {"gzip", "zstd", "none"})) {
    return badRequest("compress must be gzip, zstd or none, got \"" + t.Compress + "\"");
  }
  if (t.CompressLevel != 0) {
    const std::int64_t max = t.Compress == "zstd" ? 22 : 9;
    if (t.Compress.empty() || t.Compress == "none") {
      return badRequest("compressLevel needs compress gzip or zstd");
    }
    if (t.CompressLevel < 1 || t.CompressLevel > max) {
      return badRequest("compressLevel for " + t.Compress + " must be 1 to " + std::to_string(max));
    }
  }
  if (!t.Encryption.empty() && !isOneOf(t.Encryption, {"aes256", "chacha20"})) {
    return badRequest("encryption must be aes256 or chacha20, got \"" + t.Encryption + "\"");
  }
  for (const auto* hook : {&t.PreHook, &t.PostHook, &t.OnFailureHook}) {
    if (*hook && !(hook->value().starts_with("http://") || hook->value().starts_with("https://"))) {
      return badRequest("hooks must be http:// or https:// addresses, got \"" + hook->value() +
                        "\"");
    }
  }
  return {};
}

// The size of a source that is a file on this machine (a file sent from here; it may be
// empty), else nullopt.
std::optional<std::int64_t> localFileSize(const std::string& source) {
  struct stat st {};
  if (source.empty() || source[0] != '/' || stat(source.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(st.st_size);
}

bool validEmail(std::string_view address) {
  const size_t at = address.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < address.size() &&
         address.find('.', at) != std::string_view::npos &&
         address.find_first_of(" \t,;") == std::string_view::npos;
}

void addTransferRoutes(Router& router, State& state) {
  router.add(
      "GET", "/api/transfers", Access::AdminKey, [&state](const Request& request, const Params&) {
        return answer(state.read([&](const Data& d) { return transferPage(d, request, ""); }));
      });
  router.add("GET", "/api/transfers/{id}", Access::AdminKey,
             [&state](const Request&, const Params& p) {
               return answer(state.read([&](const Data& d) -> Result<models::TransferResponse> {
                 const auto* t = findByID(d.Transfers, p[0]);
                 if (!t) return notFound("transfer", p[0]);
                 return models::TransferResponse{withAgent(d, *t)};
               }));
             });
  router.add(
      "POST", "/api/transfers", Access::AdminKey, [&state](const Request& request, const Params&) {
        auto in = body<api::CreateTransferRequest>(request);
        if (!in) return errorResponse(in.error());
        if (auto err = transferProblem(*in)) return errorResponse(err);
        const std::optional<std::int64_t> size = localFileSize(in->Source);
        return answer(state.write([&](Change& c) -> Result<models::TransferResponse> {
          if (!c.data.agent(in->AgentID)) return notFound("agent", in->AgentID);
          models::Transfer& t = queueTransfer(
              c, in->AgentID, in->Source, in->Destination,
              in->Protocol.empty() ? protocolOf(in->Destination) : in->Protocol, size);
          t.RetentionPeriodDays = in->RetentionPeriodDays;
          t.Encryption = in->Encryption;
          audit::Event e{.eventType = "transfer.created",
                         .category = "transfer",
                         .action = "Created transfer " + t.ID,
                         .resourceType = "transfer",
                         .resourceId = t.ID,
                         .agentId = t.AgentID,
                         .metadata = {{"source", text(t.Source)},
                                      {"destination", text(t.Destination)},
                                      {"protocol", text(t.Protocol)}}};
          if (t.RetentionPeriodDays) {
            e.metadata["retentionPeriodDays"] =
                Value::makeNumber(static_cast<double>(*t.RetentionPeriodDays));
          }
          if (!in->Compress.empty()) e.metadata["compress"] = text(in->Compress);
          if (!t.Encryption.empty()) e.metadata["encryption"] = text(t.Encryption);
          c.audit(e, actorOf(request));
          return models::TransferResponse{withAgent(c.data, t)};
        }),
                      201);
      });
  router.add("PATCH", "/api/transfers/{id}", Access::AdminKey,
             [&state](const Request& request, const Params& p) {
               auto in = body<api::UpdateTransferRequest>(request);
               if (!in) return errorResponse(in.error());
               for (const auto* address : {&in->OnSuccessEmail, &in->OnFailureEmail}) {
                 if (*address && !address->value().empty() && !validEmail(**address)) {
                   return errorResponse(400, "not an email address: \"" + **address + "\"");
                 }
               }
               return answer(state.write([&](Change& c) -> Result<models::TransferResponse> {
                 auto* t = findByID(c.data.Transfers, p[0]);
                 if (!t) return notFound("transfer", p[0]);
                 audit::Event e{.eventType = "transfer.notifications.updated",
                                .category = "transfer",
                                .action = "Changed notifications of transfer " + t->ID,
                                .resourceType = "transfer",
                                .resourceId = t->ID,
                                .agentId = t->AgentID};
                 if (in->OnSuccessEmail) {
                   t->OnSuccessEmail = *in->OnSuccessEmail;
                   e.metadata["onSuccessEmail"] = text(*in->OnSuccessEmail);
                 }
                 if (in->OnFailureEmail) {
                   t->OnFailureEmail = *in->OnFailureEmail;
                   e.metadata["onFailureEmail"] = text(*in->OnFailureEmail);
                 }
                 c.audit(e, actorOf(request));
                 return models::TransferResponse{withAgent(c.data, *t)};
               }));
             });
}

// ---- triggers -----------------------------------------------------------------------------------

// "sftp://user@host:port/path" -> user, host, port.
void remoteOf(models::Trigger& t) {
  const std::string& d = t.Destination;
  const size_t scheme = d.find("://");
  if (scheme == std::string::npos || protocolOf(d) == "local") return;
  std::string authority = d.substr(scheme + 3, d.find('/', scheme + 3) - (scheme + 3));
  if (const size_t at = authority.rfind('@'); at != std::string::npos) {
    t.Username = authority.substr(0, at);
    authority.erase(0, at + 1);
  }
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

void addTriggerRoutes(Router& router, State& state) {
  router.add("GET", "/api/triggers", Access::AdminKey, [&state](const Request&, const Params&) {
    return answer(state.read([](const Data& d) {
      models::TriggerListResponse out;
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
          if (!findByID(d.Triggers, p[0])) return notFound("trigger", p[0]);
          models::TriggerFiringsResponse out;
          for (auto it = d.Firings.rbegin(); it != d.Firings.rend(); ++it) {
            if (it->TriggerID == p[0]) out.Firings.push_back(*it);
          }
          out.Total = static_cast<std::int64_t>(out.Firings.size());
          return out;
        }));
      });
  router.add("POST", "/api/triggers", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               auto in = body<api::CreateTriggerRequest>(request);
               if (!in) return errorResponse(in.error());
               if (in->AgentID.empty()) return errorResponse(400, "agentId is required");
               if (in->WatchPath.empty()) return errorResponse(400, "watchPath is required");
               if (in->Destination.empty()) return errorResponse(400, "destination is required");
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
                 if (!c.data.agent(in->AgentID)) return notFound("agent", in->AgentID);
                 models::Trigger t;
                 t.ID = c.newID("trg");
                 t.AgentID = in->AgentID;
                 t.Name = in->Name;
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
                 t.GlobPattern = in->GlobPattern.empty() ? "*" : in->GlobPattern;
                 t.Recursive = in->Recursive;
                 t.DebounceSeconds = 5;
                 t.Destination = in->Destination;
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
                 c.audit({.eventType = "trigger.deleted",
                          .category = "admin",
                          .action = "Deleted trigger " + it->Name,
                          .resourceType = "trigger",
                          .resourceId = it->ID,
                          .agentId = it->AgentID},
                         actorOf(request));
                 std::erase_if(c.data.Firings, [&](auto& f) { return f.TriggerID == p[0]; });
                 all.erase(it);
                 return {};
               });
               return err ? errorResponse(err) : noContent();
             });
}

// ---- audit --------------------------------------------------------------------------------------

template <class R>
Response dataAnswer(R record) {
  return answer(DataEnvelope<R>{std::move(record)});
}

void addAuditRoutes(Router& router, State& state) {
  router.add("GET", "/api/audit-logs/chain/verify", Access::AdminKey,
             [&state](const Request&, const Params&) {
               // Remembering the outcome is bookkeeping, not a change worth an audit entry.
               return dataAnswer(state.write([](Change& c) {
                 auto result = audit::verify(c.data.Audit);
                 if (c.data.LastVerified == result.Valid) c.quiet();
                 c.data.LastVerified = result.Valid;
                 return result;
               }));
             });
  router.add("GET", "/api/audit-logs/chain/status", Access::AdminKey,
             [&state](const Request&, const Params&) {
               return dataAnswer(state.read([](const Data& d) {
                 models::ChainStatusResult s;
                 s.TotalEntries = static_cast<std::int64_t>(d.Audit.size());
                 if (!d.Audit.empty()) {
                   s.LastSequenceNumber = d.Audit.back().SequenceNumber;
                   s.LastHash = d.Audit.back().Hash;
                 }
                 s.IsVerified = d.LastVerified;
                 return s;
               }));
             });
  router.add("GET", "/api/audit-logs/{id}", Access::AdminKey,
             [&state](const Request&, const Params& p) {
               auto entry = state.read([&](const Data& d) -> Result<models::AuditLog> {
                 const auto* e = findByID(d.Audit, p[0]);
                 if (!e) return notFound("audit entry", p[0]);
                 return *e;
               });
               if (!entry) return errorResponse(entry.error());
               return dataAnswer(*entry);
             });
  router.add("GET", "/api/audit-logs", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               auto limit = queryInt(request, "limit", 100);
               if (!limit) return errorResponse(limit.error());
               auto offset = queryInt(request, "offset", 0);
               if (!offset) return errorResponse(offset.error());
               if (*limit < 1) return errorResponse(400, "limit must be 1 to 1000");
               if (*offset < 0) return errorResponse(400, "offset must not be negative");
               const std::string category = request.queryValue("category").value_or("");
               const std::string severity = request.queryValue("severity").value_or("");
               const std::string customer = request.queryValue("customerId").value_or("");
               return dataAnswer(state.read([&](const Data& d) {
                 models::AuditLogQueryResult out;
                 out.Logs.emplace();
                 out.Limit = std::min(*limit, kMaxAuditPage);
                 out.Offset = *offset;
                 // Newest first.
                 for (auto it = d.Audit.rbegin(); it != d.Audit.rend(); ++it) {
                   if (!category.empty() && it->Category != category) continue;
                   if (!severity.empty() && it->Severity != severity) continue;
                   if (!customer.empty() && it->CustomerID.value_or("") != customer) continue;
                   if (out.Total >= out.Offset && out.Total - out.Offset < out.Limit)
                     out.Logs->push_back(*it);
                   ++out.Total;
                 }
                 return out;
               }));
             });
  router.add("GET", "/api/audit/export", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               const std::string format = request.queryValue("format").value_or("csv");
               Response r;
               if (format == "csv") {
                 r.contentType = "text/csv; charset=utf-8";
                 r.body = state.read([](const Data& d) { return audit::toCSV(d.Audit); });
               } else if (format == "pdf") {
                 r.contentType = "application/pdf";
                 const util::Time now = nowUTC();
                 r.body = state.read([&](const Data& d) { return audit::toPDF(d.Audit, now); });
               } else {
                 return errorResponse(400, "unsupported export format \"" + format +
                                               "\": the formats are csv and pdf");
               }
               r.headers.emplace_back("Content-Disposition",
                                      "attachment; filename=\"audit-log." + format + "\"");
               return r;
             });
}

// ---- agent updates ------------------------------------------------------------------------------

bool newer(std::string_view a, std::string_view b) {
  auto va = parseVersion(a);
  auto vb = parseVersion(b);
  return va && vb && *va > *vb;
}

const Release* findRelease(const UpdateState& u, std::string_view version) {
  for (const auto& r : u.Releases) {
    if (r.Version == version) return &r;
  }
  return nullptr;
}

void addUpdateRoutes(Router& router, State& state) {
  router.add("GET", "/api/v1/version/check", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               const std::string asked = request.queryValue("current_version").value_or("");
               return answer(state.read([&](const Data& d) {
                 const UpdateState& u = d.Updates;
                 api::VersionInfo info;
                 // A version we cannot read (a development build says "dev") is compared as the
                 // fleet's.
                 info.CurrentVersion = parseVersion(asked) ? asked : u.Installed;
                 if (!u.Releases.empty()) {
                   const Release& latest = u.Releases.back();
                   info.LatestVersion = latest.Version;
                   info.IsUpdateAvailable = newer(latest.Version, info.CurrentVersion);
                   if (info.IsUpdateAvailable) {
                     info.ReleaseNotes = latest.ReleaseNotes;
                     info.DownloadURL = latest.DownloadURL;
                     info.Checksum = latest.Checksum;
                   }
                 }
                 return info;
               }));
             });
  router.add(
      "POST", "/api/v1/update/apply", Access::AdminKey,
      [&state](const Request& request, const Params&) {
        auto in = body<ApplyBody>(request);
        if (!in) return errorResponse(in.error());
        return answer(state.write([&](Change& c) {
          UpdateState& u = c.data.Updates;
          api::UpdateResponse out;
          std::string target = in->TargetVersion;
          if (target.empty() && !u.Releases.empty()) target = u.Releases.back().Version;
          if (!findRelease(u, target)) {
            std::string published;
            for (const auto& r : u.Releases)
              published += (published.empty() ? "" : ", ") + r.Version;
            out.Message =
                "version " + target + " is not a published release (published: " + published + ")";
            return out;
          }
          if (target == u.Installed) {
            out.Message = "version " + target + " is already installed";
            return out;
          }
          // Only reachable agents take the update; offline ones keep what they have.
          std::int64_t updated = 0;
          u.Replaced.clear();
          for (auto& a : c.data.Agents) {
            if ((a.Status == "online" || a.Status == "degraded") && a.Version != target) {
              u.Replaced.push_back({a.ID, a.Version});
              a.Version = target;
              ++updated;
            }
          }
          c.agentsChanged();
          out.Success = true;
          out.PreviousVersion = u.Installed;
          out.NewVersion = target;
          out.Message = "Updated " + std::to_string(updated) + " reachable agents to " + target;
          u.Previous = u.Installed;
          u.Installed = target;
          c.audit({.eventType = "update.applied",
                   .category = "system",
                   .action = "Applied agent update " + out.PreviousVersion + " -> " + target,
                   .resourceType = "agent_release",
                   .resourceId = target,
                   .metadata = {{"previousVersion", text(out.PreviousVersion)},
                                {"newVersion", text(target)},
                                {"agents", Value::makeNumber(static_cast<double>(updated))}}},
                  actorOf(request));
          return out;
        }));
      });
  router.add(
      "POST", "/api/v1/update/rollback", Access::AdminKey,
      [&state](const Request& request, const Params&) {
        return answer(state.write([&](Change& c) {
          UpdateState& u = c.data.Updates;
          api::RollbackResponse out;
          if (u.Previous.empty()) {
            out.Message = "no previous version to roll back to (installed: " + u.Installed + ")";
            return out;
          }
          // The agents the update changed go back to what they had; the rest are left alone.
          for (const auto& [agentID, version] : u.Replaced) {
            models::Agent* a = c.data.agent(agentID);
            if (a && a->Version == u.Installed) a->Version = version;
          }
          u.Replaced.clear();
          c.agentsChanged();
          out.Success = true;
          out.RestoredVersion = u.Previous;
          out.PreviousVersion = u.Installed;
          out.Message = "Rolled back to " + u.Previous;
          c.audit({.eventType = "update.rolled_back",
                   .category = "system",
                   .severity = "warning",
                   .action = "Rolled agent software back " + u.Installed + " -> " + u.Previous,
                   .resourceType = "agent_release",
                   .resourceId = u.Previous,
                   .metadata = {{"restoredVersion", text(u.Previous)},
                                {"replacedVersion", text(u.Installed)}}},
                  actorOf(request));
          u.Installed = out.RestoredVersion;
          u.Previous.clear();
          return out;
        }));
      });
}

}  // namespace

// ---- shared pieces ------------------------------------------------------------------------------

audit::Actor actorOf(const Request& request) {
  audit::Actor a;
  const size_t colon = request.remote.rfind(':');
  a.ipAddress = colon == std::string::npos ? request.remote : request.remote.substr(0, colon);
  if (a.ipAddress.size() > 2 && a.ipAddress.front() == '[') {
    a.ipAddress = a.ipAddress.substr(1, a.ipAddress.size() - 2);
  }
  if (a.ipAddress.empty()) a.ipAddress = "127.0.0.1";
  if (auto agent = request.header("user-agent"); !agent.empty()) {
    a.userAgent = util::truncateString(agent, kMaxLoggedText);
  }
  if (!request.requestID.empty()) a.requestId = request.requestID;
  a.userId = std::string(kAdminUser);
  a.customerId = std::string(kCustomerID);
  return a;
}

void addDashboardRoutes(Router& router, State& state) {
  addAgentRoutes(router, state);
  addTemplateRoutes(router, state);
  addJobRoutes(router, state);
  addTransferRoutes(router, state);
  addTriggerRoutes(router, state);
  addAuditRoutes(router, state);
  addUpdateRoutes(router, state);
}

std::string substitutePlaceholders(std::string& text,
                                   const std::map<std::string, std::string>& values) {
  std::string out;
  size_t from = 0;
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', from)) {
    const size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    auto it = values.find(name);
    if (it == values.end()) return name;
    out.append(text, from, open - from);
    out += it->second;
    from = close + 1;
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
  return "";
}

std::optional<std::array<long, 3>> parseVersion(std::string_view version) {
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  std::array<long, 3> parts{};
  for (size_t i = 0; i < 3; ++i) {
    auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), parts[i]);
    if (ec != std::errc() || end == version.data()) return std::nullopt;
    version.remove_prefix(static_cast<size_t>(end - version.data()));
    if (i < 2) {
      if (version.empty() || version.front() != '.') return std::nullopt;
      version.remove_prefix(1);
    }
  }
  if (!version.empty() && version.front() != '-' && version.front() != '+') return std::nullopt;
  return parts;
}

}  // namespace pvx::sandbox
