/*
 * Output helpers shared by the commands: id checks, output-flag registration, and Printer. Printer
 * either writes JSON as it is or, with --jq, feeds it to a JqProgram::Run. Also here are aligned
 * detail lines, number and size formatting, a yes/no prompt and a secret prompt on the error
 * stream, and a StatusLine that redraws one line in place. A Printer made with --jq must be ended
 * with end() so the jq run sees the end of its input.
 */
#include "cmd/output.hpp"

#include <cstdio>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>

#include "util/duration.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

util::Error requireArg(std::string_view value, std::string_view what) {
  if (!value.empty()) return {};
  return util::Error::New(std::string(what) + " must not be empty");
}

// Emptiness is checked before api::isDotSegment, and the error for a dot segment comes from
// api::dotSegmentError.
util::Error requireID(std::string_view value, std::string_view what) {
  if (auto err = requireArg(value, what)) return err;
  if (api::isDotSegment(value)) return api::dotSegmentError(what, value);
  return {};
}

namespace {

// The value of an output-format flag must be one of choices:
// `unknown output format "yaml" (use table or json)`.
util::Error checkOutputFormat(std::string_view value,
                              std::initializer_list<std::string_view> choices) {
  // The list of choices is built while searching, so a match returns early. For {"table", "json"},
  // "table" is added, then i=1 with 1+1 equal to the size adds " or ", giving "table or json".
  std::string names;
  size_t i = 0;
  for (std::string_view choice : choices) {
    if (value == choice) return {};
    if (i > 0) names += i + 1 == choices.size() ? " or " : ", ";
    names += choice;
    ++i;
  }
  return util::Error::New("unknown output format " + util::quote(value) + " (use " + names + ")");
}

}  // namespace

void addOutputFlags(cli::FlagSet& flags, OutputOptions& opts, JSONSpelling spelling,
                    std::string jsonUsage, char jsonShort) {
  // Recorded so Printer::make knows whether opts.json or opts.format holds the choice.
  opts.spelling = spelling;
  switch (spelling) {
    case JSONSpelling::Flag:
      flags.BoolVar(&opts.json, "json", jsonShort, false, std::move(jsonUsage));
      break;
    case JSONSpelling::Format:
      flags.StringVar(&opts.format, "format", 0, "table", "Output format (table, json)");
      break;
    case JSONSpelling::Output:
      flags.StringVar(&opts.format, "output", 'o', "pretty", "Output format (pretty, json)");
      break;
  }
  // --jq has no default, so make can tell it was not given at all.
  flags.StringVar(&opts.jq, "jq", 0, "Filter the JSON output with a jq expression");
}

Printer::Printer(std::ostream& out, bool json) : out_(out), json_(json) {}
Printer::Printer(Printer&&) noexcept = default;
Printer::~Printer() = default;

util::Result<Printer> Printer::make(const OutputOptions& opts, const Factory& f,
                                    std::ostream& out) {
  // With the Flag spelling only --json decides. The other two spellings check opts.format against
  // their own choices.
  bool json = opts.json;
  if (opts.spelling == JSONSpelling::Format) {
    if (auto err = checkOutputFormat(opts.format, {"table", "json"})) return err;
    json = opts.format == "json";
  } else if (opts.spelling == JSONSpelling::Output) {
    if (auto err = checkOutputFormat(opts.format, {"pretty", "json"})) return err;
    json = opts.format == "json";
  }
  if (!opts.jq) return Printer(out, json);
  // An expression made only of whitespace is refused before compiling.
  if (opts.jq->find_first_not_of(" \t\r\n") == std::string::npos) {
    return util::Error::New("--jq needs an expression (\".\" prints the JSON as it is)");
  }
  auto program = JqProgram::compile(*opts.jq);
  if (!program) return program.error();
  // --jq always prints JSON, whatever the format flags said.
  Printer printer(out, true);
  // run_ points into program_'s State. Both live on the heap, so moving the Printer keeps that
  // pointer valid.
  printer.program_ = std::make_unique<JqProgram>(std::move(*program));
  printer.run_ = std::make_unique<JqProgram::Run>(
      *printer.program_, out,
      f.stdoutIsTerminal ? JqProgram::Output::Terminal : JqProgram::Output::Other);
  return printer;
}

util::Error Printer::writeJSON(std::string_view text) {
  if (run_) return run_->feed(text);
  out_ << text;
  return {};
}

util::Error Printer::end() {
  if (run_) return run_->finish();
  return {};
}

