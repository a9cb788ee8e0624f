// The dashboard endpoints against a fake dashboard: what goes on the wire and how answers read.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "api/client.hpp"
#include "support/fake_dashboard.hpp"

namespace pvx::api {
namespace {

using testing::FakeDashboard;
using ::testing::StartsWith;

using Call = std::function<util::Error(Client&)>;

// Runs the call and returns only its error, whatever the result type.
template <class F>
Call call(F f) {
  // The lambda keeps its own copy of f. if constexpr picks, at compile time, whether the call
  // already returns util::Error or a result whose error() is taken. A successful result yields a
  // falsy error, which the loops check.
  return [f](Client& c) -> util::Error {
    if constexpr (std::is_same_v<decltype(f(c)), util::Error>) {
      return f(c);
    } else {
      return f(c).error();
    }
  };
}

// server is declared before client, so server.url() is valid when client is initialised.
class ApiEndpoints : public ::testing::Test {
 protected:
  FakeDashboard server;
  Client client = newClient(server.url(), "admin-key");

  // The single request the call made.
  testing::RecordedRequest only() {
    // Expects exactly one request. When none was made it returns an empty RecordedRequest, so the
    // test fails on its checks instead of calling front() on an empty vector.
    auto reqs = server.requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? testing::RecordedRequest{} : reqs.front();
  }
};

// `path` is what the fake matches, unescaped and without a query; `target` is the request target
// actually sent, escaped and with any query string.
TEST_F(ApiEndpoints, RequestsOnTheWire) {
  struct Case {
    std::string name;
    Call run;
    std::string method, path, target, body;
  };
  // ListTransfers with 0, 0 and empty filters sends no query. Any filter brings in the defaults
  // page=1&limit=20, and filters are escaped: "a&b" becomes a%26b. Zero page and limit on
  // GetAgentTransfers likewise send no query.
  const std::vector<Case> cases = {
      {"list transfers, no filter", call([](Client& c) { return c.ListTransfers(0, 0, "", ""); }),
       "GET", "/api/transfers", "/api/transfers", ""},
      {"list transfers, status only",
       call([](Client& c) { return c.ListTransfers(0, 0, "failed", ""); }), "GET", "/api/transfers",
       "/api/transfers?page=1&limit=20&status=failed", ""},
      {"list transfers, page and agent",
       call([](Client& c) { return c.ListTransfers(2, 50, "", "a1"); }), "GET", "/api/transfers",
       "/api/transfers?page=2&limit=50&agentId=a1", ""},
      {"list transfers, escaped filters",
       call([](Client& c) { return c.ListTransfers(0, 5, "a&b", "x y"); }), "GET", "/api/transfers",
       "/api/transfers?page=1&limit=5&status=a%26b&agentId=x%20y", ""},
      {"agent transfers, paged", call([](Client& c) { return c.GetAgentTransfers("a1", 1, 20); }),
       "GET", "/api/agents/a1/transfers", "/api/agents/a1/transfers?page=1&limit=20", ""},
      {"agent transfers, unpaged", call([](Client& c) { return c.GetAgentTransfers("a1", 0, 0); }),
       "GET", "/api/agents/a1/transfers", "/api/agents/a1/transfers", ""},
      {"audit query, empty filters dropped", call([](Client& c) {
         // Only the empty "category" is dropped. "0" is kept, and the remaining pairs keep the
         // order they were given in.
         return c.QueryAuditLogs({{"limit", "100"}, {"offset", "0"}, {"category", ""}});
       }),
       "GET", "/api/audit-logs", "/api/audit-logs?limit=100&offset=0", ""},
      {"add label", call([](Client& c) { return c.AddAgentLabel("a1", "env", "prod"); }), "POST",
       "/api/agents/a1/labels", "/api/agents/a1/labels", R"({"key":"env","value":"prod"})"},
      {"update label, escaped id and key",
       call([](Client& c) { return c.UpdateAgentLabel("a b", "x?y", "<v>"); }), "PATCH",
       "/api/agents/a b/labels/x?y", "/api/agents/a%20b/labels/x%3Fy",
       R"({"value":"\u003cv\u003e"})"},
      {"get agent, escaped", call([](Client& c) { return c.GetAgent("x?y"); }), "GET",
       "/api/agents/x?y", "/api/agents/x%3Fy", ""},
      {"agent labels", call([](Client& c) { return c.GetAgentLabels("a b"); }), "GET",
       "/api/agents/a b/labels", "/api/agents/a%20b/labels", ""},
      {"agent jobs", call([](Client& c) { return c.GetAgentJobs("a1"); }), "GET",
       "/api/agents/a1/jobs", "/api/agents/a1/jobs", ""},
      {"get job", call([](Client& c) { return c.GetJob("j/1"); }), "GET", "/api/jobs/j/1",
       "/api/jobs/j%2F1", ""},
      {"create job", call([](Client& c) {
         // The CreateJob body writes every field in a fixed order, including empty strings and
         // enabled:false, not just the fields that were set.
         return c.CreateJob({.AgentID = "a1", .Name = "n", .Schedule = "@daily"});
       }),
       "POST", "/api/jobs", "/api/jobs",
       R"({"agentId":"a1","name":"n","sourcePath":"","destinationPath":"","schedule":"@daily",)"
       R"("protocol":"","direction":"","enabled":false})"},
      {"create job from template", call([](Client& c) {
         // The Variables map goes out as a nested JSON object.
         return c.CreateJobFromTemplate({.TemplateID = "tp", .Variables = {{"k", "v"}}});
       }),
       "POST", "/api/jobs/from-template", "/api/jobs/from-template",
       R"({"templateId":"tp","agentId":"","name":"","schedule":"","variables":{"k":"v"}})"},
      {"get template", call([](Client& c) { return c.GetTemplate("t 1"); }), "GET",
       "/api/templates/t 1", "/api/templates/t%201", ""},
      {"create template", call([](Client& c) { return c.CreateTemplate({.Name = "tp"}); }), "POST",
       "/api/templates", "/api/templates",
       R"({"name":"tp","source":"","destination":"","protocol":"","direction":""})"},
      {"get transfer", call([](Client& c) { return c.GetTransfer("t1"); }), "GET",
       "/api/transfers/t1", "/api/transfers/t1", ""},
      {"create transfer", call([](Client& c) {
         // Some fields go out under different wire names, for example Source as sourceUrl.
         return c.CreateTransfer(
             {.AgentID = "a1", .Source = "s", .Destination = "d", .Protocol = "sftp"});
       }),
       "POST", "/api/transfers", "/api/transfers",
       R"({"agentId":"a1","sourceUrl":"s","destinationPath":"d","protocol":"sftp"})"},
      {"update transfer",
       call([](Client& c) { return c.UpdateTransfer("t1", {.OnSuccessEmail = "a@b"}); }), "PATCH",
       "/api/transfers/t1", "/api/transfers/t1", R"({"onSuccessEmail":"a@b"})"},
      {"trigger firings", call([](Client& c) { return c.GetTriggerFirings("g?1"); }), "GET",
       "/api/triggers/g?1/firings", "/api/triggers/g%3F1/firings", ""},
      {"create trigger", call([](Client& c) { return c.CreateTrigger({.Name = "w"}); }), "POST",
       "/api/triggers", "/api/triggers",
       R"({"agentId":"","name":"w","watchPath":"","globPattern":"","destination":"",)"
       R"("protocol":"","recursive":false})"},
      {"audit entry", call([](Client& c) { return c.GetAuditLogEntry("e 1"); }), "GET",
       "/api/audit-logs/e 1", "/api/audit-logs/e%201", ""},
      {"version check", call([](Client& c) { return c.GetVersionCheck("1.0+b"); }), "GET",
       "/api/v1/version/check", "/api/v1/version/check?current_version=1.0%2Bb", ""},
      {"apply update, empty target", call([](Client& c) { return c.ApplyUpdate(""); }), "POST",
       "/api/v1/update/apply", "/api/v1/update/apply", R"({"target_version":""})"},
      {"rollback", call([](Client& c) { return c.RollbackUpdate(); }), "POST",
       "/api/v1/update/rollback", "/api/v1/update/rollback", ""},
  };
  // Each case gets its own fake and client, so the recorded list holds only that case's request.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDashboard fake;
    // `{"data":{}}` is a single answer that both the plain and the audit decoders accept here.
    fake.on(c.method, c.path, 200, R"({"data":{}})");
    Client cl = newClient(fake.url(), "admin-key");
    auto err = c.run(cl);
    EXPECT_FALSE(err) << err.text();
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, c.method);
    // Comparing the target checks the escaping and query order exactly as they went over the wire.
    EXPECT_EQ(reqs[0].target, c.target);
    EXPECT_EQ(reqs[0].body, c.body);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("x-admin-key"), "admin-key");
  }
}

