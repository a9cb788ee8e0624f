// Following a transfer until it ends: `transfers watch` and `send --wait`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "cmd/factory.hpp"
#include "cmd/output.hpp"
#include "util/error.hpp"

namespace pvx::cmd {

// How often the transfer is asked for, and the shortest pause allowed (a watch should not hammer
// the dashboard).
inline constexpr std::chrono::milliseconds kDefaultWatchInterval{2000};
inline constexpr std::chrono::milliseconds kMinWatchInterval{100};

// Parses an interval: a whole number of seconds ("5"), or with a unit ("500ms", "2s", "1m").
// Below kMinWatchInterval or malformed: "invalid interval \"x\" (use e.g. 2s, 500ms or 1m; at
// least 100ms)".
util::Result<std::chrono::milliseconds> parseWatchInterval(std::string_view text);

// Parses the time limit of a watch: a whole number of seconds ("30"), or with a unit ("500ms",
// "30s", "10m", "2h"); above zero and at most 30 days. Else "invalid timeout \"x\" (use e.g. 30s,
// 10m or 2h)".
util::Result<std::chrono::milliseconds> parseWatchTimeout(std::string_view text);

// completed, failed and cancelled (either spelling), in any letter case: the transfer will not
// change any more. pending, queued, running and anything unknown are still moving.
bool isFinalTransferStatus(std::string_view status);

// How long polls may fail in a row (a dashboard restarting, say) before the watch gives up.
inline constexpr std::chrono::minutes kFailingPollLimit{5};

struct FollowOptions {
  std::chrono::milliseconds interval = kDefaultWatchInterval;
  // The whole watch; zero: no limit.
  std::chrono::milliseconds timeout{0};
  std::chrono::milliseconds failingLimit = kFailingPollLimit;
};

// Asks for the transfer every interval until its status is final. While it moves, a progress line
// (status, percent, bytes, speed) is redrawn on the error stream when that is a terminal. At the
// end standard output gets "Transfer <id> completed" (or "... failed: <error text>",
// "... cancelled"), or the record when printer prints JSON. A completed transfer succeeds; a failed
// or cancelled one ends with status 1, having said why on standard output.
//
// A poll that fails in passing (no connection, no answer, 429, 502, 503, 504, after the request's
// own retries) is followed by the next one; failures in a row for failingLimit end the watch with
// "failed to get transfer: the dashboard has not answered for <time>: <last error>" ("has
// answered only with errors" when it answered), any other failure at once with that error. The
// timeout ends it with "gave up after <timeout> waiting for transfer <id> (last status:
// <status>)", followed by "; the dashboard has not answered for ..." while polls were failing: it
// holds however the dashboard behaves, since the request in flight is cut at the limit and no
// retry waits past it. Ctrl+C ends it with exit status 130, the last status seen printed as the
// final one would be. Without a terminal on the error stream, each change of status is one line
// there instead of the redrawn progress.
util::Error followTransfer(api::Client& client, const std::string& id, const FollowOptions& opts,
                           Printer& printer, const Factory& f, IO& io);

}  // namespace pvx::cmd
