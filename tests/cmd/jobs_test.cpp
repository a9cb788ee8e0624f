// The jobs and templates groups against a fake dashboard.
#include <gtest/gtest.h>

#include "support/dashboard_fixture.hpp"

namespace pvx::testing {
namespace {

using JobsCommands = DashboardTest;

TEST_F(JobsCommands, ListAndShow) {
  server.on("GET", "/api/jobs", 200, R"({"jobs":[
    {"id":"j1","name":"nightly","agent":{"name":"edge","hostname":"edge.local"},
     "schedule":"0 2 * * *","enabled":true,"lastRunAt":"2025-03-01T02:00:00-05:00"},
    {"id":"j2","name":"adhoc","schedule":"@hourly","enabled":false}]})");
  EXPECT_EQ(home.run({"jobs", "list"}).out,
            "ID   NAME      AGENT   SCHEDULE    ENABLED   LAST RUN\n"
            "j1   nightly   edge    0 2 * * *   true      2025-03-01 02:00:00\n"
            "j2   adhoc     N/A     @hourly     false     N/A\n");

  server.on("GET", "/api/jobs/j1", 200, R"({"job":{"id":"j1","name":"nightly",
    "agent":{"name":"edge","hostname":"edge.local"},"source":"/in","destination":"/out",
    "protocol":"sftp","schedule":"0 2 * * *","direction":"push","enabled":true}})");
  EXPECT_EQ(home.run({"jobs", "show", "j1"}).out,
            "ID:           j1\n"
            "Name:         nightly\n"
            "Agent:        edge (edge.local)\n"
            "Source:       /in\n"
            "Destination:  /out\n"
            "Protocol:     sftp\n"
            "Schedule:     0 2 * * *\n"
            "Direction:    push\n"
            "Enabled:      true\n"
            "Last Run:     N/A\n"
            "Created:      0001-01-01 00:00:00\n");
  server.on("GET", "/api/jobs", 200, R"({"jobs":[]})");
  EXPECT_EQ(home.run({"jobs", "list"}).out, "No jobs found\n");
}

TEST_F(JobsCommands, ExplicitCreateSendsEveryKey) {
  server.on("POST", "/api/jobs", 201, R"({"job":{"id":"j9","name":"n"}})");
  const std::vector<std::string> base = {"jobs",   "create", "--agent",    "a1",
                                         "--name", "n",      "--source",   "/in",
                                         "--dest", "/out",   "--schedule", "@daily"};
  auto r = home.run(base);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "✓ Job created successfully\nID:     j9\nName:   n\n");
  EXPECT_EQ(onlyRequest().body,
            R"({"agentId":"a1","name":"n","sourcePath":"/in","destinationPath":"/out",)"
            R"("schedule":"@daily","protocol":"local","direction":"push","enabled":true})");

  auto disabled = base;
  disabled.insert(disabled.end(), {"--enabled=false", "--protocol", "sftp", "--direction", "pull"});
  ASSERT_EQ(home.run(disabled).status, 0);
  EXPECT_NE(server.requests().back().body.find(
                R"("protocol":"sftp","direction":"pull","enabled":false})"),
            std::string::npos);
}