// A refused delete names its status, and the server's reason when the body gives one: a missing
// label and a missing agent both answer 404.
TEST_F(ApiEndpoints, DeletesReportTheStatusAndTheReason) {
  // A refused delete reads "failed to delete <kind> (status N)". It gets ": reason" only when the
  // body is JSON with a non-empty string "error". A plain-text body, an empty string or an object
  // all give no reason. Control characters in a reason are shown as escapes, with \n and \x1b kept
  // visible.
  struct Case {
    Call run;
    std::string path;
    int status;
    std::string body;
    std::string error;  // "" for success
  };
  const std::vector<Case> cases = {
      {call([](Client& c) { return c.DeleteJob("j1"); }), "/api/jobs/j1", 404,
       R"({"error":"job not found: j1"})", "failed to delete job (status 404): job not found: j1"},
      {call([](Client& c) { return c.DeleteJob("j1"); }), "/api/jobs/j1", 204, "", ""},
      {call([](Client& c) { return c.DeleteTemplate("t1"); }), "/api/templates/t1", 500, "boom",
       "failed to delete template (status 500)"},
      {call([](Client& c) { return c.DeleteTemplate("t1"); }), "/api/templates/t1", 409,
       R"({"error":""})", "failed to delete template (status 409)"},
      {call([](Client& c) { return c.DeleteTemplate("t1"); }), "/api/templates/t1", 204, "", ""},
      {call([](Client& c) { return c.DeleteTrigger("g1"); }), "/api/triggers/g1", 400,
       R"({"error":{"code":7}})", "failed to delete trigger (status 400)"},
      {call([](Client& c) { return c.DeleteTrigger("g1"); }), "/api/triggers/g1", 400,
       "{\"error\":\"in use\\nby \\u001b[31mjob\"}",
       "failed to delete trigger (status 400): in use\\nby \\x1b[31mjob"},
      {call([](Client& c) { return c.DeleteTrigger("g1"); }), "/api/triggers/g1", 204, "", ""},
      {call([](Client& c) { return c.DeleteAgentLabel("a1", "env"); }), "/api/agents/a1/labels/env",
       404, R"({"error":"label not found: env on agent a1"})",
       "failed to delete label (status 404): label not found: env on agent a1"},
      {call([](Client& c) { return c.DeleteAgentLabel("a1", "env"); }), "/api/agents/a1/labels/env",
       404, R"({"error":"agent not found: a1"})",
       "failed to delete label (status 404): agent not found: a1"},
      {call([](Client& c) { return c.DeleteAgentLabel("a1", "env"); }), "/api/agents/a1/labels/env",
       200, "", ""},
  };
  // The trace names path, status and body because several cases share a path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.status) + " " + c.body);
    FakeDashboard fake;
    fake.on("DELETE", c.path, c.status, c.body);
    Client cl = newClient(fake.url(), "k");
    auto err = c.run(cl);
    // Success is mapped to "" so it can be compared with the table's error column.
    EXPECT_EQ(err ? err.text() : "", c.error);
    auto reqs = fake.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "DELETE");
    // A DELETE never carries a body, whatever the outcome.
    EXPECT_EQ(reqs[0].body, "");
  }
}

