/*
 * Copies a CallRun's options into http::OrderedRun and runs it on the client's own transport,
 * which transport() creates on first use, so fleet commands send through the same transport as
 * single requests.
 */
#include "api/calls.hpp"

#include "http/ordered.hpp"

namespace pvx::api {

void runRequests(Client& client, const CallRun& run,
                 const std::function<std::optional<http::Request>()>& next,
                 const std::function<void(util::Result<Response>)>& answered) {
  http::OrderedRun ordered{.parallel = run.parallel,
                           .stop = run.stop,
                           .tickEvery = run.tickEvery,
                           .tick = run.tick,
                           .moreToCome = run.moreToCome,
                           .inputFd = run.inputFd};
  http::runInOrder(client.transport(), ordered, next, answered);
}

}  // namespace pvx::api
