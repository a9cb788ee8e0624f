// Column aligner for tab-separated text.
//
// A cell is text ending in a tab; the text after the last tab of a line is not part of any
// column and is not padded. A column is as wide as its widest cell plus the padding, counted in
// characters, over each block of consecutive lines that have a cell in that column. Nothing is
// written until flush().
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace pvx::util {

class TabWriter {
 public:
  // The table settings used everywhere: minimum width 0, padding 3, spaces.
  explicit TabWriter(std::ostream& out, size_t padding = 3, size_t minWidth = 0)
      : out_(out), padding_(padding), minWidth_(minWidth) {}
  ~TabWriter() = default;
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  void write(std::string_view text) { buffer_.append(text); }
  TabWriter& operator<<(std::string_view text) {
    buffer_.append(text);
    return *this;
  }
  // Aligns and writes everything buffered so far.
  void flush();
  // Drops everything buffered so far.
  void clear() { buffer_.clear(); }

 private:
  std::ostream& out_;
  size_t padding_;
  size_t minWidth_;
  std::string buffer_;
};

}  // namespace pvx::util
