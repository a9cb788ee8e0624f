#include "util/tabwriter.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include "util/text.hpp"

namespace pvx::util {

namespace {

struct Cell {
  std::string_view text;
  size_t width;  // characters
};

struct Layout {
  const std::vector<std::vector<Cell>>& lines;
  size_t padding;
  size_t minWidth;
  bool finalNewline;
  std::ostream& stream;
  std::vector<size_t> widths;
  std::string out;  // pending output, written in chunks so a large table is never held twice

  void writeLines(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const auto& line = lines[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out.append(line[j].text);
        if (j < widths.size() && j + 1 < line.size()) {
          out.append(widths[j] - std::min(widths[j], line[j].width), ' ');
        }
      }
      if (i + 1 < lines.size() || finalNewline) out += '\n';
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
      if (column + 1 >= lines[i].size()) continue;
      writeLines(start, i);
      start = i;
      size_t width = minWidth;
      for (; i < to && column + 1 < lines[i].size(); ++i) {
        width = std::max(width, lines[i][column].width + padding);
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

  std::vector<std::vector<Cell>> lines;
  size_t pos = 0;
  while (true) {
    size_t eol = text.find('\n', pos);
    std::string_view line = text.substr(pos, eol == std::string_view::npos ? eol : eol - pos);
    std::vector<Cell> cells;
    size_t c = 0;
    while (true) {
      size_t tab = line.find('\t', c);
      std::string_view cell = line.substr(c, tab == std::string_view::npos ? tab : tab - c);
      cells.push_back({cell, displayWidth(cell)});
      if (tab == std::string_view::npos) break;
      c = tab + 1;
    }
    lines.push_back(std::move(cells));
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }

  Layout layout{lines, padding_, minWidth_, endsWithNewline, out_, {}, {}};
  layout.out.reserve(Layout::kChunk * 2);
  layout.format(0, lines.size());
  out_ << layout.out;
  buffer_.clear();
}

}  // namespace pvx::util
