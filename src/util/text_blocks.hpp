// Append-only text kept in blocks that never move once written, so that a large text (a table
// of 100,000 rows, the JSON of as many records) grows without being copied.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pvx::util {

class TextBlocks {
 public:
  // Blocks grow from the first size to the largest, doubling, but a block past kSmallBlocks is
  // at least kHugePage: such blocks are aligned to it and offered to the kernel for huge pages.
  // A large text is written once, and faulting it in 4 KiB at a time costs more than the
  // writing.
  static constexpr size_t kFirstBlock = size_t{4} << 10;
  static constexpr size_t kSmallBlocks = size_t{64} << 10;
  static constexpr size_t kLargestBlock = size_t{4} << 20;
  static constexpr size_t kHugePage = size_t{2} << 20;

  // Appends text and returns where it now starts. The last `keep` bytes written before stay
  // contiguous with it (they move to a new block with it if need be), so a caller can keep a
  // line or a record in one piece.
  const char* append(std::string_view text, size_t keep = 0);

  bool empty() const { return blocks_.empty(); }
  // The blocks' text in order; none is empty.
  template <class F>
  void forEachBlock(F&& f) const {
    for (const Block& b : blocks_) f(std::string_view(b.data.get(), b.size));
  }
  std::string joined() const;
  void writeTo(std::ostream& out) const;
  void clear() { blocks_.clear(); }

 private:
  struct Free {
    void operator()(char* p) const;
  };
  struct Block {
    std::unique_ptr<char, Free> data;
    size_t size = 0;
    size_t capacity = 0;
  };
  std::vector<Block> blocks_;
};

}  // namespace pvx::util
