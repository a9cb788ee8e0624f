// GET/POST/PATCH /api/transfers...: queued transfers and their notification addresses.

#include <sys/stat.h>

#include "api/requests.hpp"
#include "dashboard_common.hpp"

namespace pvx::sandbox::dashboard {

namespace {

// Inclusive upper bound for retentionPeriodDays; 0 is also accepted.
constexpr std::int64_t kMaxRetentionDays = 36'500;  // a century

// Validates a create request and returns the first problem as a bad request, or an empty Error
// when the transfer may be queued; optional fields left empty pass.
Error transferProblem(const api::CreateTransferRequest& t) {
  if (t.AgentID.empty()) return badRequest("agentId is required");
  if (t.Source.empty()) return badRequest("sourceUrl is required");
  if (t.Destination.empty()) return badRequest("destinationPath is required");
  // Checked only when the field is present: 0 and 36500 pass, -1 and 36501 fail.
  if (t.RetentionPeriodDays &&
      (*t.RetentionPeriodDays < 0 || *t.RetentionPeriodDays > kMaxRetentionDays)) {
    return badRequest("retentionPeriodDays must be 0 to " + std::to_string(kMaxRetentionDays));
  }
  if (!t.Compress.empty() && !isOneOf(t.Compress, {"gzip", "zstd", "none"})) {
    return badRequest("compress must be gzip, zstd or none, got \"" + t.Compress + "\"");
  }
  // A level of 0 means none was asked for and skips these checks. The bound is worked out first,
  // 22 for zstd and 9 otherwise, so gzip at 9 passes, gzip at 12 fails and zstd at 19 passes.
  if (t.CompressLevel != 0) {
    const std::int64_t max = t.Compress == "zstd" ? 22 : 9;
    // A non-zero level with no compression, or with "none", is refused before the range is tested.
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
  // Only an absolute path ('/' first) that stat finds and that is a regular file counts; URLs,
  // relative paths, directories and missing files give nullopt.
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

}  // namespace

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
                 // withAgent is applied to the stored transfer before it is returned.
                 return models::TransferResponse{withAgent(d, *t)};
               }));
             });
  router.add("POST", "/api/transfers", Access::AdminKey,
             [&state](const Request& request, const Params&) {
               auto in = body<api::CreateTransferRequest>(request);
               if (!in) return errorResponse(in.error());
               if (auto err = transferProblem(*in)) return errorResponse(err);
               // stat runs before state.write, which keeps the file-system call out of the write
               // callback; the size goes to queueTransfer, and it is nullopt when the source is
               // not a local regular file.
               const std::optional<std::int64_t> size = localFileSize(in->Source);
               return answer(state.write([&](Change& c) -> Result<models::TransferResponse> {
                 // The agent must exist in the data being changed; an unknown ID answers 404 and
                 // nothing is queued.
                 if (!c.data.agent(in->AgentID)) return notFound("agent", in->AgentID);
                 // queueTransfer returns a reference to the queued transfer, which the next lines
                 // fill in further.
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
                 // Optional settings are added to the audit metadata only when they were given.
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
               // PATCH changes only the two notification addresses; a field left out of the body
               // keeps its stored value.
               auto in = body<api::UpdateTransferRequest>(request);
               if (!in) return errorResponse(in.error());
               for (const auto* address : {&in->OnSuccessEmail, &in->OnFailureEmail}) {
                 // An address that is present but empty skips validation and is stored as empty,
                 // which clears it.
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
                 // Each given field is both stored and recorded in the audit metadata; the event
                 // is written even when the body names neither field.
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

}  // namespace pvx::sandbox::dashboard
