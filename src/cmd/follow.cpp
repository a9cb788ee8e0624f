#include "cmd/follow.hpp"

#include <charconv>
#include <cstdio>
#include <ostream>
#include <thread>

#include "cli/command.hpp"
#include "cmd/output.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;

// The progress of a moving transfer on one terminal line, redrawn at each poll and cleared at
// the end so that the final line stands alone.
class StatusLine {
 public:
  explicit StatusLine(std::ostream* err) : err_(err) {}
  ~StatusLine() { clear(); }

  void draw(const models::Transfer& t) {
    if (!err_) return;
    std::string line = "\r\033[K" + util::forTerminal(t.Status) + "  " + percent(t.Progress) +
                       "  " + byteSize(static_cast<double>(t.BytesTransferred));
    if (t.BytesTotal > 0) line += " of " + byteSize(static_cast<double>(t.BytesTotal));
    if (t.Speed > 0) line += "  " + byteSize(t.Speed) + "/s";
    *err_ << line << std::flush;
    drawn_ = true;
  }
  void clear() {
    if (drawn_) *err_ << "\r\033[K" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream* err_;
  bool drawn_ = false;
};

}  // namespace

util::Result<std::chrono::milliseconds> parseWatchInterval(std::string_view text) {
  auto invalid = [&] {
    return Error::New("invalid interval " + util::quote(text) +
                      " (use e.g. 2s, 500ms or 1m; at least 100ms)");
  };
  std::int64_t count = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (ec != std::errc() || end == text.data() || count < 0) return invalid();
  const std::string_view unit(end, static_cast<size_t>(text.data() + text.size() - end));
  std::int64_t scale = 0;
  if (unit.empty() || unit == "s") {
    scale = 1000;
  } else if (unit == "ms") {
    scale = 1;
  } else if (unit == "m") {
    scale = 60'000;
  } else {
    return invalid();
  }
  // A day is plenty for a poll; larger counts would only overflow.
  if (count > 86'400'000 / scale) return invalid();
  const std::chrono::milliseconds interval(count * scale);
  if (interval < kMinWatchInterval) return invalid();
  return interval;
}

bool isFinalTransferStatus(std::string_view status) {
  const std::string s = util::toLower(status);
  return s == "completed" || s == "failed" || s == "cancelled" || s == "canceled";
}

util::Error followTransfer(api::Client& client, const std::string& id, const FollowOptions& opts,
                           const Factory& f, IO& io) {
  StatusLine line(f.stderrIsTerminal ? &io.err : nullptr);
  for (;;) {
    auto answer = client.GetTransfer(id);
    if (!answer) return util::Wrap("failed to get transfer", answer.error());
    const models::AsSent<models::Transfer>& t = answer->Transfer;
    if (!isFinalTransferStatus(t.Status)) {
      line.draw(t);
      std::this_thread::sleep_for(opts.interval);
      continue;
    }
    line.clear();
    if (opts.json) {
      printJSON(io.out, t);
    } else {
      io.out << "Transfer " << util::forTerminal(t.ID) << " " << util::forTerminal(t.Status)
             << (t.ErrorMessage.empty() ? "" : ": " + util::forTerminal(t.ErrorMessage)) << "\n";
    }
    if (util::toLower(t.Status) == "completed") return {};
    return cli::exitWith(1);
  }
}

}  // namespace pvx::cmd
