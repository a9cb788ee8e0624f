/*
 * Matches requests to routes by splitting each pattern the way request paths are split and
 * comparing the two segment by segment. add() keeps routes in the order they are added; match()
 * scans all of them. For the request's method, it picks the route with the most literal segments.
 * It also collects the methods served at the path's most literal match, so a wrong method can be
 * told apart from an unknown path.
 */
#include "router.hpp"

#include <algorithm>

namespace pvx::sandbox {

namespace {

bool isParameter(const std::string& segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// The number of literal segments when the pattern matches, else -1.
int matchPattern(const std::vector<std::string>& pattern, const std::vector<std::string>& path,
                 Params& params) {
  // The segment counts must agree. params is written only on a match, so a failed pattern leaves
  // the caller's list untouched.
  if (pattern.size() != path.size()) return -1;
  int literals = 0;
  Params found;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (isParameter(pattern[i])) {
      found.push_back(path[i]);
    } else if (pattern[i] == path[i]) {
      ++literals;
    } else {
      return -1;
    }
  }
  params = std::move(found);
  return literals;
}

}  // namespace

void Router::add(std::string method, std::string_view pattern, Access access, Handler handler) {
  Route route{std::move(method), {}, access, std::move(handler)};
  route.pattern = makeRequest("GET", std::string(pattern)).segments;
  routes_.push_back(std::move(route));
}

RouteMatch Router::match(const Request& request) const {
  RouteMatch best;
  int bestLiterals = -1;
  int bestPathLiterals = -1;
  for (const auto& route : routes_) {
    Params params;
    const int literals = matchPattern(route.pattern, request.segments, params);
    if (literals < 0) continue;
    // The most literal path decides which methods are allowed.
    if (literals > bestPathLiterals) {
      bestPathLiterals = literals;
      best.allowed.clear();
    }
    if (literals == bestPathLiterals &&
        std::find(best.allowed.begin(), best.allowed.end(), route.method) == best.allowed.end()) {
      best.allowed.push_back(route.method);
    }
    // The strict comparison keeps the first-added route on a tie. Take routes GET /api/jobs/{id}
    // (2 literals) and POST /api/jobs/from-template (3): a GET to /api/jobs/from-template takes
    // the GET route, while allowed holds only POST.
    if (route.method == request.method && literals > bestLiterals) {
      bestLiterals = literals;
      best.route = &route;
      best.params = std::move(params);
    }
  }
  return best;
}

}  // namespace pvx::sandbox
