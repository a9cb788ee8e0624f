// Routes of the sandbox: method and path pattern to a handler.
//
// A pattern is a path whose "{name}" segments match any one (decoded) segment; the matched
// segments reach the handler in order. Among the routes of the request's method, literal
// segments win over "{...}" ones, so a POST to "/api/jobs/from-template" is not taken for a job
// id; a GET there is the job "from-template" (and not found), as a method-first router has it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"

namespace pvx::sandbox {

using Params = std::vector<std::string>;
using Handler = std::function<Response(const Request&, const Params&)>;

// Who may call a route: only holders of the admin key, or anyone.
enum class Access { AdminKey, Open };

struct Route {
  std::string method;
  std::vector<std::string> pattern;  // "{...}" marks a parameter
  Access access = Access::AdminKey;
  Handler handler;
};

struct RouteMatch {
  const Route* route = nullptr;  // null: no route for this method and path
  Params params;
  // Methods that serve this path (non-empty when the path exists under another method).
  std::vector<std::string> allowed;
};

class Router {
 public:
  void add(std::string method, std::string_view pattern, Access access, Handler handler);
  RouteMatch match(const Request& request) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace pvx::sandbox
