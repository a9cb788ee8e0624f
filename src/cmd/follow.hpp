// Following a transfer until it ends: `transfers watch` and `send --wait`.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "cmd/factory.hpp"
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

// completed, failed and cancelled (either spelling), in any letter case: the transfer will not
// change any more. pending, queued, running and anything unknown are still moving.
bool isFinalTransferStatus(std::string_view status);

struct FollowOptions {
  std::chrono::milliseconds interval = kDefaultWatchInterval;
  bool json = false;  // the final record as JSON instead of the final line
};

// Asks for the transfer every interval until its status is final. While it moves, a progress line
// (status, percent, bytes, speed) is redrawn on the error stream when that is a terminal. At the
// end standard output gets "Transfer <id> completed" (or "... failed: <error text>",
// "... cancelled"), or the record with json. A completed transfer succeeds; a failed or cancelled
// one ends with status 1, having said why on standard output.
util::Error followTransfer(api::Client& client, const std::string& id, const FollowOptions& opts,
                           const Factory& f, IO& io);

}  // namespace pvx::cmd
