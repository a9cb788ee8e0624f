// The dashboard records and request bodies: how they read from and write to JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "api/requests.hpp"
#include "models/models.hpp"

namespace pvx::models {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A failed decode is recorded as a non-fatal test failure, and the partly filled record is still
// returned.
template <class R>
R decoded(std::string_view text) {
  R out;
  auto err = fromJSON(text, out);
  EXPECT_FALSE(err) << text << ": " << err.text();
  return out;
}

// Decodes text and writes the record back, compact.
template <class R>
std::string reencoded(std::string_view text) {
  return toJSON(decoded<R>(text));
}

// An Agent with only its id set, written compact: members in fixed order, empty texts as "", the
// unset lastHeartbeat as null and the unset createdAt as the zero time.
constexpr std::string_view kBareAgent =
    R"({"id":"a1","name":"","hostname":"","os":"","version":"","status":"","lastHeartbeat":null,)"
    R"("ipAddress":"","createdAt":"0001-01-01T00:00:00Z"})";

// A missing time and a null one decode the same way, and all three inputs write back as
// kBareAgent.
TEST(RecordsAgent, MissingOrNullTimesStayUnsetAndWriteBack) {
  for (std::string_view in : {R"({"id":"a1"})", R"({"id":"a1","lastHeartbeat":null})",
                              R"({"id":"a1","lastHeartbeat":null,"createdAt":null})"}) {
    const auto agent = decoded<Agent>(in);
    EXPECT_FALSE(agent.LastHeartbeat.has_value()) << in;
    EXPECT_TRUE(agent.CreatedAt.isZero()) << in;
    EXPECT_EQ(toJSON(agent), kBareAgent) << in;
  }
}

// Keys match in any letter case ("ID", "Status", "lastheartbeat"). A later duplicate overrides an
// earlier one, so "online" wins over "offline" and the later null clears the earlier heartbeat.
// Unknown members are skipped, nested ones included.
TEST(RecordsAgent, LenientKeysButLaterMembersWin) {
  const auto agent = decoded<Agent>(
      R"({"ID":"a1","extra":{"deep":[1,{"x":null}]},"Status":"offline","status":"online",)"
      R"("lastHeartbeat":"2025-03-01T08:00:00Z","lastheartbeat":null,"unknown":true})");
  EXPECT_EQ(agent.ID, "a1");
  EXPECT_EQ(agent.Status, "online");
  EXPECT_FALSE(agent.LastHeartbeat.has_value());
}

// The offset is held in seconds and the fraction in nanoseconds: +02:00 gives 7200 and .5 gives
// 500000000. Writing back reproduces the exact text, including -05:30 and a nine-digit fraction.
TEST(RecordsTime, KeepTheirOffsetAndFraction) {
  const std::string in =
      R"({"id":"a1","name":"n","hostname":"h","os":"linux","version":"1.2","status":"online",)"
      R"("lastHeartbeat":"2025-03-01T10:15:00.5+02:00","ipAddress":"10.0.0.1",)"
      R"("createdAt":"2024-12-31T23:59:59.123456789-05:30"})";
  const auto agent = decoded<Agent>(in);
  ASSERT_TRUE(agent.LastHeartbeat.has_value());
  EXPECT_EQ(agent.LastHeartbeat->offset, 7200);
  EXPECT_EQ(agent.LastHeartbeat->nanos, 500000000);
  EXPECT_EQ(toJSON(agent), in);
}

// A time without a zone, with a space instead of T, or given as a number fails the whole decode.
// The error names the member in quotes.
TEST(RecordsTime, MalformedTextFailsTheWholeDecode) {
  struct Case {
    std::string_view json, member;
  };
  const Case cases[] = {
      {R"({"id":"a1","createdAt":"2025-03-01T10:15:00"})", "createdAt"},
      {R"({"id":"a1","createdAt":"2025-03-01 10:15:00Z"})", "createdAt"},
      {R"({"id":"a1","lastHeartbeat":"2025-03-01T10:15:00"})", "lastHeartbeat"},
      {R"({"id":"a1","lastHeartbeat":"2025-03-01 10:15:00+02:00"})", "lastHeartbeat"},
      {R"({"id":"a1","lastHeartbeat":1740823200})", "lastHeartbeat"},
  };
  for (const auto& c : cases) {
    Agent agent;
    auto err = fromJSON(c.json, agent);
    ASSERT_TRUE(err) << c.json;
    EXPECT_THAT(err.text(), HasSubstr("\"" + std::string(c.member) + "\"")) << c.json;
  }
}

// 5000000000 and 4294967297 (2^32 + 1) need more than 32 bits and still come back exact. A
// retention of 0 counts as present, not absent, and is written back.
TEST(RecordsTransfer, LargeCountsAndFractionsDecodeExactly) {
  const auto t = decoded<Transfer>(
      R"({"id":"t1","bytesTotal":5000000000,"bytesTransferred":4294967297,"progress":42.5,)"
      R"("speed":1048576.25,"retentionPeriodDays":0})");
  EXPECT_EQ(t.BytesTotal, 5000000000);
  EXPECT_EQ(t.BytesTransferred, 4294967297);
  EXPECT_EQ(t.Progress, 42.5);
  EXPECT_EQ(t.Speed, 1048576.25);
  ASSERT_TRUE(t.RetentionPeriodDays.has_value());
  EXPECT_EQ(*t.RetentionPeriodDays, 0);
  const std::string out = toJSON(t);
  EXPECT_THAT(out, HasSubstr(R"("bytesTotal":5000000000,"bytesTransferred":4294967297,)"
                             R"("progress":42.5,"speed":1048576.25,)"));
  EXPECT_THAT(out, HasSubstr(R"("retentionPeriodDays":0)"));
}

// An exact round trip: members come out in a fixed order, times keep their own offsets, and the
// nested agent is written in its full bare form.
TEST(RecordsTransfer, FullRecordRoundTripsInTableOrder) {
  const std::string in =
      R"({"id":"t1","agentId":"a1","source":"s3://b/k","destination":"/data","protocol":"s3",)"
      R"("status":"completed","bytesTotal":10,"bytesTransferred":10,"progress":100,"speed":0,)"
      R"("errorMessage":"","startedAt":"2025-01-02T03:04:05Z","completedAt":null,)"
      R"("createdAt":"2025-01-02T03:04:00+01:00","agent":)" +
      std::string(kBareAgent) +
      R"(,"onSuccessEmail":"ok@x","onFailureEmail":"bad@x",)"
      R"("lastSuccessNotifyAt":"2025-01-02T04:00:00Z","lastFailureNotifyAt":"2025-01-02T05:00:00Z",)"
      R"("retentionPeriodDays":30,"retentionExpiresAt":"2025-02-01T00:00:00Z",)"
      R"("retentionPurgedAt":"2025-02-02T00:00:00Z","retentionPurgeReason":"expired",)"
      R"("encryption":"aes-256-gcm"})";
  EXPECT_EQ(reencoded<Transfer>(in), in);
}

TEST(RecordsTransfer, OptionalMembersAreLeftOutWhenEmpty) {
  // A null agent is treated like a missing one. Optional members are left out, while required ones
  // are written with zero values and null times.
  const std::string out = reencoded<Transfer>(R"({"id":"t1","agent":null})");
  EXPECT_EQ(out,
            R"({"id":"t1","agentId":"","source":"","destination":"","protocol":"","status":"",)"
            R"("bytesTotal":0,"bytesTransferred":0,"progress":0,"speed":0,"errorMessage":"",)"
            R"("startedAt":null,"completedAt":null,"createdAt":"0001-01-01T00:00:00Z"})");

  // A nested agent holding only an id writes back with every Agent member, as in kBareAgent.
  const auto withAgent = decoded<Transfer>(R"({"id":"t1","agent":{"id":"a1"}})");
  ASSERT_TRUE(withAgent.Agent.has_value());
  EXPECT_EQ(withAgent.Agent->ID, "a1");
  EXPECT_THAT(toJSON(withAgent), HasSubstr(R"("agent":)" + std::string(kBareAgent)));
}

TEST(RecordsText, MarkupCharactersAreEscapedOnOutput) {
  Transfer t;
  t.ErrorMessage = "<b>a & b</b>";
  EXPECT_THAT(toJSON(t), HasSubstr(R"("errorMessage":"\u003cb\u003ea \u0026 b\u003c/b\u003e")"));
  // and read back as they were
  EXPECT_EQ(decoded<Transfer>(toJSON(t)).ErrorMessage, "<b>a & b</b>");
}

// Errors read: cannot decode "<member>": expected <kind>, got <kind>. A fractional number is shown
// with its value. A nested member is named alone ("id", not the agent's path).
TEST(RecordsTypes, WrongKindsFailNamingTheMember) {
  struct Case {
    std::string_view json, text;
  };
  const Case cases[] = {
      {R"({"bytesTotal":"5"})", R"(cannot decode "bytesTotal": expected integer, got string)"},
      {R"({"bytesTotal":1.5})", R"(cannot decode "bytesTotal": expected integer, got number 1.5)"},
      {R"({"progress":"42.5"})", R"(cannot decode "progress": expected number, got string)"},
      {R"({"status":7})", R"(cannot decode "status": expected string, got number)"},
      {R"({"startedAt":true})", R"(cannot decode "startedAt": expected string, got boolean)"},
      {R"({"agent":[]})", R"(cannot decode "agent": expected object, got array)"},
      {R"({"agent":{"id":5}})", R"(cannot decode "id": expected string, got number)"},
      {R"({"retentionPeriodDays":"30"})",
       R"(cannot decode "retentionPeriodDays": expected integer, got string)"},
  };
  for (const auto& c : cases) {
    Transfer t;
    EXPECT_EQ(fromJSON(c.json, t).text(), c.text) << c.json;
  }
  // Job's enabled must be a real boolean; the string "true" is refused.
  Job job;
  EXPECT_EQ(fromJSON(R"({"enabled":"true"})", job).text(),
            R"(cannot decode "enabled": expected boolean, got string)");
}

// "agentid" matches AgentID in any case. Nullable members are written as null rather than left
// out, and an empty firings list is not written.
TEST(RecordsTrigger, NullableMembersAreWrittenAsNull) {
  const auto t = decoded<Trigger>(R"({"id":"g1","agentid":"a1","firings":[]})");
  EXPECT_EQ(t.AgentID, "a1");
  EXPECT_EQ(toJSON(t),
            R"({"id":"g1","agentId":"a1","name":"","type":"","status":"","enabled":false,)"
            R"("watchPath":"","globPattern":"","recursive":false,"debounceSeconds":0,)"
            R"("destination":"","protocol":"","host":null,"port":null,"username":null,)"
            R"("privateKeyPath":null,"lastFiredAt":null,"lastError":null,)"
            R"("createdAt":"0001-01-01T00:00:00Z","updatedAt":"0001-01-01T00:00:00Z"})");

  // A firing writes all its members, with its null jobId and the unset ones as null.
  const auto given = decoded<Trigger>(
      R"({"host":"sftp.example","port":22,"firings":[{"id":"f1","fileSize":0,"jobId":null}]})");
  ASSERT_TRUE(given.Port.has_value());
  EXPECT_EQ(*given.Port, 22);
  const std::string out = toJSON(given);
  EXPECT_THAT(out, HasSubstr(R"("host":"sftp.example","port":22,)"));
  EXPECT_THAT(out, HasSubstr(R"("firings":[{"id":"f1","triggerId":"","matchedFile":"",)"
                             R"("fileSize":0,"jobId":null,"jobRunId":null,"status":"",)"
                             R"("errorMessage":null,"triggeredAt":"0001-01-01T00:00:00Z"}])"));
}

TEST(RecordsAuditLog, OptionalTextsAndMetadata) {
  // head and tail hold the members common to both cases, so each case differs only in its middle.
  constexpr std::string_view head =
      R"({"id":"e1","timestamp":"2025-03-01T10:15:00Z","eventType":"login","category":"auth",)"
      R"("severity":"info","ipAddress":"10.0.0.1",)";
  constexpr std::string_view tail = R"("sequenceNumber":7,"createdAt":"2025-03-01T10:15:00Z"})";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      // absent texts and an empty map are left out
      {std::string(head) + R"("action":"a","success":true,"metadata":{},)" + std::string(tail),
       std::string(head) + R"("action":"a","success":true,)" + std::string(tail)},
      // present texts stay, even empty ones; metadata keys come out sorted
      {std::string(head) +
           R"("userAgent":"","requestId":"r","userId":"","customerId":"c","agentId":"",)"
           R"("resourceType":"job","resourceId":"j1","action":"a","success":false,)"
           R"("errorMessage":"","metadata":{"z":1,"a":"x","m":[true,null]},"previousHash":"",)"
           R"("hash":"h",)" +
           std::string(tail),
       std::string(head) +
           R"("userAgent":"","requestId":"r","userId":"","customerId":"c","agentId":"",)"
           R"("resourceType":"job","resourceId":"j1","action":"a","success":false,)"
           R"("errorMessage":"","metadata":{"a":"x","m":[true,null],"z":1},"previousHash":"",)"
           R"("hash":"h",)" +
           std::string(tail)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reencoded<AuditLog>(c.in), c.out);
  }
  // A null text and null metadata both leave the member unset.
  const auto nulls = decoded<AuditLog>(R"({"userAgent":null,"metadata":null})");
  EXPECT_FALSE(nulls.UserAgent.has_value());
  EXPECT_FALSE(nulls.Metadata.has_value());
  const auto empty = decoded<AuditLog>(R"({"metadata":{}})");
  ASSERT_TRUE(empty.Metadata.has_value());  // present, so shown as {} by entry get
  EXPECT_TRUE(empty.Metadata->empty());
}

