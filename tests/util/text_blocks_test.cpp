#include "util/text_blocks.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace pvx::util {
namespace {

// Records written in pieces, each piece keeping the record's earlier pieces with it: the text
// reads back whole and in order, and no record is split between blocks, including records
// larger than any block.
TEST(TextBlocks, KeptTextStaysInOnePiece) {
  TextBlocks blocks;
  std::string expected;
  std::vector<std::string> records;
  for (size_t i = 0; i < 400; ++i) {
    const size_t size = i == 200 ? TextBlocks::kLargestBlock + 10 : 1 + i * 37 % 300;
    std::string record(size, static_cast<char>('a' + i % 26));
    record.back() = '\n';
    size_t kept = 0;
    const char* end = nullptr;  // of the record so far
    for (size_t at = 0; at < record.size(); at += 64) {
      const std::string_view piece = std::string_view(record).substr(at, 64);
      const char* placed = blocks.append(piece, kept);
      ASSERT_EQ(std::string_view(placed, piece.size()), piece);
      kept += piece.size();
      end = placed + piece.size();
    }
    ASSERT_EQ(std::string_view(end - kept, kept), record);
    expected += record;
  }
  EXPECT_EQ(blocks.joined(), expected);
  size_t pieces = 0;
  blocks.forEachBlock([&](std::string_view block) {
    ++pieces;
    EXPECT_FALSE(block.empty());
    EXPECT_EQ(block.back(), '\n');  // every block ends where a record does
  });
  EXPECT_GT(pieces, 3u);
  std::ostringstream out;
  blocks.writeTo(out);
  EXPECT_EQ(out.str(), expected);
  blocks.clear();
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(blocks.joined(), "");
}

}  // namespace
}  // namespace pvx::util
