#include "util/tabwriter.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "util/text.hpp"

namespace pvx::util {

namespace {

// A cell of the buffered text, kept small: a large table holds millions of them.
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
  std::string out;  // pending output, written in chunks so a large table is never held twice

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
      if (out.size() >= kChunk) {
        stream << out;
        out.clear();
      }
    }
  }
  static constexpr size_t kChunk = 1 << 16;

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

}  // namespace

void TabWriter::flush() {
  if (buffer_.empty()) return;
  std::string_view text = buffer_;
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

  Layout layout{text, lines, padding_, minWidth_, endsWithNewline, out_, {}, {}};
  layout.out.reserve(Layout::kChunk * 2);
  layout.format(0, lines.count());
  out_ << layout.out;
  buffer_.clear();
}

}  // namespace pvx::util
