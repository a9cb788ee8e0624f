// GET /api/audit-logs... and /api/audit/export: the audit chain, its checks and exports.

#include <algorithm>

#include "dashboard_common.hpp"

namespace pvx::sandbox::dashboard {

namespace {

// Upper bound on the page size of the audit list; larger limits are cut down to it.
constexpr std::int64_t kMaxAuditPage = 1000;

// Wraps an answer as {"data": ...}, the form every audit route answers in.
template <class R>
struct DataEnvelope {
  R Data;
};
template <class R>
constexpr auto recordFields(const DataEnvelope<R>*) {
  using models::field;
  return std::make_tuple(field("data", &DataEnvelope<R>::Data));
}

// Encodes record inside the data envelope with status 200.
template <class R>
Response dataAnswer(R record) {
  return answer(DataEnvelope<R>{std::move(record)});
}

}  // namespace

void addAuditRoutes(Router& router, State& state) {
  router.add("GET", "/api/audit-logs/chain/verify", Access::AdminKey,
             [&state](const Request&, const Params&) {
               // Remembering the outcome is bookkeeping, not a change worth an audit entry.
               return dataAnswer(state.write([](Change& c) {
                 auto result = audit::verify(c.data.Audit);
                 // Only when the stored outcome already equals the new one is the change marked
                 // quiet.
                 if (c.data.LastVerified == result.Valid) c.quiet();
                 c.data.LastVerified = result.Valid;
                 return result;
               }));
             });
  router.add("GET", "/api/audit-logs/chain/status", Access::AdminKey,
             [&state](const Request&, const Params&) {
               return dataAnswer(state.read([](const Data& d) {
                 models::ChainStatusResult s;
                 // Status is read under the read lock alone; IsVerified reports the last stored
                 // verify outcome and is not computed here.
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
               // Errors are answered before wrapping, so a 404 is a plain {"error": ...} and not a
               // data envelope.
               if (!entry) return errorResponse(entry.error());
               return dataAnswer(*entry);
             });
  router.add("GET", "/api/audit-logs", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               auto limit = queryInt(request, "limit", 100);
               if (!limit) return errorResponse(limit.error());
               auto offset = queryInt(request, "offset", 0);
               if (!offset) return errorResponse(offset.error());
               // These checks run after both numbers parsed, so non-integer text is refused first.
               if (*limit < 1) return errorResponse(400, "limit must be 1 to 1000");
               if (*offset < 0) return errorResponse(400, "offset must not be negative");
               const std::string category = request.queryValue("category").value_or("");
               const std::string severity = request.queryValue("severity").value_or("");
               const std::string customer = request.queryValue("customerId").value_or("");
               return dataAnswer(state.read([&](const Data& d) {
                 models::AuditLogQueryResult out;
                 // Logs is made present even when no entry matches, so an empty page still carries
                 // a list.
                 out.Logs.emplace();
                 // A limit of 5000 becomes 1000; the page reports the limit it used.
                 out.Limit = std::min(*limit, kMaxAuditPage);
                 out.Offset = *offset;
                 // Newest first.
                 for (auto it = d.Audit.rbegin(); it != d.Audit.rend(); ++it) {
                   if (!category.empty() && it->Category != category) continue;
                   if (!severity.empty() && it->Severity != severity) continue;
                   // An entry without a customer id counts as "", so it never matches a non-empty
                   // customerId filter.
                   if (!customer.empty() && it->CustomerID.value_or("") != customer) continue;
                   // Total counts every match, and only matches from offset to offset + limit - 1
                   // are kept: offset 10 and limit 5 keep the 11th to 15th newest matches.
                   if (out.Total >= out.Offset && out.Total - out.Offset < out.Limit)
                     out.Logs->push_back(*it);
                   ++out.Total;
                 }
                 return out;
               }));
             });
  router.add("GET", "/api/audit/export", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               // Without a format query the export is CSV.
               const std::string format = request.queryValue("format").value_or("csv");
               Response r;
               if (format == "csv") {
                 r.contentType = "text/csv; charset=utf-8";
                 r.body = state.read([](const Data& d) { return audit::toCSV(d.Audit); });
               } else if (format == "pdf") {
                 r.contentType = "application/pdf";
                 // The PDF's time is taken before the read lock and passed in with the entries.
                 const util::Time now = nowUTC();
                 r.body = state.read([&](const Data& d) { return audit::toPDF(d.Audit, now); });
               } else {
                 // Unknown formats are refused before any header is set.
                 return errorResponse(400, "unsupported export format \"" + format +
                                               "\": the formats are csv and pdf");
               }
               // format is "csv" or "pdf" here, so the file is named audit-log.csv or
               // audit-log.pdf.
               r.headers.emplace_back("Content-Disposition",
                                      "attachment; filename=\"audit-log." + format + "\"");
               return r;
             });
}

}  // namespace pvx::sandbox::dashboard
