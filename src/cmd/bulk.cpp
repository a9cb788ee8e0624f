/*
 * Runs one request per target and reports each outcome as it arrives. Targets yields ids either
 * from a vector or from an input stream that is read in small pieces, so ids can be sent while the
 * writer is still producing them. runBulk pulls ids with nextReady, which never waits, and pairs
 * each answer with the front of a queue of taken ids, so answers are expected in the order their
 * ids were taken. OutcomePrinter streams ✓/✗ lines or JSON array items, a progress line is redrawn
 * on a terminal error stream, and a summary and exit status follow. dryRun walks the same targets
 * with the waiting next() and sends nothing.
 */
#include "cmd/bulk.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <ostream>

#include "api/calls.hpp"
#include "cmd/output.hpp"
#include "util/fd_stream.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

// ---- Targets ----------------------------------------------------------------------------------

Targets Targets::of(std::vector<std::string> ids) {
  Targets t;
  t.ids_ = std::move(ids);
  return t;
}

Targets Targets::lines(std::istream& in, std::string_view what) {
  Targets t;
  t.in_ = &in;
  t.what_ = what;
  // fd_ may be -1; next() then returns whatever nextReady gives without waiting on a descriptor.
  t.fd_ = util::readFd(in);
  return t;
}

namespace {

// The id on a line of input: blanks around dropped; nothing for a blank line or a # comment.
std::optional<std::string> idOnLine(std::string_view line) {
  // Example: "  agt-1 \r" has first 2 and last 6, giving "agt-1". A "#" after leading blanks also
  // marks a comment.
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] == '#') return std::nullopt;
  const auto last = line.find_last_not_of(" \t\r");
  return std::string(line.substr(first, last - first + 1));
}

// Input is taken in pieces of at most this size, so that little is read ahead of the requests.
constexpr std::streamsize kInputPiece = 4096;

}  // namespace

// Waits only when nothing is ready, input has not ended, and there is a descriptor; the wait has
// no timeout, and nextReady is then tried again.
std::optional<std::string> Targets::next() {
  for (;;) {
    auto id = nextReady();
    if (id || ended() || fd_ < 0) return id;
    util::waitReadable(fd_, std::chrono::milliseconds(-1));
  }
}

std::optional<std::string> Targets::nextReady() {
  if (!in_) {
    if (at_ >= ids_.size()) return std::nullopt;
    // The id is moved out of ids_; at_ already points past the emptied slot.
    return std::move(ids_[at_++]);
  }
  for (;;) {
    const auto lineEnd = pending_.find('\n', pendingAt_);
    // Takes a whole line, or, once the input has ended, the last line that has no newline.
    if (lineEnd != std::string::npos || (inputEnded_ && pendingAt_ < pending_.size())) {
      const auto end = lineEnd == std::string::npos ? pending_.size() : lineEnd;
      auto id = idOnLine(std::string_view(pending_).substr(pendingAt_, end - pendingAt_));
      // The min keeps pendingAt_ within pending_ for a final unterminated line: with "a\nb" ended,
      // the second line ends at 3 and pendingAt_ becomes min(4, 3) = 3.
      pendingAt_ = std::min(end + 1, pending_.size());
      if (id) return id;
      continue;
    }
    if (inputEnded_) return std::nullopt;
    std::streambuf& buf = *in_->rdbuf();
    // What the stream holds is taken first; a new read only when it cannot wait.
    if (buf.in_avail() <= 0) {
      // A zero-timeout poll: if nothing is readable, report "not ready" instead of letting the
      // stream read block.
      if (fd_ >= 0 && !util::waitReadable(fd_, std::chrono::milliseconds(0))) return std::nullopt;
      // sgetc peeks without consuming; at end of input the loop runs once more to hand out any
      // partial last line.
      if (std::streambuf::traits_type::eq_int_type(buf.sgetc(),
                                                   std::streambuf::traits_type::eof())) {
        inputEnded_ = true;
        continue;
      }
    }
    // Consumed text is dropped before appending, so pending_ holds only untaken input.
    pending_.erase(0, pendingAt_);
    pendingAt_ = 0;
    const auto size = pending_.size();
    // Between 1 and kInputPiece bytes: 10000 available gives 4096, and 0 reported still reads 1,
    // which the peek above showed is there.
    const auto piece =
        std::min<std::streamsize>(std::max<std::streamsize>(buf.in_avail(), 1), kInputPiece);
    pending_.resize(size + static_cast<std::size_t>(piece));
    const auto got = buf.sgetn(pending_.data() + size, piece);
    // The buffer is grown for the request and then cut back to what sgetn actually returned.
    pending_.resize(size + static_cast<std::size_t>(std::max<std::streamsize>(got, 0)));
    if (got <= 0) inputEnded_ = true;
  }
}

