// GET/POST/DELETE /api/templates...: transfer templates with {placeholders} for jobs.

#include <algorithm>
#include <set>

#include "api/requests.hpp"
#include "dashboard_common.hpp"

namespace pvx::sandbox::dashboard {

namespace {

// Returns the text of the first '{'...'}' pair in text that matches no declared variable name,
// else an empty string; with variables {dir}, the text "/in/{dir}/{day}" gives "day".
std::string placeholdersUndeclared(const std::string& text,
                                   const std::vector<models::TemplateVariable>& vars) {
  // Each search restarts one past the last '{', and each '{' is paired with the next '}' after it,
  // so "{a{b}" is checked first as "a{b" and then as "b".
  for (size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
    const size_t close = text.find('}', open);
    // An unclosed '{' ends the scan, so text like "/in/{dir" passes without complaint.
    if (close == std::string::npos) break;
    const std::string name = text.substr(open + 1, close - open - 1);
    const bool declared =
        std::any_of(vars.begin(), vars.end(),
                    [&](const models::TemplateVariable& v) { return v.Name == name; });
    if (!declared) return name;
  }
  return "";
}

// Accepts a non-empty name whose first character is a letter or '_' and whose later characters may
// also be digits or '-'; "job-2" passes, "2job" and "-x" fail.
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

// Checks a create request in a fixed order and returns the first problem as a bad request; an
// empty Error means the template may be stored.
Error templateProblem(const api::CreateTemplateRequest& t) {
  if (t.Name.empty()) return badRequest("name is required");
  if (t.Source.empty()) return badRequest("source is required");
  if (t.Destination.empty()) return badRequest("destination is required");
  // An empty direction is allowed here because the POST handler fills in "push".
  if (!t.Direction.empty() && !isOneOf(t.Direction, {"push", "pull"})) {
    return badRequest("direction must be push or pull, got \"" + t.Direction + "\"");
  }
  // The set catches duplicates by exact, case-sensitive name, so "Dir" and "dir" may both be
  // declared.
  std::set<std::string> names;
  for (const auto& v : t.Variables) {
    if (!isIdentifier(v.Name)) {
      return badRequest("variable name \"" + v.Name +
                        "\" must be letters, digits, '_' or '-', beginning with a letter");
    }
    if (!names.insert(v.Name).second)
      return badRequest("variable \"" + v.Name + "\" is declared twice");
  }
  // Both the source and the destination may use placeholders, and each one must be declared.
  for (const std::string* text : {&t.Source, &t.Destination}) {
    if (auto name = placeholdersUndeclared(*text, t.Variables); !name.empty()) {
      return badRequest("placeholder {" + name + "} is not a declared variable");
    }
  }
  return {};
}

}  // namespace

// Every template route needs the admin key; reads go through state.read, and changes go through
// state.write with a Change that also carries the clock, new IDs and the audit log.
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
        // The body is parsed and validated before state.write, so malformed input never reaches
        // the stored data.
        auto in = body<api::CreateTemplateRequest>(request);
        if (!in) return errorResponse(in.error());
        if (auto err = templateProblem(*in)) return errorResponse(err);
        return answer(state.write([&](Change& c) -> Result<models::TemplateResponse> {
          // The name check runs in the same write callback as the push_back, so the lookup and the
          // insert see the same data; a clash answers 409 and names the existing template's ID.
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
          // An empty protocol is taken from the destination address by protocolOf.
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
          // A copy goes into the stored list, and the local t is then moved into the response.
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
                 // The audit entry is written before erase, since erase invalidates it and the
                 // entry needs its name and ID.
                 c.audit({.eventType = "template.deleted",
                          .category = "admin",
                          .action = "Deleted template " + it->Name,
                          .resourceType = "template",
                          .resourceId = it->ID},
                         actorOf(request));
                 all.erase(it);
                 return {};
               });
               // Success answers with no body; an unknown ID answers with the notFound error.
               return err ? errorResponse(err) : noContent();
             });
}

}  // namespace pvx::sandbox::dashboard
