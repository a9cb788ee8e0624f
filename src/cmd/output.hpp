// What every command prints with: the list/table printer, the JSON printer, detail blocks,
// the confirmation prompt, and the checks of required arguments and output formats.
#pragma once

#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/factory.hpp"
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

// The value of an output-format flag must be one of choices:
// `unknown output format "yaml" (use table or json)`.
util::Error checkOutputFormat(std::string_view value,
                              std::initializer_list<std::string_view> choices);

// ---- JSON

// A value as two-space JSON (the record encoders' field names and presence) and a line break.
template <class R>
void printJSON(std::ostream& out, const R& value) {
  out << models::toJSON(value, 2) << "\n";
}

// ---- tables

// One row of a table: cells(a, b, c) writes the cells and ends the line. The line is put
// together first and handed to the table whole, in a buffer kept from row to row. Cells hold text
// from outside: their control characters are escaped (util::appendForTerminal), so a value can
// neither break a line of the table nor drive the terminal.
class TableRow {
 public:
  explicit TableRow(util::TabWriter& table) : table_(table) {}

  template <class... Cells>
  void cells(const Cells&... values) {
    line_.clear();
    size_t i = 0;
    ((util::appendForTerminal(line_, std::string_view(values)),
      line_ += ++i < sizeof...(values) ? '\t' : '\n'),
     ...);
    table_.write(line_);
  }

 private:
  util::TabWriter& table_;
  std::string line_;
};

template <class R>
struct TableLayout {
  std::vector<std::string_view> headers;
  // Writes the cells of one record, one per header.
  void (*row)(TableRow&, const R&);
  size_t padding = 3;
  // The JSON form of the records; the record encoders when null.
  std::string (*encode)(const std::vector<R>&) = nullptr;
};

// Prints records: in JSON mode as one array ("[]" when there are none); otherwise emptyText and a
// line break when there are none, else the aligned table. True when a table was printed, so the
// caller can add its footer.
template <class R>
bool printList(std::ostream& out, bool json, const std::vector<R>& records,
               std::string_view emptyText, const TableLayout<R>& layout);

// Takes the records of a list answer as they are decoded and keeps only what it will print (the
// cells of the table, or each record's JSON as it was sent, re-indented); print() then gives
// printList's output.
// Nothing reaches the stream before print(), so a list whose answer fails late prints nothing.
template <class R>
class ListPrinter final : public models::RecordSink<R> {
 public:
  ListPrinter(std::ostream& out, bool json, TableLayout<R> layout);
  ListPrinter(const ListPrinter&) = delete;
  ListPrinter& operator=(const ListPrinter&) = delete;

  void restart() override;
  void add(R&& record, std::string_view sent) override;
  size_t count() const { return count_; }
  // True when a table was printed, so the caller can add its footer.
  bool print(std::string_view emptyText);

 private:
  std::ostream& out_;
  bool json_;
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
bool printList(std::ostream& out, bool json, const std::vector<R>& records,
               std::string_view emptyText, const TableLayout<R>& layout) {
  if (json) {
    if (layout.encode) {
      out << layout.encode(records) << "\n";
    } else if constexpr (models::Record<R>) {
      printJSON(out, records);
    }
    return false;
  }
  if (records.empty()) {
    out << emptyText << "\n";
    return false;
  }
  util::TabWriter table(out, layout.padding);
  for (size_t i = 0; i < layout.headers.size(); ++i) {
    table << layout.headers[i] << (i + 1 < layout.headers.size() ? "\t" : "\n");
  }
  TableRow row(table);
  for (const auto& record : records) layout.row(row, record);
  table.flush();
  return true;
}

template <class R>
ListPrinter<R>::ListPrinter(std::ostream& out, bool json, TableLayout<R> layout)
    : out_(out), json_(json), layout_(std::move(layout)), table_(out, layout_.padding) {
  restart();
}

template <class R>
void ListPrinter<R>::restart() {
  count_ = 0;
  if (json_) {
    jsonBlocks_.clear();
    jsonText_.clear();
    jsonWriter_.emplace(jsonText_, 2);
    jsonWriter_->beginArray();
    return;
  }
  table_.clear();
  for (size_t i = 0; i < layout_.headers.size(); ++i) {
    table_ << layout_.headers[i] << (i + 1 < layout_.headers.size() ? "\t" : "\n");
  }
}

template <class R>
void ListPrinter<R>::add(R&& record, std::string_view sent) {
  ++count_;
  if (json_) {
    jsonWriter_->rawValid(sent);
    jsonBlocks_.append(jsonText_);
    jsonText_.clear();
    return;
  }
  layout_.row(row_, record);
}

template <class R>
bool ListPrinter<R>::print(std::string_view emptyText) {
  if (json_) {
    jsonWriter_->endArray();
    jsonBlocks_.writeTo(out_);
    out_ << jsonText_ << "\n";
    return false;
  }
  if (count_ == 0) {
    out_ << emptyText << "\n";
    return false;
  }
  table_.flush();
  return true;
}

}  // namespace pvx::cmd