util::Error Targets::check(std::string_view id) const {
  // Only ids from input are checked here; ids given were checked by targetsFromArgs.
  return in_ ? requireID(id, what_) : util::Error();
}

bool Targets::ended() const {
  if (!in_) return at_ >= ids_.size();
  return inputEnded_ && pendingAt_ >= pending_.size();
}

std::optional<std::size_t> Targets::left() const {
  if (!in_) return ids_.size() - at_;
  // Known only once the input has been read to its end: reading ahead could wait on a slow
  // writer (or a terminal) while the requests in flight need attention.
  if (!inputEnded_) return std::nullopt;
  std::size_t count = 0;
  // Counts the remaining lines with the same rule as idOnLine, so blank and comment lines are not
  // counted.
  for (std::size_t at = pendingAt_; at < pending_.size();) {
    auto end = pending_.find('\n', at);
    if (end == std::string::npos) end = pending_.size();
    if (idOnLine(std::string_view(pending_).substr(at, end - at))) ++count;
    at = end + 1;
  }
  return count;
}

// ---- flags ------------------------------------------------------------------------------------

void addBulkFlags(cli::Command& cmd, BulkFlags& flags) {
  cmd.localFlags().IntVar(&flags.parallel, "parallel", 0, kDefaultParallel,
                          "Requests in flight at once (1 to " + std::to_string(kMaxParallel) + ")");
  cmd.localFlags().BoolVar(&flags.dryRun, "dry-run", 0, false,
                           "Print the targets and the change, and change nothing");
}

util::Error checkBulkFlags(const BulkFlags& flags) {
  // Applies to the value after parsing, so an explicit --parallel 0 is refused here.
  if (flags.parallel < 1 || flags.parallel > kMaxParallel) {
    return util::Error::New("--parallel must be between 1 and " + std::to_string(kMaxParallel) +
                            " (got " + std::to_string(flags.parallel) + ")");
  }
  return {};
}

util::Result<Targets> targetsFromArgs(std::vector<std::string> ids, std::string_view what, IO& io) {
  // "-" counts only when it is the sole argument.
  if (ids.size() == 1 && ids[0] == kIDsFromInput) return Targets::lines(io.in, what);
  for (const auto& id : ids) {
    if (id == kIDsFromInput) {
      return util::Error::New(
          "\"-\" reads the ids from standard input and cannot be mixed with ids");
    }
    // Every id is validated before any call is made, so one bad id fails the whole command with
    // nothing sent.
    if (auto err = requireID(id, what)) return err;
  }
  return Targets::of(std::move(ids));
}

bool wantsBulk(const std::vector<std::string>& ids, const BulkFlags& flags, bool json) {
  // Example: {"j1"} with no --json and no --dry-run is false (single form); {"j1","j2"}, {"-"} or
  // an empty list is true.
  return ids.size() != 1 || ids[0] == kIDsFromInput || json || flags.dryRun;
}

void addDeleteFlags(cli::Command& cmd, DeleteFlags& flags) {
  addBulkFlags(cmd, flags.bulk);
  addOutputFlags(cmd, flags.output, JSONSpelling::Flag,
                 "Print the outcomes as JSON: [{\"id\", \"ok\", \"error\"}]");
}

