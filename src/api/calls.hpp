// Many calls at once, each answer read by its own call's reader and handed on in the order the
// calls were taken: what the commands that work on a fleet send their requests through.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

#include "api/client.hpp"
#include "util/error.hpp"

namespace pvx::api {

struct CallRun {
  // Calls in flight at once.
  size_t parallel = 16;
  // Once requested, no call starts and none is tried again; those in flight are waited for.
  std::stop_token stop;
  // Called every tick (and after each answer handed on), for a progress line.
  std::chrono::milliseconds tickEvery{100};
  std::function<void()> tick;
  // For calls made from input that arrives at its writer's pace: when next gives nothing, whether
  // more may still come. While it may, the run waits for inputFd to be readable (or a tick, or an
  // answer) and asks next again; unset: nothing from next is the end.
  std::function<bool()> moreToCome;
  int inputFd = -1;
};

// Sends requests from next through client's transport, many at once, and hands each answer to
// answered in the order the requests were taken (see http::runInOrder).
void runRequests(Client& client, const CallRun& run,
                 const std::function<std::optional<http::Request>()>& next,
                 const std::function<void(util::Result<Response>)>& answered);

// Takes calls from next until it gives nothing (or the run is stopped) and hands answered each
// call's answer as its reader reads it, with the response it was read from, in the order the
// calls were taken. Returns once every call taken has been answered.
template <class T>
void runCalls(Client& client, const CallRun& run,
              const std::function<std::optional<Call<T>>()>& next,
              const std::function<void(util::Result<T>, const util::Result<Response>&)>& answered) {
  using Reader = decltype(Call<T>::read);
  std::deque<Reader> readers;  // of the calls taken and not yet answered, oldest first
  runRequests(
      client, run,
      [&]() -> std::optional<http::Request> {
        std::optional<Call<T>> call = next();
        if (!call) return std::nullopt;
        readers.push_back(std::move(call->read));
        return std::move(call->request);
      },
      [&](util::Result<Response> response) {
        Reader read = std::move(readers.front());
        readers.pop_front();
        answered(read(response), response);
      });
}

}  // namespace pvx::api