// "." and ".." in a path are steps, not names: an id or key of that spelling is refused wherever
// it goes into a path, and nothing is sent. A "/" inside an id stays one segment.
TEST_F(ApiEndpoints, DotSegmentsAreRefusedUnsent) {
  // Shared tail of every refusal message; only the quoted id in front of it changes.
  const std::string refused = ": a URL path reads \".\" and \"..\" as steps, not names";
  struct Case {
    Call run;
    std::string error;
  } cases[] = {
      {call([](Client& c) { return c.DeleteJob(".."); }), "invalid id \"..\"" + refused},
      {call([](Client& c) { return c.GetJob("."); }), "invalid id \".\"" + refused},
      {call([](Client& c) { return c.DeleteAgentLabel("a1", ".."); }),
       "invalid id \"..\"" + refused},
      {call([](Client& c) { return c.GetAgentTransfers("..", 2, 5); }),
       "invalid id \"..\"" + refused},
      {call([](Client& c) { return c.run(c.DeleteTriggerCall("..")); }),
       "invalid id \"..\"" + refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto err = c.run(client);
    EXPECT_EQ(err ? err.text() : "", c.error);
  }
  EXPECT_TRUE(server.requests().empty());

  // "a/.." is not a dot segment as a whole. Its "/" is escaped, so the wire target is
  // /api/jobs/a%2F.. while the fake's route uses the unescaped form.
  server.on("DELETE", "/api/jobs/a/..", 204, "");
  EXPECT_FALSE(client.DeleteJob("a/.."));
  EXPECT_EQ(only().target, "/api/jobs/a%2F..");
}

// ExportAuditLogs returns the raw status and body rather than turning a 500 into an error. Having
// no body, it sends no Content-Type, though the key still goes out.
TEST_F(ApiEndpoints, AuditExportIsRawAndAnnouncesNoBody) {
  server.on("GET", "/api/audit/export", 500, "boom\n");
  auto r = client.ExportAuditLogs("pdf");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "boom\n");
  auto req = only();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/api/audit/export?format=pdf");
  EXPECT_FALSE(req.hasHeader("Content-Type"));
  EXPECT_EQ(req.header("x-admin-key"), "admin-key");
}