TEST(RecordsAuditResult, MissingMembersAreWrittenAsNull) {
  // Members that are missing or unset are written as null here, not left out. The second argument
  // to toJSON indents by two spaces per level.
  const auto status = decoded<ChainStatusResult>(R"({"totalEntries":3})");
  EXPECT_FALSE(status.IsVerified.has_value());
  EXPECT_EQ(toJSON(status, 2), R"({
  "totalEntries": 3,
  "lastSequenceNumber": null,
  "lastHash": null,
  "isVerified": null
})");
  // false and 0 are kept as present values, not treated as missing.
  const auto verified =
      decoded<ChainStatusResult>(R"({"isVerified":false,"lastSequenceNumber":0})");
  ASSERT_TRUE(verified.IsVerified.has_value());
  EXPECT_FALSE(*verified.IsVerified);
  EXPECT_EQ(toJSON(verified),
            R"({"totalEntries":0,"lastSequenceNumber":0,"lastHash":null,"isVerified":false})");

  struct Case {
    std::string_view in, out;
  };
  // A missing or null logs list writes back as null, and an empty one as []. Missing counts write
  // as 0.
  const Case queries[] = {
      {R"({"total":0})", R"({"logs":null,"total":0,"limit":0,"offset":0})"},
      {R"({"logs":null,"total":0})", R"({"logs":null,"total":0,"limit":0,"offset":0})"},
      {R"({"logs":[],"total":0,"limit":100})", R"({"logs":[],"total":0,"limit":100,"offset":0})"},
  };
  for (const auto& c : queries) EXPECT_EQ(reencoded<AuditLogQueryResult>(c.in), c.out) << c.in;

  // A missing verifiedEntries is written as 0.
  EXPECT_EQ(reencoded<ChainVerificationResult>(R"({"valid":true,"totalEntries":2})"),
            R"({"valid":true,"totalEntries":2,"verifiedEntries":0})");
}

