/*
 * Carries the route families' shared answers, refusals, query parsing, protocol naming and
 * transfer paging. notFound and badRequest build the util::Error that answer and errorResponse
 * turn into 404 and 400 refusals. queryInt yields a Result, so a route returns its error before
 * using the number. transferPage runs inside a caller's read with the Data that read gives it,
 * parsing and checking the paging query first, then walking the transfers newest first and keeping
 * one page of matches while counting all of them.
 */
#include "dashboard_common.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "util/text.hpp"

namespace pvx::sandbox::dashboard {

namespace {

constexpr std::int64_t kMaxPageSize = 100;

}  // namespace

Response noContent() {
  Response r;
  r.status = 204;
  // A 204 carries no body, so it is sent with no content type.
  r.contentType.clear();
  return r;
}

Error notFound(std::string_view what, std::string_view id) {
  return httpError(404, std::string(what) + " not found: " + std::string(id));
}

Error badRequest(std::string text) {
  return httpError(400, std::move(text));
}

Result<std::int64_t> queryInt(const Request& request, std::string_view name,
                              std::int64_t fallback) {
  auto value = request.queryValue(name);
  // An absent parameter and an empty one such as "?limit=" both give the fallback.
  if (!value || value->empty()) return fallback;
  std::int64_t out = 0;
  // from_chars must consume the whole text, so "12abc" and "+5" are refused, and a number beyond
  // the int64 range fails with an error code and is refused too.
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), out);
  if (ec != std::errc() || end != value->data() + value->size()) {
    return badRequest("query parameter " + std::string(name) + " must be an integer, got \"" +
                      *value + "\"");
  }
  return out;
}

std::string protocolOf(std::string_view destination) {
  const size_t colon = destination.find("://");
  // "/tmp/out" and "://host" both have no usable scheme and are local.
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

Result<models::TransferListResponse> transferPage(const Data& d, const Request& request,
                                                  std::string_view agentFilter) {
  auto page = queryInt(request, "page", 1);
  if (!page) return page.error();
  auto limit = queryInt(request, "limit", 20);
  if (!limit) return limit.error();
  if (*page < 1) return badRequest("page must be 1 or more");
  if (*limit < 1) return badRequest("limit must be 1 or more");
  // A limit above 100 is cut to 100; the page reports the size used.
  const std::int64_t size = std::min(*limit, kMaxPageSize);
  const std::string status = request.queryValue("status").value_or("");
  std::string agent(agentFilter);
  // A caller's agentFilter wins over the query's agentId.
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
    // Page 3 with size 20 makes first 40 and keeps the 41st to 60th newest matches, while Total
    // counts every match.
    if (out.Total >= first && out.Total - first < size) out.Transfers.push_back(withAgent(d, *it));
    ++out.Total;
  }
  return out;
}

}  // namespace pvx::sandbox::dashboard
