#include "util/tabwriter.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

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

// Memory for a block of `capacity` bytes; see kHugePage.
char* allocateBlock(size_t capacity) {
  void* p = capacity >= TabWriter::kHugePage && capacity % TabWriter::kHugePage == 0
                ? std::aligned_alloc(TabWriter::kHugePage, capacity)
                : std::malloc(capacity);
  if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (capacity >= TabWriter::kHugePage) madvise(p, capacity, MADV_HUGEPAGE);  // advice only
#endif
  return static_cast<char*>(p);
}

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

TabWriter::TabWriter(std::ostream& out, size_t padding, size_t minWidth)
    : out_(out), padding_(padding), minWidth_(minWidth) {}

TabWriter::~TabWriter() = default;

void TabWriter::Free::operator()(char* p) const {
  std::free(p);
}

// Room for n more bytes at the end of the last block. A new block takes over the line being
// written, so that no line is split between blocks.
char* TabWriter::room(size_t n) {
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    if (last.capacity - last.size >= n) return last.data.get() + last.size;
  }
  Block next;
  next.capacity =
      blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity * 2, kLargestBlock);
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    next.size = last.size - lineStart_;
    next.capacity = std::max(next.capacity, next.size + n);
    next.data.reset(allocateBlock(next.capacity));
    std::memcpy(next.data.get(), last.data.get() + lineStart_, next.size);
    last.size = lineStart_;
    if (last.size == 0) blocks_.pop_back();
  } else {
    next.capacity = std::max(next.capacity, n);
    next.data.reset(allocateBlock(next.capacity));
  }
  cellStart_ -= lineStart_;
  lineStart_ = 0;
  blocks_.push_back(std::move(next));
  return blocks_.back().data.get() + blocks_.back().size;
}

void TabWriter::write(std::string_view text) {
  if (text.empty()) return;
  std::memcpy(room(text.size()), text.data(), text.size());
  Block& block = blocks_.back();
  const size_t from = block.size;
  block.size += text.size();
  const char* data = block.data.get();
  for (size_t i = from; i < block.size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c > '\n' && c < 0x80) continue;
    if (c == '\t') {
      endCell(i);
    } else if (c == '\n') {
      endLine(i);
    } else if (c >= 0x80) {
      cellASCII_ = false;
    }
  }
}

// The cell ending at the tab at offset `at` of the last block.
void TabWriter::endCell(size_t at) {
  const char* data = blocks_.back().data.get();
  const size_t size = at - cellStart_;
  const size_t width = cellASCII_ ? size : displayWidth({data + cellStart_, size});
  if (widest_.size() <= column_) widest_.resize(column_ + 1, 0);
  widest_[column_] = std::max(widest_[column_], width);
  lineASCII_ = lineASCII_ && cellASCII_;
  cellASCII_ = true;
  ++column_;
  cellStart_ = at + 1;
}

// The line ending at the line break at offset `at` of the last block.
void TabWriter::endLine(size_t at) {
  const size_t cells = column_ + 1;
  if (lines_ == 0) {
    cellsPerLine_ = cells;
  } else if (cells != cellsPerLine_) {
    uniform_ = false;
  }
  asciiLines_.push_back(lineASCII_);
  ++lines_;
  column_ = 0;
  cellASCII_ = lineASCII_ = true;
  lineStart_ = cellStart_ = at + 1;
}

void TabWriter::flush() {
  if (blocks_.empty()) return;
  const bool partLine = blocks_.back().size > lineStart_;  // a last line with no line break
  if (uniform_ && (!partLine || lines_ == 0 || column_ + 1 == cellsPerLine_)) {
    writeUniform();
  } else {
    writeGeneral();
  }
  clear();
}

void TabWriter::clear() {
  blocks_.clear();
  lineStart_ = cellStart_ = column_ = 0;
  cellASCII_ = lineASCII_ = true;
  lines_ = cellsPerLine_ = 0;
  uniform_ = true;
  asciiLines_.clear();
  widest_.clear();
}

// Every line has the same number of cells: each column but the last is one block through the
// table, as wide as its widest cell plus the padding, and the widths are already known.
void TabWriter::writeUniform() {
  const size_t cells = lines_ > 0 ? cellsPerLine_ : column_ + 1;
  std::vector<size_t> widths(cells - 1);
  for (size_t j = 0; j + 1 < cells; ++j) widths[j] = std::max(minWidth_, widest_[j] + padding_);

  std::string out;
  out.reserve(kOutputChunk * 2);
  size_t line = 0;
  for (const Block& block : blocks_) {
    const char* p = block.data.get();
    const char* end = p + block.size;
    while (p < end) {
      const bool ascii = line < lines_ ? asciiLines_[line] : lineASCII_;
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
  }
  out_ << out;
}

void TabWriter::writeGeneral() {
  std::string text;
  size_t size = 0;
  for (const Block& block : blocks_) size += block.size;
  text.reserve(size);
  for (const Block& block : blocks_) text.append(block.data.get(), block.size);
  if (!text.empty()) alignText(text, padding_, minWidth_, out_);
}

}  // namespace pvx::util
