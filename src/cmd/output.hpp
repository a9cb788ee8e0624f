// What every command prints with: the output flags and the printer made from them (JSON, --jq,
// lists and tables), detail blocks, the confirmation prompt, and the checks of required
// arguments.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command.hpp"
#include "cmd/factory.hpp"
#include "cmd/jq.hpp"
#include "models/codec.hpp"
#include "models/list_stream.hpp"
#include "util/error.hpp"
#include "util/json.hpp"
#include "util/tabwriter.hpp"
#include "util/text.hpp"
#include "util/text_blocks.hpp"
#include "util/time.hpp"

namespace pvx::cmd {

// ---- checks made before any request

// An empty required argument (an unset shell variable, say) is refused:
// "<what> must not be empty" ("agent id must not be empty").
util::Error requireArg(std::string_view value, std::string_view what);

// An id (or key) that goes into a request path: not empty, as above, and not "." or "..", which
// a path reads as steps ("invalid job id \"..\": a URL path reads ...").
util::Error requireID(std::string_view value, std::string_view what);

// ---- output flags and the printer

// How a command spells its JSON form; each keeps the spelling it has always had.
enum class JSONSpelling {
  Flag,    // --json
  Format,  // --format table|json
  Output,  // -o/--output pretty|json
};

// The output flags' values (bound by addOutputFlags).
struct OutputOptions {
  JSONSpelling spelling = JSONSpelling::Flag;
  bool json = false;              // --json
  std::string format;             // --format or --output
  std::optional<std::string> jq;  // --jq, which implies the JSON form
};

// Binds the JSON switch in its spelling and --jq to opts. flags is a command's local flags, or a
// group's persistent flags when every command of the group prints alike. jsonShort is the --json
// flag's one-letter form (0: none).
void addOutputFlags(cli::FlagSet& flags, OutputOptions& opts,
                    JSONSpelling spelling = JSONSpelling::Flag,
                    std::string jsonUsage = "Output in JSON format", char jsonShort = 0);
inline void addOutputFlags(cli::Command& cmd, OutputOptions& opts,
                           JSONSpelling spelling = JSONSpelling::Flag,
                           std::string jsonUsage = "Output in JSON format") {
  addOutputFlags(cmd.localFlags(), opts, spelling, std::move(jsonUsage));
}

// Writes a command's output as its options ask: text to out(), or JSON text handed in as it is
// written, which --jq filters as it arrives (nothing is held whole for it). Made first in a run,
// so that an unknown format or a --jq expression that does not compile sends nothing.
class Printer {
 public:
  // "unknown output format \"yaml\" (use table or json)"; "invalid --jq expression ...".
  static util::Result<Printer> make(const OutputOptions& opts, const Factory& f, std::ostream& out);
  Printer(Printer&&) noexcept;
  ~Printer();

  // The JSON form was asked for (--json, a format of json, or --jq).
  bool json() const { return json_; }
  // Where text output goes.
  std::ostream& out() const { return out_; }

  // A piece of the JSON output (a whole value, or a part of one). The first error of --jq is
  // returned from here on; a command returns it (or end()'s) as its own.
  util::Error writeJSON(std::string_view text);
  // A value as two-space JSON (the record encoders' field names and presence) and a line break.
  template <class R>
  util::Error record(const R& value) {
    return writeJSON(models::toJSON(value, 2) + "\n");
  }
  // The output has ended: a value --jq was still reading fails. Returns --jq's first error.
  util::Error end();
  // The whole output, one value: record(value), then end().
  template <class R>
  util::Error print(const R& value) {
    record(value);
    return end();
  }

 private:
  Printer(std::ostream& out, bool json);
  std::ostream& out_;
  bool json_;
  std::unique_ptr<JqProgram> program_;
  std::unique_ptr<JqProgram::Run> run_;
};

// ---- tables

// One row of a table, built cell by cell and handed to the table whole by end(), in a buffer
// kept from row to row. Cells hold text from outside: their control characters are escaped
// (util::appendForTerminal), so a value can neither break a line of the table nor drive the
// terminal.
class TableRow {
 public:
  explicit TableRow(util::TabWriter& table) : table_(&table) {}
  // A row kept as text (line()) rather than handed to a table.
  TableRow() = default;