util::Error deleteIDs(api::Client& client, const std::vector<std::string>& ids,
                      const DeleteKind& kind, const DeleteFlags& flags, const Factory& f, IO& io) {
  auto printer = Printer::make(flags.output, f, io.out);
  if (!printer) return printer.error();
  const std::string what = std::string(kind.noun) + " id";
  if (!wantsBulk(ids, flags.bulk, printer->json())) {
    const std::string& id = ids[0];
    if (auto err = requireID(id, what)) return err;
    // The single form calls the kind's direct member function and wraps its error with the noun.
    if (auto err = (client.*kind.one)(id)) {
      return util::wrap("failed to delete " + std::string(kind.noun), err);
    }
    io.out << "\u2713 " << kind.title << " " << util::forTerminal(id) << " deleted\n";
    return {};
  }
  auto targets = targetsFromArgs(ids, what, io);
  if (!targets) return targets.error();
  // The bulk form uses the Call-returning member instead, and every success is described as
  // "deleted".
  const BulkAction action{.call =
                              [&](const std::string& id) {
                                return describedCall(
                                    (client.*kind.call)(id),
                                    [](const api::Nothing&) { return std::string("deleted"); });
                              },
                          .change = "delete"};
  return runBulk(client, *targets, action, flags.bulk, *printer, f, io);
}

// ---- the run ----------------------------------------------------------------------------------

namespace {

struct Tally {
  std::size_t done = 0;
  std::size_t failed = 0;
  std::size_t finished() const { return done + failed; }
};

// The progress line on a terminal: done / total, failures, rate and time left.
std::string progressText(const Tally& tally, std::optional<std::size_t> total,
                         util::Clock::Duration elapsed) {
  // Example: 40 done, 2 failed, total 100 gives "42/100  2 failed" followed by rateText's rate and
  // time left; with no total there is no "/100".
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::string line = std::to_string(tally.finished());
  if (total) line += "/" + std::to_string(*total);
  return line + "  " + std::to_string(tally.failed) + " failed" +
         rateText(tally.finished(), total, seconds);
}

// The outcome lines, or the --json array, written as the outcomes arrive.
class OutcomePrinter {
 public:
  // writer_ refers to text_, which works because text_ is declared before writer_ and is therefore
  // constructed first.
  explicit OutcomePrinter(Printer& printer)
      : printer_(printer), out_(printer.out()), json_(printer.json()), writer_(text_, 2) {
    if (json_) writer_.beginArray();
  }

  void ok(const std::string& id, const std::string& text) {
    // In JSON the ✓ text is not printed; an item only records id, ok and a null error.
    if (json_) return item(id, nullptr);
    out_ << "\u2713 " << util::forTerminal(id) << "  " << util::forTerminal(text) << "\n";
  }
  void failed(const std::string& id, const util::Error& err) {
    if (json_) return item(id, &err);
    out_ << "\u2717 " << util::forTerminal(id) << "  " << util::forTerminal(err.text()) << "\n";
  }
  void end() {
    if (!json_) return;
    writer_.endArray();
    // Closes the array opened in the constructor; only the closing bracket and a newline remain in
    // text_ at that point.
    text_ += '\n';
    printer_.writeJSON(text_);
    text_.clear();
  }

 private:
  void item(const std::string& id, const util::Error* err) {
    writer_.beginObject();
    writer_.key("id");
    writer_.string(id);
    writer_.key("ok");
    writer_.boolean(err == nullptr);
    writer_.key("error");
    if (err) {
      writer_.string(err->text());
    } else {
      writer_.null();
    }
    writer_.endObject();
    // Each item is handed to the printer as soon as it is built, and text_ is cleared so it never
    // holds text that was already written.
    printer_.writeJSON(text_);
    text_.clear();
  }

  Printer& printer_;
  std::ostream& out_;
  bool json_;
  std::string text_;
  util::json::Writer writer_;
};

util::Error dryRun(Targets& targets, const BulkAction& action, Printer& printer, IO& io) {
  const bool json = printer.json();
  std::string text;
  util::json::Writer w(text, 2);
  if (json) w.beginArray();
  std::size_t count = 0;
  util::Error refused;
  // Uses the waiting next(), since no requests are in flight that could need attention.
  while (auto id = targets.next()) {
    // An unfit id from the input ends the check there: the run would not send it.
    if ((refused = targets.check(*id))) break;
    ++count;
    if (json) {
      w.beginObject();
      w.key("id");
      w.string(*id);
      w.key("change");
      w.string(action.change);
      w.endObject();
      printer.writeJSON(text);
      text.clear();
    } else {
      io.out << util::forTerminal(*id) << "  " << util::forTerminal(action.change) << "\n";
    }
  }
  if (json) {
    w.endArray();
    text += '\n';
    printer.writeJSON(text);
  }
  if (refused) return refused;
  if (auto err = printer.end()) return err;
  // The count goes to the error stream, so standard output holds only the targets.
  io.err << count << (count == 1 ? " target" : " targets") << " (dry run: nothing was changed)\n";
  return {};
}

}  // namespace

