#include "cmd/follow.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <ostream>

#include "cli/command.hpp"
#include "cmd/output.hpp"
#include "http/retry.hpp"
#include "util/duration.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The progress of a moving transfer, for its status line: status, percent, bytes and speed.
std::string progressText(const models::Transfer& t) {
  std::string line = util::forTerminal(t.Status) + "  " + percent(t.Progress) + "  " +
                     byteSize(static_cast<double>(t.BytesTransferred));
  if (t.BytesTotal > 0) line += " of " + byteSize(static_cast<double>(t.BytesTotal));
  if (t.Speed > 0) line += "  " + byteSize(t.Speed) + "/s";
  return line;
}

}  // namespace

namespace {

// A whole count with an optional unit ("5", "500ms", "2s", "1m", and "2h" when hours are taken),
// at most longest; nothing when malformed, negative or longer.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text, bool hours,
                                                       std::chrono::milliseconds longest) {
  std::int64_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end == text.data() || count < 0) return std::nullopt;
  const std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
  std::int64_t scale = 0;
  if (unit.empty() || unit == "s") {
    scale = 1000;
  } else if (unit == "ms") {
    scale = 1;
  } else if (unit == "m") {
    scale = 60'000;
  } else if (unit == "h" && hours) {
    scale = 3'600'000;
  } else {
    return std::nullopt;
  }
  // Checked before multiplying, which could overflow.
  if (count > longest.count() / scale) return std::nullopt;
  return std::chrono::milliseconds(count * scale);
}

}  // namespace

util::Result<std::chrono::milliseconds> parseWatchInterval(std::string_view text) {
  // A day is plenty for a poll.
  const auto interval = parseDuration(text, false, std::chrono::hours(24));
  if (!interval || *interval < kMinWatchInterval) {
    return Error::New("invalid interval " + util::quote(text) +
                      " (use e.g. 2s, 500ms or 1m; at least 100ms)");
  }
  return *interval;
}

util::Result<std::chrono::milliseconds> parseWatchTimeout(std::string_view text) {
  const auto timeout = parseDuration(text, true, std::chrono::hours(24 * 30));
  if (!timeout || timeout->count() == 0) {
    return Error::New("invalid timeout " + util::quote(text) + " (use e.g. 30s, 10m or 2h)");
  }
  return *timeout;
}

bool isFinalTransferStatus(std::string_view status) {
  const std::string s = util::toLower(status);
  return s == "completed" || s == "failed" || s == "cancelled" || s == "canceled";
}

namespace {

// The transfer's status as it stands: the final line, or the record in JSON.
void printStatus(Printer& printer, const models::AsSent<models::Transfer>& t) {
  if (printer.json()) {
    printer.record(t);
    return;
  }
  printer.out() << "Transfer " << util::forTerminal(t.ID) << " " << util::forTerminal(t.Status)
                << (t.ErrorMessage.empty() ? "" : ": " + util::forTerminal(t.ErrorMessage)) << "\n";
}

}  // namespace

util::Error followTransfer(api::Client& client, const std::string& id, const FollowOptions& opts,
                           Printer& printer, const Factory& f, IO& io) {
  using Clock = util::Clock;
  const Clock& clock = *f.clock;
  auto interrupts = f.catchInterrupts ? f.catchInterrupts() : nullptr;
  const std::stop_token stop = interrupts ? interrupts->token() : std::stop_token();
  client.setStop(stop);
  StatusLine line(f.stderrIsTerminal ? &io.err : nullptr);
  const auto started = clock.now();
  const bool limited = opts.timeout.count() > 0;
  const auto deadline = started + opts.timeout;
  // The request in flight at the time limit is cut there, and no retry waits past it.
  if (limited) client.setDeadline(deadline);
  std::optional<models::AsSent<models::Transfer>> last;
  // Since when polls have failed (from the start of the first failing one), and how the last
  // failure read.
  std::optional<Clock::TimePoint> failingSince;
  util::Error lastFailure;

  // Ctrl+C: the last status seen, and the shell's status for an interrupted command.
  auto interrupted = [&] {
    line.clear();
    if (last) printStatus(printer, *last);
    return cli::exitWith(130);
  };
  // "the dashboard has not answered for 12s: <last failure>", while polls fail.
  auto outage = [&](Clock::TimePoint now) {
    const char* how = util::as<http::StatusDetail>(lastFailure) ? "has answered only with errors"
                                                                : "has not answered";
    const auto failing = std::chrono::duration_cast<std::chrono::milliseconds>(now - *failingSince);
    return util::wrap(std::string("the dashboard ") + how + " for " + util::durationText(failing),
                      lastFailure);
  };
  auto gaveUp = [&] {
    line.clear();
    return util::Error::New(
        "gave up after " + util::durationText(opts.timeout) + " waiting for transfer " +
        util::forTerminal(id) +
        (last ? " (last status: " + util::forTerminal(last->Status) + ")" : "") +
        (failingSince ? "; " + outage(clock.now()).text() : ""));
  };
  for (;;) {
    const auto pollStarted = clock.now();
    auto answer = client.GetTransfer(id);
    if (stop.stop_requested()) return interrupted();
    if (!answer) {
      if (!failingSince) failingSince = pollStarted;
      // A poll cut at the time limit says nothing new: the failure before it stands as the why.
      const bool cut = http::reachedDeadline(answer.error());
      if (!cut || !lastFailure) lastFailure = answer.error();
      if (limited && (cut || clock.now() >= deadline)) return gaveUp();
      // A dashboard that is restarting is waited for, up to a limit; anything else ends the watch.
      const auto now = clock.now();
      if (!http::passingFailure(answer.error())) {
        return util::wrap("failed to get transfer", answer.error());
      }
      if (now - *failingSince >= opts.failingLimit) {
        return util::wrap("failed to get transfer", outage(now));
      }
    } else {
      failingSince.reset();
      lastFailure = {};
      const models::AsSent<models::Transfer>& t = answer->Transfer;
      if (isFinalTransferStatus(t.Status)) {
        line.clear();
        printStatus(printer, t);
        if (auto err = printer.end()) return err;
        if (util::toLower(t.Status) == "completed") return {};
        return cli::exitWith(1);
      }
      if (f.stderrIsTerminal) {
        line.draw(progressText(t));
      } else if (!last || last->Status != t.Status) {
        // No line to redraw: each change of status is one line.
        io.err << util::forTerminal(t.Status) << "  " << percent(t.Progress) << "\n";
      }
      last = t;
    }

    // The pause before the next poll, cut short by Ctrl+C or by the time limit.
    auto wake = clock.now() + opts.interval;
    if (limited && wake > deadline) wake = deadline;
    if (clock.sleepUntil(wake, stop)) return interrupted();
    if (limited && clock.now() >= deadline) return gaveUp();
  }
}

}  // namespace pvx::cmd