  template <class... Cells>
  void cells(const Cells&... values) {
    (cell(std::string_view(values)), ...);
  }
  // Cells kept as text: already escaped, joined by tabs.
  void escapedCells(std::string_view text) {
    next();
    line_ += text;
  }
  void end() {
    line_ += '\n';
    table_->write(line_);
    line_.clear();
    first_ = true;
  }
  // The cells so far, escaped and joined by tabs.
  std::string_view line() const { return line_; }

 private:
  void cell(std::string_view value) {
    next();
    util::appendForTerminal(line_, value);
  }
  void next() {
    if (!first_) line_ += '\t';
    first_ = false;
  }
  util::TabWriter* table_ = nullptr;
  std::string line_;
  bool first_ = true;
};

// A column a command adds to a layout when asked (LABELS under --show-labels).
template <class R>
struct TableColumn {
  std::string_view header;
  void (*cell)(TableRow&, const R&);
};

template <class R>
struct TableLayout {
  std::vector<std::string_view> headers;
  // Writes the cells of one record, one per header.
  void (*row)(TableRow&, const R&);
  size_t padding = 3;
  // The JSON form of the records; the record encoders when null.
  std::string (*encode)(const std::vector<R>&) = nullptr;
  // Columns after the headers' own.
  std::vector<TableColumn<R>> extra = {};
};

// Prints records: in JSON mode as one array ("[]" when there are none); otherwise emptyText and a
// line break when there are none, else the aligned table. True when a table was printed, so the
// caller can add its footer; the printer keeps --jq's error (Printer::end).
template <class R>
bool printList(Printer& printer, const std::vector<R>& records, std::string_view emptyText,
               const TableLayout<R>& layout);

// Takes the records of a list answer as they are decoded and keeps only what it will print (the
// cells of the table, or each record's JSON as it was sent, re-indented); print() then gives
// printList's output.
// Nothing reaches the stream before print(), so a list whose answer fails late prints nothing.
template <class R>
class ListPrinter final : public models::RecordSink<R> {
 public:
  ListPrinter(Printer& printer, TableLayout<R> layout);
  ListPrinter(const ListPrinter&) = delete;
  ListPrinter& operator=(const ListPrinter&) = delete;

  void restart() override;
  void add(R&& record, std::string_view sent) override;
  size_t count() const { return count_; }
  // True when a table was printed, so the caller can add its footer.
  bool print(std::string_view emptyText);

