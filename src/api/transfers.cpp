/*
 * Maps the transfer operations of Client onto /api/transfers. Unlike the other resources, listing
 * takes paging and filter arguments. The local transfersPath turns them into one query string,
 * which both list overloads share. Transfers are changed with PATCH, and no delete call is defined
 * here.
 */
#include "api/endpoint.hpp"

namespace pvx::api {

namespace {

// Returns the bare path when every argument is zero or empty. If any one is set, page and limit
// are both added, with 0 standing for 1 and for 20. Example: page 3, limit 0 and no filters give
// "/api/transfers?page=3&limit=20".
std::string transfersPath(std::int64_t page, std::int64_t limit, std::string_view status,
                          std::string_view agentID) {
  std::string path = "/api/transfers";
  if (page > 0 || limit > 0 || !status.empty() || !agentID.empty()) {
    path += "?page=" + std::to_string(page == 0 ? 1 : page) +
            "&limit=" + std::to_string(limit == 0 ? 20 : limit);
    // Each filter is appended only when non-empty and passes through escape; agentId comes after
    // status.
    if (!status.empty()) path += "&status=" + escape(status);
    if (!agentID.empty()) path += "&agentId=" + escape(agentID);
  }
  return path;
}

}  // namespace

util::Result<models::TransferListResponse> Client::ListTransfers(std::int64_t page,
                                                                 std::int64_t limit,
                                                                 std::string_view status,
                                                                 std::string_view agentID) {
  return collectList(*this, transfersPath(page, limit, status, agentID),
                     &models::TransferListResponse::Transfers);
}

util::Result<models::TransferListResponse> Client::ListTransfers(
    std::int64_t page, std::int64_t limit, std::string_view status, std::string_view agentID,
    models::RecordSink<models::Transfer>& sink) {
  return streamList(*this, transfersPath(page, limit, status, agentID),
                    &models::TransferListResponse::Transfers, sink);
}

util::Result<models::TransferResponse> Client::GetTransfer(std::string_view id) {
  return decodeInto<models::TransferResponse>(doRequest("GET", "/api/transfers/" + escape(id)));
}

util::Result<models::TransferResponse> Client::CreateTransfer(
    const CreateTransferRequest& request) {
  return decodeInto<models::TransferResponse>(
      doRequest("POST", "/api/transfers", jsonBody(request)));
}

util::Result<models::TransferResponse> Client::UpdateTransfer(
    std::string_view id, const UpdateTransferRequest& request) {
  return decodeInto<models::TransferResponse>(
      doRequest("PATCH", "/api/transfers/" + escape(id), jsonBody(request)));
}

}  // namespace pvx::api
