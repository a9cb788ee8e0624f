/*
 * Registers the templates group and its create, list, show and delete subcommands. Each subcommand
 * follows one pattern: an add function allocates a shared options struct, binds flags and
 * positional ids to it, and passes a run function to setRun. The run function builds a dashboard
 * client and makes one API call. list streams rows into a ListPrinter handed to ListTemplates,
 * show prints a detail block or JSON, and delete passes its ids to the shared bulk deletion code.
 */
#include "cmd/templates.hpp"

#include <memory>
#include <ostream>

#include "cli/command.hpp"
#include "cmd/bulk.hpp"
#include "cmd/completers.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/output.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// Commands that take one template id.
struct TemplateIDOptions {
  std::string templateID;
  OutputOptions output;
};

// Reads a[0] without a size check, so it is only used with commands whose args rule is
// exactArgs(1), as show's is.
void takeTemplateID(TemplateIDOptions& o, const cli::Args& a) {
  o.templateID = a[0];
}

// ---- templates create -------------------------------------------------------------------------

struct CreateOptions {
  std::string name;
  std::string source;
  std::string dest;
  std::string protocol;
  std::string direction;
  // Raw JSON text from the flag; createRun parses it into the request's variables.
  std::string variables;
};

Error createRun(const CreateOptions& opts, const Factory& f, IO& io) {
  // The client is built before the required fields are checked, so a context or credentials error
  // is reported ahead of a missing --name.
  auto client = dashboardClient(f);
  if (!client) return client.error();
  api::CreateTemplateRequest request;
  request.Name = opts.name;
  request.Source = opts.source;
  request.Destination = opts.dest;
  // All three are required; the message names every one of them, whichever is missing.
  if (request.Name.empty() || request.Source.empty() || request.Destination.empty()) {
    return Error::New("missing required flags: --name, --source, --dest are required");
  }
  if (!opts.variables.empty()) {
    // A non-empty error from fromJSON is folded into a message that shows the expected array
    // shape.
    if (auto err = models::fromJSON(opts.variables, request.Variables)) {
      return Error::New("failed to parse variables: " + err.text() +
                        ". Expected JSON array, e.g., '[{\"name\":\"src\",\"required\":true}]'");
    }
  }
  // For example, --protocol sftp with no --direction sends protocol sftp and direction push.
  request.Protocol = opts.protocol.empty() ? "local" : opts.protocol;
  request.Direction = opts.direction.empty() ? "push" : opts.direction;
  auto answer = client->CreateTemplate(request);
  if (!answer) return util::wrap("failed to create template", answer.error());
  // Only the id and name are echoed; this command has no output flags, so there is no JSON form.
  io.out << "✓ Template created successfully\n"
         << "ID:     " << util::forTerminal(answer->Template.ID) << "\n"
         << "Name:   " << util::forTerminal(answer->Template.Name) << "\n";
  return {};
}

void addCreate(cli::Command& templates, const Factory& f) {
  auto opts = std::make_shared<CreateOptions>();
  auto& cmd = templates.add(
      {.use = "create", .shortText = "Create a new transfer template", .args = cli::noArgs()});
  auto& flags = cmd.localFlags();
  flags.StringVar(&opts->name, "name", 0, "", "Template name (required)");
  flags.StringVar(&opts->source, "source", 0, "",
                  "Source path with variable placeholders (required)");
  flags.StringVar(&opts->dest, "dest", 0, "",
                  "Destination path with variable placeholders (required)");
  // No flag defaults here: the run function fills in local/push, also for an explicit empty value.
  flags.StringVar(&opts->protocol, "protocol", 0, "", "Protocol (default: local)");
  flags.StringVar(&opts->direction, "direction", 0, "", "Direction (push/pull, default: push)");
  flags.StringVar(&opts->variables, "variables", 0, "", "Variables as JSON array");
  // No id extractor is passed, since create takes no positional arguments.
  setRun(cmd, opts, f, createRun);
}

// ---- templates list ---------------------------------------------------------------------------

struct ListOptions {
  OutputOptions output;
};

Error listRun(const ListOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  auto client = dashboardClient(f);
  if (!client) return client.error();
  // Rows are collected as ListTemplates delivers them; the lambda turns each template into five
  // cells, shortening source and destination to 30 characters for the table.
  ListPrinter<models::Template> rows(
      *printer,
      {{"ID", "NAME", "SOURCE", "DEST", "PROTOCOL"}, [](TableRow& row, const models::Template& t) {
         row.cells(t.ID, t.Name, util::truncateString(t.Source, 30),
                   util::truncateString(t.Destination, 30), t.Protocol);
       }});
  auto answer = client->ListTemplates(rows);
  if (!answer) return util::wrap("failed to list templates", answer.error());
  // print writes the rows, or the given message when none arrived; printer->end then completes the
  // output and returns its error, if any.
  rows.print("No templates found");
  return printer->end();
}

