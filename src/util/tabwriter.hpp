// Column aligner for tab-separated text.
//
// A cell is text ending in a tab; the text after the last tab of a line is not part of any
// column and is not padded. A column is as wide as its widest cell plus the padding, counted in
// characters, over each block of consecutive lines that have a cell in that column. Nothing is
// written until flush().
//
// Large tables (a list of 100,000 agents) are the case to be fast for. The text is kept in
// blocks that are never moved once written, and the cells are measured as they arrive; when
// every line has the same number of cells, as in any list, each column is one block through the
// whole table and flush() only writes. Other tables are laid out from the text at flush().
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "util/text_blocks.hpp"

namespace pvx::util {

class TabWriter {
 public:
  // The table settings used everywhere: minimum width 0, padding 3, spaces.
  explicit TabWriter(std::ostream& out, size_t padding = 3, size_t minWidth = 0)
      : out_(out), padding_(padding), minWidth_(minWidth) {}
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  void write(std::string_view text);
  TabWriter& operator<<(std::string_view text) {
    write(text);
    return *this;
  }
  // Aligns and writes everything buffered so far.
  void flush();
  // Drops everything buffered so far.
  void clear();

 private:
  void endCell(const char* line, const char* tab);
  void endLine();
  void writeUniform();

  std::ostream& out_;
  size_t padding_;
  size_t minWidth_;
  TextBlocks text_;  // a line is never split between blocks
  // The line being written: its size so far, and where its current cell starts in it.
  size_t lineSize_ = 0;
  size_t cellStart_ = 0;
  size_t column_ = 0;  // cells ended by a tab on this line so far
  bool cellASCII_ = true;
  bool lineASCII_ = true;
  // Complete lines: the cells of the first, whether all have as many, and for each whether it
  // is plain ASCII (a cell's width is then its size).
  size_t cellsPerLine_ = 0;
  bool uniform_ = true;
  std::vector<bool> asciiLines_;
  std::vector<size_t> widest_;  // the widest tab-ended cell of each column, in characters
};

}  // namespace pvx::util