TEST_F(JobsCommands, TemplateCreateBuildsTheVariables) {
  server.on("POST", "/api/jobs/from-template", 201, R"({"job":{"id":"j5","name":"from-t"}})");
  const std::vector<std::string> base = {"jobs", "create", "--template", "t1",         "--agent",
                                         "a1",   "--name", "from-t",     "--schedule", "@daily"};
  struct Case {
    std::vector<std::string> vars;
    std::string body;
  };
  const std::string head =
      R"({"templateId":"t1","agentId":"a1","name":"from-t","schedule":"@daily")";
  for (const auto& c : std::vector<Case>{
           {{}, head + "}"},
           {{"--var", "region=eu", "--var", "path=a=b", "--var", "flag=", "--var", "region=us",
             "--var", "=anon"},
            head + R"(,"variables":{"":"anon","flag":"","path":"a=b","region":"us"}})"},
       }) {
    auto args = base;
    args.insert(args.end(), c.vars.begin(), c.vars.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ Job created from template\nID:     j5\nName:   from-t\n");
    EXPECT_EQ(server.requests().back().body, c.body);
  }
}

TEST_F(JobsCommands, CreateRefusals) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"--agent", "a1", "--name", "n", "--schedule", "@daily"},
            "missing required flags: --agent, --name, --source, --dest, --schedule are required "
            "(or use --template)"},
           {{"--template", "t1", "--agent", "a1", "--name", "n"},
            "missing required flags: --template requires --agent, --name, --schedule"},
           {{"--template", "t1", "--agent", "a1", "--name", "n", "--schedule", "s", "--var", "a=1",
             "--var", "flag"},
            "invalid variable format: flag (expected key=value)"},
       }) {
    std::vector<std::string> args = {"jobs", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(JobsCommands, DeleteReportsTheIdAsTyped) {
  server.on("DELETE", "/api/jobs/j 1", 204, "");
  EXPECT_EQ(home.run({"jobs", "delete", "j 1"}).out, "✓ Job j 1 deleted\n");
  EXPECT_EQ(onlyRequest().target, "/api/jobs/j%201");
  server.on("DELETE", "/api/jobs/gone", 404, "{\"error\":\"nope\"}");
  EXPECT_TRUE(home.run({"jobs", "delete", "gone"})
                  .err.starts_with("Error: failed to delete job: failed to delete job (status "
                                   "404): nope\n"));
}

using TemplatesCommands = DashboardTest;

TEST_F(TemplatesCommands, CreateFillsDefaultsAndVariables) {
  server.on("POST", "/api/templates", 201, R"({"template":{"id":"t1","name":"daily"}})");
  const std::vector<std::string> base = {"templates", "create",     "--name", "daily",
                                         "--source",  "/in/{date}", "--dest", "/out/<x>&"};
  struct Case {
    std::vector<std::string> flags;
    std::string tail;
  };
  const std::string head =
      R"({"name":"daily","source":"/in/{date}","destination":"/out/\u003cx\u003e\u0026",)";
  for (
      const auto& c : std::vector<Case>{
          {{"--protocol", ""}, R"("protocol":"local","direction":"push"})"},
          {{"--variables", "[]", "--direction", "pull"},
           R"("protocol":"local","direction":"pull"})"},
          {{"--variables", "null"}, R"("protocol":"local","direction":"push"})"},
          {{"--variables",
            R"([{"name":"date"},{"NAME":"x","required":true,"default":"eu","extra":1}])"},
           R"("protocol":"local","direction":"push","variables":[{"name":"date","required":false},)"
           R"({"name":"x","default":"eu","required":true}]})"},
      }) {
    auto args = base;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "✓ Template created successfully\nID:     t1\nName:   daily\n");
    EXPECT_EQ(server.requests().back().body, head + c.tail);
  }
}

TEST_F(TemplatesCommands, CreateRefusals) {
  const std::string example =
      ". Expected JSON array, e.g., '[{\"name\":\"src\",\"required\":true}]'";
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {{"--name", "n", "--source", "s"},
            "missing required flags: --name, --source, --dest are required"},
           {{"--name", "n", "--source", "s", "--dest", "d", "--variables", R"({"name":"x"})"},
            "failed to parse variables: cannot decode value: expected array, got object" + example},
           {{"--name", "n", "--source", "s", "--dest", "d", "--variables", "[{"},
            "failed to parse variables: unexpected end of JSON input" + example},
       }) {
    std::vector<std::string> args = {"templates", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = home.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: " + c.error + "\n")) << r.err;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(TemplatesCommands, ListShowDelete) {
  const std::string thirty(30, 's'), thirtyOne(31, 'd');
  server.on("GET", "/api/templates", 200,
            R"({"templates":[{"id":"t1","name":"daily","source":")" + thirty +
                R"(","destination":")" + thirtyOne + R"(","protocol":"sftp"}]})");
  EXPECT_EQ(home.run({"templates", "list"}).out,
            "ID   NAME    SOURCE                           DEST                             "
            "PROTOCOL\n"
            "t1   daily   " +
                thirty + "   " + thirtyOne.substr(0, 27) + "...   sftp\n");

  server.on("GET", "/api/templates/t1", 200, R"({"template":{"id":"t1","name":"daily",
    "source":"/in","destination":"/out","protocol":"sftp","direction":"push",
    "variables":[{"name":"region","required":true,"default":"eu","description":"Where"},
                 {"name":"plain"}],"createdAt":"2025-03-01T10:15:00Z"}})");
  EXPECT_EQ(home.run({"templates", "show", "t1"}).out,
            "ID:          t1\n"
            "Name:        daily\n"
            "Source:      /in\n"
            "Destination: /out\n"
            "Protocol:    sftp\n"
            "Direction:   push\n"
            "Variables:\n"
            "  - region (required) (default: eu)\n"
            "    Where\n"
            "  - plain\n"
            "Created:     2025-03-01 10:15:00\n"
            "Updated:     0001-01-01 00:00:00\n");

  server.on("DELETE", "/api/templates/t1", 200, "");
  EXPECT_EQ(home.run({"templates", "delete", "t1"}).out, "✓ Template t1 deleted\n");
  server.on("GET", "/api/templates", 200, R"({})");
  EXPECT_EQ(home.run({"templates", "list"}).out, "No templates found\n");
}

}  // namespace
}  // namespace pvx::testing
