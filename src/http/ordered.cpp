/*
 * Pulls requests from next and sends them through one Batch, keeping at most parallel in flight
 * and at most window taken but not yet handed on. Each request gets its own slot at the back of a
 * deque, and its completion callback fills that slot. Answers are passed to answered only from the
 * front, so they come out in the order the requests were taken. Each loop fills, drains the front,
 * ticks and then steps the batch.
 */
#include "http/ordered.hpp"

#include <deque>

namespace pvx::http {

void runInOrder(Transport& transport, const OrderedRun& run,
                const std::function<std::optional<Request>()>& next,
                const std::function<void(util::Result<Response>)>& answered) {
  const util::Clock& clock = *transport.settings().clock;
  const size_t parallel = run.parallel > 0 ? run.parallel : 1;
  // Window is raised to at least parallel: parallel 16 with window 4 gives 16, so the window alone
  // never keeps slots from being filled.
  const size_t window = std::max(run.window, parallel);
  Batch batch(transport);
  // Taken and not yet handed on, oldest first; a deque keeps each slot where it is as it grows.
  std::deque<std::optional<util::Result<Response>>> slots;
  bool exhausted = false;
  auto lastTick = clock.now();
  for (;;) {
    bool awaitingInput = false;
    while (!exhausted && !run.stop.stop_requested() && batch.pending() < parallel &&
           slots.size() < window) {
      std::optional<Request> request = next();
      if (!request) {
        // With more input expected, the run stays alive and step below also waits on inputFd.
        awaitingInput = run.moreToCome && run.moreToCome();
        exhausted = !awaitingInput;
        break;
      }
      auto& slot = slots.emplace_back();
      // The callback holds a reference to its slot; adding to the back or removing from the front
      // of a deque leaves the other elements where they are.
      batch.add(std::move(*request), [&slot](util::Result<Response> r) { slot = std::move(r); });
    }
    bool handed = false;
    while (!slots.empty() && slots.front()) {
      answered(std::move(*slots.front()));
      slots.pop_front();
      handed = true;
    }
    if (run.tick && (handed || clock.now() - lastTick >= run.tickEvery)) {
      run.tick();
      lastTick = clock.now();
    }
    if (run.stop.stop_requested()) batch.stopRetrying();
    // Return only with nothing in flight, nothing held, and input ended or stop requested.
    if (batch.pending() == 0 && slots.empty() && (exhausted || run.stop.stop_requested())) return;
    batch.step(run.tickEvery, awaitingInput ? run.inputFd : -1);
  }
}

}  // namespace pvx::http