// The audit calls unwrap "data". Members left out keep their optionals empty (FirstBreak,
// IsVerified). Total is read from data's total of 1, not the outer 9. A present but empty
// userAgent is an optional holding "", not nullopt.
TEST_F(ApiEndpoints, AuditAnswersDecodeTheDataMember) {
  server.on("GET", "/api/audit-logs/chain/verify", 200,
            R"({"success":true,"data":{"valid":true,"totalEntries":5,"verifiedEntries":5}})");
  server.on("GET", "/api/audit-logs/chain/status", 200,
            R"({"data":{"totalEntries":5,"lastSequenceNumber":5,"lastHash":"h"}})");
  server.on("GET", "/api/audit-logs", 200,
            R"({"data":{"logs":[{"id":"e1","userAgent":""}],"total":1,"limit":100},"total":9})");
  auto verify = client.VerifyAuditChain();
  ASSERT_TRUE(verify) << verify.error().text();
  EXPECT_TRUE(verify->Valid);
  EXPECT_EQ(verify->VerifiedEntries, 5);
  EXPECT_FALSE(verify->FirstBreak.has_value());

  auto status = client.GetAuditChainStatus();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(status->LastSequenceNumber, 5);
  EXPECT_FALSE(status->IsVerified.has_value());

  auto logs = client.QueryAuditLogs({});
  ASSERT_TRUE(logs) << logs.error().text();
  EXPECT_EQ(logs->Total, 1);
  ASSERT_TRUE(logs->Logs.has_value());
  ASSERT_EQ(logs->Logs->size(), 1u);
  EXPECT_EQ(logs->Logs->at(0).UserAgent, std::optional<std::string>(""));
  // back() is used because three requests were made here; an empty filter map sends no query.
  EXPECT_EQ(server.requests().back().target, "/api/audit-logs");
}