 private:
  Printer& printer_;
  TableLayout<R> layout_;
  size_t count_ = 0;
  util::TabWriter table_;
  TableRow row_{table_};
  // In JSON mode each record is written into jsonText_, then moved to jsonBlocks_, which holds the
  // text of a large list without copying it as it grows.
  util::TextBlocks jsonBlocks_;
  std::string jsonText_;
  std::optional<util::json::Writer> jsonWriter_;
};

// Writes a layout's header line (its extra columns' included).
template <class R>
void writeHeaders(util::TabWriter& table, const TableLayout<R>& layout) {
  std::string line;
  for (std::string_view header : layout.headers) (line += header) += '\t';
  for (const TableColumn<R>& column : layout.extra) (line += column.header) += '\t';
  if (!line.empty()) line.back() = '\n';
  table.write(line);
}

// One record's row of a layout.
template <class R>
void writeRow(TableRow& row, const TableLayout<R>& layout, const R& record) {
  layout.row(row, record);
  for (const TableColumn<R>& column : layout.extra) column.cell(row, record);
  row.end();
}

// ---- detail blocks and cells

// One line of a detail block: "Label:" padded with spaces so that the value starts at the
// block's value column (labels of one block share it), then the value (escaped as a table cell
// is) and a line break.
void printDetail(std::ostream& out, std::string_view label, std::string_view value,
                 size_t valueColumn);

// "2026-03-05 14:07:09" in the time's own offset, or "N/A" when there is no time.
util::TimeText timeOrNA(const std::optional<util::Time>& t);

// "42.5%": one decimal and a percent sign.
std::string percent(double value);

// "1.50 MB/s": bytes per second in units of 1,048,576 bytes, two decimals.
std::string megabytesPerSecond(double bytesPerSecond);

// "12.3 MiB": bytes in units of 1,048,576, one decimal.
std::string mebibytes(double bytes);

// A size in the largest fitting binary unit: "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string byteSize(double bytes);

inline const char* boolText(bool value) {
  return value ? "true" : "false";
}

// ---- a line redrawn in place

// One status line on a terminal's error stream, redrawn in place and cleared before anything
// else is printed (and at the end), so that output lines stand alone. With no stream (not a
// terminal) it prints nothing.
class StatusLine {
 public:
  explicit StatusLine(std::ostream* err) : err_(err) {}
  ~StatusLine() { clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  bool shown() const { return err_ != nullptr; }
  // text must already be safe for a terminal.
  void draw(std::string_view text);
  void clear();

 private:
  std::ostream* err_;
  bool drawn_ = false;
};

// The end of a progress line: "  120/s" with the rate of done items over seconds, and, when total
// is known and not reached, "  about 3m10s left" at that rate; "" before half a second has passed.
std::string rateText(std::size_t done, std::optional<std::size_t> total, double seconds);

// ---- questions

// Asks question on the error stream (so redirected output does not hide it) and reads one
// answer line. True for y or yes in any case (blanks around ignored), false for any other answer.
// Input that ends before any answer fails: "no confirmation received (standard input is closed);
// use <skipFlag> to skip the question".
util::Result<bool> confirm(IO& io, std::string_view question, std::string_view skipFlag);

// Reads a secret as the first line of standard input ("\r" before the break dropped). When that
// is a terminal, prompt ("Password: ") is written on the error stream first and the typing is
// not echoed. No line, or an empty one, fails: "no <what> received on standard input", so that
// nothing is stored or erased by an empty pipe.
util::Result<std::string> readSecret(IO& io, const Factory& f, std::string_view prompt,
                                     std::string_view what);

// ---- inline implementations -----------------------------------------------------------------

template <class R>
bool printList(Printer& printer, const std::vector<R>& records, std::string_view emptyText,
               const TableLayout<R>& layout) {
  if (printer.json()) {
    if (layout.encode) {
      printer.writeJSON(layout.encode(records) + "\n");
    } else if constexpr (models::Record<R>) {
      printer.record(records);
    }
    return false;
  }
  if (records.empty()) {
    printer.out() << emptyText << "\n";
    return false;
  }
  util::TabWriter table(printer.out(), layout.padding);
  writeHeaders(table, layout);
  TableRow row(table);
  for (const auto& record : records) writeRow(row, layout, record);
  table.flush();
  return true;
}

template <class R>
ListPrinter<R>::ListPrinter(Printer& printer, TableLayout<R> layout)
    : printer_(printer), layout_(std::move(layout)), table_(printer.out(), layout_.padding) {
  restart();
}

template <class R>
void ListPrinter<R>::restart() {
  count_ = 0;
  if (printer_.json()) {
    jsonBlocks_.clear();
    jsonText_.clear();
    jsonWriter_.emplace(jsonText_, 2);
    jsonWriter_->beginArray();
    return;
  }
  table_.clear();
  writeHeaders(table_, layout_);
}

template <class R>
void ListPrinter<R>::add(R&& record, std::string_view sent) {
  ++count_;
  if (printer_.json()) {
    jsonWriter_->rawValid(sent);
    jsonBlocks_.append(jsonText_);
    jsonText_.clear();
    return;
  }
  writeRow(row_, layout_, record);
}

template <class R>
bool ListPrinter<R>::print(std::string_view emptyText) {
  if (printer_.json()) {
    jsonWriter_->endArray();
    jsonText_ += '\n';
    jsonBlocks_.forEachBlock([&](std::string_view block) { printer_.writeJSON(block); });
    printer_.writeJSON(jsonText_);
    return false;
  }
  if (count_ == 0) {
    printer_.out() << emptyText << "\n";
    return false;
  }
  table_.flush();
  return true;
}

}  // namespace pvx::cmd