util::Error runBulk(api::Client& client, Targets& targets, const BulkAction& action,
                    const BulkFlags& flags, Printer& out, const Factory& f, IO& io) {
  if (flags.dryRun) return dryRun(targets, action, out, io);
  // With no interrupt catcher the token is default-constructed and never reports a stop.
  auto interrupts = f.catchInterrupts ? f.catchInterrupts() : nullptr;
  const std::stop_token stop = interrupts ? interrupts->token() : std::stop_token();

  Tally tally;
  // When the error stream is not a terminal, the StatusLine gets no stream, shown() is false, and
  // tick draws nothing.
  StatusLine progress(f.stderrIsTerminal ? &io.err : nullptr);
  const util::Clock& clock = *f.clock;
  const auto began = clock.now();
  OutcomePrinter printer(out);
  // The targets taken, in order; the front is answered next.
  std::deque<std::string> taken;
  // Counts ids handed to the run, including refused ones.
  std::size_t started = 0;

  api::CallRun run{.parallel = static_cast<std::size_t>(flags.parallel), .stop = stop};
  // Lets the run wake when input becomes readable, and keep going while moreToCome reports unread
  // input.
  run.inputFd = targets.inputFd();
  run.moreToCome = [&] { return !targets.ended(); };
  run.tick = [&] {
    if (!progress.shown()) return;
    std::optional<std::size_t> total;
    // Example: 30 started and 70 left gives a total of 100. While the input is unread, the total
    // stays unknown.
    if (auto left = targets.left()) total = started + *left;
    progress.draw(progressText(tally, total, clock.now() - began));
  };
  api::runCalls<std::string>(
      client, run,
      [&]() -> std::optional<api::Call<std::string>> {
        // nextReady never waits; when it returns nothing and input remains, the run is expected to
        // wait on inputFd.
        auto id = targets.nextReady();
        if (!id) {
          // The outcomes so far go out before the run waits for the input's writer.
          if (!targets.ended()) io.out << std::flush;
          return std::nullopt;
        }
        ++started;
        api::Call<std::string> call = action.call(*id);
        // An unfit id from the input fails in its place, unsent, named as an argument would be.
        if (auto err = targets.check(*id)) call.request.refusal = std::move(err);
        taken.push_back(std::move(*id));
        return call;
      },
      [&](const Outcome& outcome, const util::Result<api::Response>&) {
        // The front of taken is assumed to be the id this outcome answers.
        const std::string id = std::move(taken.front());
        taken.pop_front();
        // The progress line goes first: standard output may be the same terminal.
        progress.clear();
        if (outcome) {
          ++tally.done;
          printer.ok(id, *outcome);
        } else {
          ++tally.failed;
          printer.failed(id, outcome.error());
        }
        // On a terminal, each line is flushed so it appears before the progress line is redrawn.
        if (f.stderrIsTerminal) io.out << std::flush;
      });
  progress.clear();
  printer.end();
  io.out << std::flush;

  std::string summary =
      std::to_string(tally.done) + " done, " + std::to_string(tally.failed) + " failed";
  // An interrupt returns status 130 before out.end() is called.
  if (stop.stop_requested()) {
    const auto left = targets.left();
    summary = "interrupted: " + summary +
              (left ? ", " + std::to_string(*left) + " not started"
                    : "; the rest of the input was not read");
    io.err << summary << "\n";
    return cli::exitWith(130);
  }
  // Input that held no ids at all counts as success with status 0.
  if (started == 0 && targets.fromInput()) {
    io.err << "nothing to do: no ids were given\n";
    return {};
  }
  io.err << summary << "\n";
  if (auto err = out.end()) return err;
  // Status 1 when any target failed, even if others succeeded.
  return tally.failed > 0 ? cli::exitWith(1) : util::Error();
}

}  // namespace pvx::cmd