// A bytesTotal of 5000000000 exceeds 32 bits, so the field must hold 64-bit values; the list sits
// under "transfers" and the label under "label".
TEST_F(ApiEndpoints, AnswersDecodeIntoTheirEnvelopes) {
  server.on("GET", "/api/transfers", 200,
            R"({"transfers":[{"id":"t1","bytesTotal":5000000000,"progress":42.5}],)"
            R"("page":2,"limit":50,"total":51})");
  server.on("POST", "/api/agents/a1/labels", 201,
            R"({"label":{"key":"env","value":"prod","agentId":"a1"}})");
  auto list = client.ListTransfers(2, 50, "", "");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->Transfers.size(), 1u);
  EXPECT_EQ(list->Transfers[0].BytesTotal, 5000000000);
  EXPECT_EQ(list->Transfers[0].Progress, 42.5);
  EXPECT_EQ(list->Total, 51);
  auto label = client.AddAgentLabel("a1", "env", "prod");
  ASSERT_TRUE(label) << label.error().text();
  EXPECT_EQ(label->Label.AgentID, "a1");
  EXPECT_EQ(label->Label.Value, "prod");
}

TEST_F(ApiEndpoints, FailuresAndTheirWording) {
  // The trailing newline of the body is dropped in the error text.
  server.on("GET", "/api/v1/version/check", 500, "{\"error\":\"down\"}\n");
  server.on("POST", "/api/v1/update/apply", 403, "nope");
  server.on("GET", "/api/jobs", 200, "");
  server.on("GET", "/api/triggers/g1", 200, R"({"trigger":{"port":"22"}})");

  // Status errors carry no endpoint prefix, whereas the transport errors below do for the version
  // and update calls.
  EXPECT_EQ(client.GetVersionCheck("1.0").error().text(),
            "API error (status 500): {\"error\":\"down\"}");
  EXPECT_EQ(client.ApplyUpdate("2.0").error().text(), "API error (status 403): nope");
  EXPECT_EQ(client.ListJobs().error().text(),
            "failed to decode response: unexpected end of JSON input");
  EXPECT_EQ(client.GetTrigger("g1").error().text(),
            "failed to decode response: cannot decode \"port\": expected integer, got string");

  int closedPort;
  {
    FakeDashboard gone;
    closedPort = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort);
  Client offline = newClient(url, "k");
  offline.setHTTPSettings({.retry = {.firstWait = std::chrono::milliseconds(1)}});
  // The quoted address in a transport error includes the query string.
  EXPECT_THAT(offline.GetVersionCheck("1.0").error().text(),
              StartsWith("failed to check version: Get \"" + url +
                         "/api/v1/version/check?current_version=1.0\": "));
  EXPECT_THAT(offline.ApplyUpdate("2.0").error().text(),
              StartsWith("failed to apply update: Post \""));
  EXPECT_THAT(offline.RollbackUpdate().error().text(),
              StartsWith("failed to rollback update: Post \""));
  // ListAgents has no prefix of its own; its transport error starts straight with the method and
  // address.
  EXPECT_THAT(offline.ListAgents().error().text(), StartsWith("Get \"" + url + "/api/agents\": "));
}

}  // namespace
}  // namespace pvx::api