// An option left unset is omitted, but one set to zero or "" is written. CreateJobRequest instead
// writes all its members, enabled false included. Template variables come out sorted by key, with
// markup escaped.
TEST(RecordsRequestBody, EmptyOptionsAreLeftOutInTableOrder) {
  api::CreateTransferRequest minimal{
      .AgentID = "a1", .Source = "sftp://h/f", .Destination = "/in", .Protocol = "sftp"};
  EXPECT_EQ(
      toJSON(minimal),
      R"({"agentId":"a1","sourceUrl":"sftp://h/f","destinationPath":"/in","protocol":"sftp"})");

  api::CreateTransferRequest keepZero = minimal;
  keepZero.RetentionPeriodDays = 0;
  keepZero.PreHook = "";
  EXPECT_EQ(toJSON(keepZero),
            R"({"agentId":"a1","sourceUrl":"sftp://h/f","destinationPath":"/in","protocol":"sftp",)"
            R"("retentionPeriodDays":0,"preHook":""})");

  api::CreateJobRequest job{.AgentID = "a1", .Name = "nightly", .Enabled = false};
  EXPECT_EQ(toJSON(job), R"({"agentId":"a1","name":"nightly","sourcePath":"","destinationPath":"",)"
                         R"("schedule":"","protocol":"","direction":"","enabled":false})");

  // Only the one member that was set is written, even though it is empty.
  api::UpdateTransferRequest update{.OnFailureEmail = ""};
  EXPECT_EQ(toJSON(update), R"({"onFailureEmail":""})");

  api::CreateJobFromTemplateRequest fromTemplate{.TemplateID = "tp",
                                                 .Variables = {{"z", "1"}, {"a", "<2>"}}};
  EXPECT_EQ(toJSON(fromTemplate), R"({"templateId":"tp","agentId":"","name":"","schedule":"",)"
                                  R"("variables":{"a":"\u003c2\u003e","z":"1"}})");
}

TEST(RecordsUpdateAnswer, SnakeCaseKeys) {
  // These answers use snake_case keys for both reading and writing.
  const auto info = decoded<api::VersionInfo>(
      R"({"current_version":"1.0","latest_version":"1.1","is_update_available":true,)"
      R"("download_url":"https://x/y"})");
  EXPECT_EQ(info.LatestVersion, "1.1");
  EXPECT_TRUE(info.IsUpdateAvailable);
  EXPECT_EQ(toJSON(info),
            R"({"current_version":"1.0","latest_version":"1.1","is_update_available":true,)"
            R"("download_url":"https://x/y"})");
  // new_version is left out when the response does not set it.
  EXPECT_THAT(toJSON(api::UpdateResponse{.Success = true}), Not(HasSubstr("new_version")));
}

}  // namespace
}  // namespace pvx::models