void addList(cli::Command& templates, const Factory& f) {
  auto opts = std::make_shared<ListOptions>();
  auto& cmd = templates.add(
      {.use = "list", .shortText = "List all transfer templates", .args = cli::noArgs()});
  addOutputFlags(cmd, opts->output);
  setRun(cmd, opts, f, listRun);
}

// ---- templates show ---------------------------------------------------------------------------

void printTemplateDetails(std::ostream& out, const models::Template& t) {
  // Labels are padded to a 14-character column so the values line up; "Destination", at 11
  // characters, is the longest label.
  constexpr size_t column = 14;
  printDetail(out, "ID", t.ID, column);
  printDetail(out, "Name", t.Name, column);
  printDetail(out, "Source", t.Source, column);
  printDetail(out, "Destination", t.Destination, column);
  printDetail(out, "Protocol", t.Protocol, column);
  printDetail(out, "Direction", t.Direction, column);
  // Variables have no printDetail line of their own: each is listed with its required mark and
  // default, with its description indented below. A required "src" defaulting to "/in" prints "  -
  // src (required) (default: /in)".
  if (!t.Variables.empty()) {
    out << "Variables:\n";
    for (const auto& v : t.Variables) {
      // Names, defaults and descriptions from the dashboard go through forTerminal before being
      // written.
      out << "  - " << util::forTerminal(v.Name) << (v.Required ? " (required)" : "");
      if (!v.Default.empty()) out << " (default: " << util::forTerminal(v.Default) << ")";
      out << "\n";
      if (!v.Description.empty()) out << "    " << util::forTerminal(v.Description) << "\n";
    }
  }
  printDetail(out, "Created", util::formatTime(t.CreatedAt), column);
  printDetail(out, "Updated", util::formatTime(t.UpdatedAt), column);
}

Error showRun(const TemplateIDOptions& opts, const Factory& f, IO& io) {
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  // The id is checked after the printer, so flag errors come first, and before any client is
  // built.
  if (auto err = requireID(opts.templateID, "template id")) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  auto answer = client->GetTemplate(opts.templateID);
  if (!answer) return util::wrap("failed to get template", answer.error());
  // JSON replaces the detail block entirely.
  if (printer->json()) return printer->print(answer->Template);
  printTemplateDetails(io.out, answer->Template);
  return {};
}

void addShow(cli::Command& templates, const Factory& f) {
  auto opts = std::make_shared<TemplateIDOptions>();
  auto& cmd = templates.add({.use = "show [template-id]",
                             .shortText = "Show template details",
                             .args = cli::exactArgs(1)});
  addOutputFlags(cmd, opts->output);
  cmd.completeArg(0, templateIDs(f));
  setRun(cmd, opts, f, showRun, takeTemplateID);
}

// ---- templates delete
// ------------------------------------------------------------------------------
//
// One id keeps the one-line confirmation; several ids, or "-" for ids on standard input, delete
// many at once (see cmd/bulk.hpp).

struct DeleteOptions {
  std::vector<std::string> ids;
  DeleteFlags flags;
};

// Ties the shared deletion code to templates: a singular and a capitalised name for messages, and
// two Client member functions, DeleteTemplate and DeleteTemplateCall, for deleteIDs to use.
constexpr DeleteKind kTemplateDeletes{"template", "Template", &api::Client::DeleteTemplate,
                                      &api::Client::DeleteTemplateCall};

Error deleteRun(const DeleteOptions& opts, const Factory& f, IO& io) {
  // Bulk flag combinations are checked before a client is built, so a bad combination fails
  // without contacting the dashboard.
  if (auto err = checkBulkFlags(opts.flags.bulk)) return err;
  auto client = dashboardClient(f);
  if (!client) return client.error();
  return deleteIDs(*client, opts.ids, kTemplateDeletes, opts.flags, f, io);
}

void addDelete(cli::Command& templates, const Factory& f) {
  auto opts = std::make_shared<DeleteOptions>();
  auto& cmd = templates.add({.use = "delete [template-id]...",
                             .shortText = "Delete a template",
                             .args = cli::minimumNArgs(1)});
  addDeleteFlags(cmd, opts->flags);
  cmd.completeArg(0, templateIDs(f));
  // Every positional id, including a lone "-" meaning ids on standard input, is passed to
  // deleteIDs unchanged.
  setRun(cmd, opts, f, deleteRun, [](DeleteOptions& o, const cli::Args& a) { o.ids = a; });
}

}  // namespace

void addTemplatesCommands(cli::Command& root, const Factory& f) {
  auto& templates = root.add({.use = "templates", .shortText = "Manage transfer templates"});
  // The context flag is attached once to the group rather than to each subcommand.
  addContextFlag(templates, f);
  addCreate(templates, f);
  addList(templates, f);
  addShow(templates, f);
  addDelete(templates, f);
}

}  // namespace pvx::cmd