void printDetail(std::ostream& out, std::string_view label, std::string_view value,
                 size_t valueColumn) {
  std::string line(label);
  line += ':';
  // A label too long for the column gets one space instead. With column 15, the 14-character
  // "Abcdefghijklm:" gives 15, not below 15, so one space is added.
  if (line.size() + 1 < valueColumn)
    line.append(valueColumn - 1 - line.size(), ' ');
  else
    line += ' ';
  // Only the value is escaped for the terminal. The label is written as given.
  util::appendForTerminal(line, value);
  line += '\n';
  out << line;
}

util::TimeText timeOrNA(const std::optional<util::Time>& t) {
  return t ? util::timeText(*t) : util::TimeText("N/A");
}

namespace {

// printf of one double, whatever its size (%.1f of 1e300 is over 300 characters).
std::string formatDouble(const char* format, double value) {
  // The first call only measures the length. A negative result gives an empty string. size()+1
  // lets snprintf write its terminator into the string's own final slot.
  int n = std::snprintf(nullptr, 0, format, value);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, value);
  return out;
}

}  // namespace

std::string percent(double value) {
  return formatDouble("%.1f%%", value);
}

std::string megabytesPerSecond(double bytesPerSecond) {
  // Divides by 1024 twice, so 1048576 bytes per second prints as "1.00 MB/s".
  return formatDouble("%.2f MB/s", bytesPerSecond / 1024 / 1024);
}

std::string mebibytes(double bytes) {
  return formatDouble("%.1f MiB", bytes / 1024 / 1024);
}

std::string byteSize(double bytes) {
  // Below 1024, whole bytes are printed, for example "512 B". 1536 becomes 1.5 and prints "1.5
  // KiB".
  if (bytes < 1024) return formatDouble("%.0f B", bytes);
  static constexpr const char* kUnits[] = {"%.1f KiB", "%.1f MiB", "%.1f GiB", "%.1f TiB"};
  double value = bytes / 1024;
  size_t unit = 0;
  // Division stops at TiB, so 5 × 1024⁵ bytes prints "5120.0 TiB".
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return formatDouble(kUnits[unit], value);
}

util::Result<bool> confirm(IO& io, std::string_view question, std::string_view skipFlag) {
  io.err << question;
  io.err.flush();
  std::string line;
  // It only fails when nothing at all was read. A last line without a newline is still taken as
  // the answer.
  if (!std::getline(io.in, line) && line.empty()) {
    io.err << "\n";  // the failure then starts on a line of its own
    return util::Error::New("no confirmation received (standard input is closed); use " +
                            std::string(skipFlag) + " to skip the question");
  }
  constexpr const char* blanks = " \t\r\n\v\f";
  const auto first = line.find_first_not_of(blanks);
  // Surrounding blanks are trimmed and the case is lowered, so " YES\r" counts. Any other answer,
  // including an empty one, is a no.
  const std::string answer =
      first == std::string::npos
          ? ""
          : util::toLower(line.substr(first, line.find_last_not_of(blanks) - first + 1));
  return answer == "y" || answer == "yes";
}

util::Result<std::string> readSecret(IO& io, const Factory& f, std::string_view prompt,
                                     std::string_view what) {
  std::string line;
  if (f.stdinIsTerminal) {
    io.err << prompt;
    io.err.flush();
    // Echo is off only while the line is read and is turned back on before anything else is
    // written.
    f.setInputEcho(false);
    std::getline(io.in, line);
    f.setInputEcho(true);
    io.err << "\n";  // the typed line break was not echoed
  } else {
    std::getline(io.in, line);
  }
  // Removes the carriage return of a CRLF line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    return util::Error::New("no " + std::string(what) + " received on standard input");
  }
  return line;
}

void StatusLine::draw(std::string_view text) {
  // Without an error stream nothing is drawn and drawn_ stays false, so clear does nothing.
  if (!err_) return;
  *err_ << "\r\033[K" << text << std::flush;
  drawn_ = true;
}

namespace {}  // namespace

std::string rateText(std::size_t done, std::optional<std::size_t> total, double seconds) {
  // No rate is shown before half a second has passed.
  if (seconds < 0.5) return "";
  const double rate = static_cast<double>(done) / seconds;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "  %.0f/s", rate);
  std::string text = buffer;
  // Time left is shown only when a total is known, the rate is above zero and work remains. For
  // example, 50 done of 150 in 10 s gives "  5/s" and 100 / 5 = 20 seconds passed to
  // roughDurationText.
  if (total && rate > 0 && *total > done) {
    text +=
        "  about " + util::roughDurationText(static_cast<double>(*total - done) / rate) + " left";
  }
  return text;
}

void StatusLine::clear() {
  // Erases the line only when something was drawn, so calling it twice or without drawing writes
  // nothing.
  if (drawn_) *err_ << "\r\033[K" << std::flush;
  drawn_ = false;
}

}  // namespace pvx::cmd
