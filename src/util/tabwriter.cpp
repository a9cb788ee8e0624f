#include "util/tabwriter.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "util/bytes.hpp"
#include "util/text.hpp"

namespace pvx::util {

namespace {

// Output is handed to the stream in pieces of about this size, so a large table is never held
// twice.
constexpr size_t kOutputChunk = size_t{64} << 10;

// ---- any table: laid out from the whole text

// A cell of the text, kept small: a large table holds millions of them.
struct Cell {
  size_t start;
  std::uint32_t size;
  std::uint32_t width;  // characters
};

// The cells of every line in one array: line i holds cells [first[i], first[i + 1]).
struct Lines {
  std::vector<Cell> cells;
  std::vector<size_t> first;

  size_t count() const { return first.size() - 1; }
  size_t cellsOf(size_t line) const { return first[line + 1] - first[line]; }
  const Cell& cell(size_t line, size_t column) const { return cells[first[line] + column]; }
};

struct Layout {
  std::string_view text;
  const Lines& lines;
  size_t padding;
  size_t minWidth;
  bool finalNewline;
  std::ostream& stream;
  std::vector<size_t> widths;
  std::string out;

  void writeLines(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const size_t n = lines.cellsOf(i);
      for (size_t j = 0; j < n; ++j) {
        const Cell& c = lines.cell(i, j);
        out.append(text.substr(c.start, c.size));
        if (j < widths.size() && j + 1 < n) {
          out.append(widths[j] - std::min<size_t>(widths[j], c.width), ' ');
        }
      }
      if (i + 1 < lines.count() || finalNewline) out += '\n';
      if (out.size() >= kOutputChunk) {
        stream << out;
        out.clear();
      }
    }
  }

  // Lays out column `widths.size()` for the lines [from, to), then the columns to its right.
  void format(size_t from, size_t to) {
    const size_t column = widths.size();
    size_t start = from;
    for (size_t i = from; i < to; ++i) {
      if (column + 1 >= lines.cellsOf(i)) continue;
      writeLines(start, i);
      start = i;
      size_t width = minWidth;
      for (; i < to && column + 1 < lines.cellsOf(i); ++i) {
        width = std::max(width, lines.cell(i, column).width + padding);
      }
      widths.push_back(width);
      format(start, i);
      widths.pop_back();
      start = i;
      // Line i ended the block: it has no cell in this column, so the loop may skip it.
    }
    writeLines(start, to);
  }
};

void alignText(std::string_view text, size_t padding, size_t minWidth, std::ostream& stream) {
  const bool endsWithNewline = text.back() == '\n';
  if (endsWithNewline) text.remove_suffix(1);

  Lines lines;
  const auto newlines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  lines.first.reserve(newlines + 2);
  lines.cells.reserve(newlines + 1 +
                      static_cast<size_t>(std::count(text.begin(), text.end(), '\t')));
  size_t pos = 0;
  while (true) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    lines.first.push_back(lines.cells.size());
    size_t c = pos;
    while (true) {
      const size_t found = text.substr(c, eol - c).find('\t');
      const size_t tab = found == std::string_view::npos ? eol : c + found;
      const std::string_view cell = text.substr(c, tab - c);
      lines.cells.push_back({c, static_cast<std::uint32_t>(cell.size()),
                             static_cast<std::uint32_t>(displayWidth(cell))});
      if (tab == eol) break;
      c = tab + 1;
    }
    if (eol == text.size()) break;
    pos = eol + 1;
  }
  lines.first.push_back(lines.cells.size());

  Layout layout{text, lines, padding, minWidth, endsWithNewline, stream, {}, {}};
  layout.out.reserve(kOutputChunk * 2);
  layout.format(0, lines.count());
  stream << layout.out;
}

}  // namespace

void TabWriter::write(std::string_view text) {
  if (text.empty()) return;
  const char* from = text_.append(text, lineSize_);
  const char* line = from - lineSize_;
  const char* end = from + text.size();
  const auto special = [](bytes::Word w) { return bytes::below(w, '\n' + 1) | bytes::nonASCII(w); };
  for (const char* p = from; p < end; ++p) {
    p += bytes::find(p, 0, static_cast<size_t>(end - p), special);
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c == '\t') {
      endCell(line, p);
    } else if (c == '\n') {
      endLine();
      line = p + 1;
    } else if (c >= 0x80) {
      cellASCII_ = false;
    }
  }
  lineSize_ = static_cast<size_t>(end - line);
}

void TabWriter::endCell(const char* line, const char* tab) {
  const std::string_view cell(line + cellStart_, static_cast<size_t>(tab - line) - cellStart_);
  const size_t width = cellASCII_ ? cell.size() : displayWidth(cell);
  if (widest_.size() <= column_) widest_.resize(column_ + 1, 0);
  widest_[column_] = std::max(widest_[column_], width);
  lineASCII_ = lineASCII_ && cellASCII_;
  cellASCII_ = true;
  ++column_;
  cellStart_ = static_cast<size_t>(tab - line) + 1;
}

void TabWriter::endLine() {
  const size_t cells = column_ + 1;
  if (asciiLines_.empty()) {
    cellsPerLine_ = cells;
  } else if (cells != cellsPerLine_) {
    uniform_ = false;
  }
  asciiLines_.push_back(lineASCII_);
  column_ = cellStart_ = 0;
  cellASCII_ = lineASCII_ = true;
}

void TabWriter::flush() {
  if (text_.empty()) return;
  const bool partLine = lineSize_ > 0;  // a last line with no line break
  if (uniform_ && (!partLine || asciiLines_.empty() || column_ + 1 == cellsPerLine_)) {
    writeUniform();
  } else {
    alignText(text_.joined(), padding_, minWidth_, out_);
  }
  clear();
}

void TabWriter::clear() {
  text_.clear();
  lineSize_ = cellStart_ = column_ = 0;
  cellASCII_ = lineASCII_ = true;
  cellsPerLine_ = 0;
  uniform_ = true;
  asciiLines_.clear();
  widest_.clear();
}

// Every line has the same number of cells: each column but the last is one block through the
// table, as wide as its widest cell plus the padding, and the widths are already known.
void TabWriter::writeUniform() {
  const size_t cells = asciiLines_.empty() ? column_ + 1 : cellsPerLine_;
  std::vector<size_t> widths(cells - 1);
  for (size_t j = 0; j + 1 < cells; ++j) widths[j] = std::max(minWidth_, widest_[j] + padding_);

  std::string out;
  out.reserve(kOutputChunk * 2);
  size_t line = 0;
  text_.forEachBlock([&](std::string_view block) {
    const char* p = block.data();
    const char* end = p + block.size();
    while (p < end) {
      const bool ascii = line < asciiLines_.size() ? asciiLines_[line] : lineASCII_;
      for (size_t j = 0; j + 1 < cells; ++j) {
        const auto* tab = static_cast<const char*>(std::memchr(p, '\t', end - p));
        const std::string_view cell(p, tab - p);
        const size_t width = ascii ? cell.size() : displayWidth(cell);
        out.append(cell);
        out.append(widths[j] - std::min(widths[j], width), ' ');
        p = tab + 1;
      }
      const auto* eol = static_cast<const char*>(std::memchr(p, '\n', end - p));
      if (eol == nullptr) {
        out.append(p, end);
        p = end;
      } else {
        out.append(p, eol + 1);
        p = eol + 1;
      }
      ++line;
      if (out.size() >= kOutputChunk) {
        out_ << out;
        out.clear();
      }
    }
  });
  out_ << out;
}

}  // namespace pvx::util
