#include "cmd/templates.hpp"

#include <ostream>

#include "cli/command.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "util/tabwriter.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

Error runCreate(cli::Context& ctx, const cli::Args&) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  const cli::Command& c = ctx.cmd;
  api::CreateTemplateRequest request;
  request.Name = c.getString("name");
  request.Source = c.getString("source");
  request.Destination = c.getString("dest");
  if (request.Name.empty() || request.Source.empty() || request.Destination.empty()) {
    return Error::New("missing required flags: --name, --source, --dest are required");
  }
  if (const std::string variables = c.getString("variables"); !variables.empty()) {
    if (auto err = models::fromJSON(variables, request.Variables)) {
      return Error::New("failed to parse variables: " + err.text() +
                        ". Expected JSON array, e.g., '[{\"name\":\"src\",\"required\":true}]'");
    }
  }
  request.Protocol = c.getString("protocol");
  if (request.Protocol.empty()) request.Protocol = "local";
  request.Direction = c.getString("direction");
  if (request.Direction.empty()) request.Direction = "push";
  auto answer = client->CreateTemplate(request);
  if (!answer) return util::Wrap("failed to create template", answer.error());
  ctx.out << "✓ Template created successfully\n"
          << "ID:     " << answer->Template.ID << "\n"
          << "Name:   " << answer->Template.Name << "\n";
  return {};
}

Error runList(cli::Context& ctx, const cli::Args&) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->ListTemplates();
  if (!answer) return util::Wrap("failed to list templates", answer.error());
  if (answer->Templates.empty()) {
    ctx.out << "No templates found\n";
    return {};
  }
  util::TabWriter table(ctx.out);
  table << "ID\tNAME\tSOURCE\tDEST\tPROTOCOL\n";
  for (const auto& t : answer->Templates) {
    table << t.ID << "\t" << t.Name << "\t" << util::truncateString(t.Source, 30) << "\t"
          << util::truncateString(t.Destination, 30) << "\t" << t.Protocol << "\n";
  }
  table.flush();
  return {};
}

void printTemplateDetails(std::ostream& out, const models::Template& t) {
  constexpr size_t column = 14;
  printDetail(out, "ID", t.ID, column);
  printDetail(out, "Name", t.Name, column);
  printDetail(out, "Source", t.Source, column);
  printDetail(out, "Destination", t.Destination, column);
  printDetail(out, "Protocol", t.Protocol, column);
  printDetail(out, "Direction", t.Direction, column);
  if (!t.Variables.empty()) {
    out << "Variables:\n";
    for (const auto& v : t.Variables) {
      out << "  - " << v.Name << (v.Required ? " (required)" : "");
      if (!v.Default.empty()) out << " (default: " << v.Default << ")";
      out << "\n";
      if (!v.Description.empty()) out << "    " << v.Description << "\n";
    }
  }
  printDetail(out, "Created", util::formatTime(t.CreatedAt), column);
  printDetail(out, "Updated", util::formatTime(t.UpdatedAt), column);
}

Error runShow(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  auto answer = client->GetTemplate(args[0]);
  if (!answer) return util::Wrap("failed to get template", answer.error());
  printTemplateDetails(ctx.out, answer->Template);
  return {};
}

Error runDelete(cli::Context& ctx, const cli::Args& args) {
  auto client = newDashboardClient();
  if (!client) return client.error();
  if (auto err = client->DeleteTemplate(args[0])) {
    return util::Wrap("failed to delete template", err);
  }
  ctx.out << "✓ Template " << args[0] << " deleted\n";
  return {};
}

void addCreateFlags(cli::FlagSet& flags) {
  flags.String("name", 0, "", "Template name (required)");
  flags.String("source", 0, "", "Source path with variable placeholders (required)");
  flags.String("dest", 0, "", "Destination path with variable placeholders (required)");
  // No flag defaults here: the handler fills in local/push, also for an explicit empty value.
  flags.String("protocol", 0, "", "Protocol (default: local)");
  flags.String("direction", 0, "", "Direction (push/pull, default: push)");
  flags.String("variables", 0, "", "Variables as JSON array");
}

}  // namespace

void addTemplatesCommands(cli::Command& root) {
  auto& templates = root.add({.use = "templates", .shortText = "Manage transfer templates"});

  auto& create = templates.add({.use = "create",
                                .shortText = "Create a new transfer template",
                                .args = cli::ArbitraryArgs()});
  create.setRun(runCreate);
  addCreateFlags(create.localFlags());

  templates
      .add(
          {.use = "list", .shortText = "List all transfer templates", .args = cli::ArbitraryArgs()})
      .setRun(runList);
  templates
      .add({.use = "show [template-id]",
            .shortText = "Show template details",
            .args = cli::ExactArgs(1)})
      .setRun(runShow);
  templates
      .add({.use = "delete [template-id]",
            .shortText = "Delete a template",
            .args = cli::ExactArgs(1)})
      .setRun(runDelete);
}

}  // namespace pvx::cmd
