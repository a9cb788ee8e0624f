// Many requests at once, answered in the order they were taken: the engine of the commands that
// work on a fleet (see Batch for how the requests travel).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>

#include "http/batch.hpp"

namespace pvx::http {

struct OrderedRun {
  // Requests in flight at once.
  size_t parallel = 16;
  // Answers held for printing behind a slow one, at most; nothing new starts while the oldest
  // request holds this many up. It keeps memory flat however long the run.
  size_t window = 1024;
  // Once requested, nothing new starts and nothing is tried again; the requests in flight are
  // waited for.
  std::stop_token stop;
  // Called every tick (and after each answer handed on), for a progress line.
  std::chrono::milliseconds tickEvery{100};
  std::function<void()> tick;
  // For requests made from input that arrives at its writer's pace: when next gives nothing,
  // whether more may still come. While it may, the run waits for inputFd to be readable (or a
  // tick, or an answer) and asks next again; unset: nothing from next is the end.
  std::function<bool()> moreToCome;
  int inputFd = -1;
};

// Takes requests from next until it gives nothing (or the run is stopped), sends them through one
// Batch and hands every answer to answered, in the order the requests were taken. Each request
// starts as soon as next gives it. Returns once every request taken has been answered.
void runInOrder(Transport& transport, const OrderedRun& run,
                const std::function<std::optional<Request>()>& next,
                const std::function<void(util::Result<Response>)>& answered);

}  // namespace pvx::http
