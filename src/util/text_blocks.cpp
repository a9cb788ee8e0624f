#include "util/text_blocks.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>

namespace pvx::util {

namespace {

char* allocateBlock(size_t capacity) {
  const bool huge = capacity % TextBlocks::kHugePage == 0;
  void* p = huge ? std::aligned_alloc(TextBlocks::kHugePage, capacity) : std::malloc(capacity);
  if (p == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (huge) madvise(p, capacity, MADV_HUGEPAGE);  // advice: without it, small pages serve
#endif
  return static_cast<char*>(p);
}

}  // namespace

void TextBlocks::Free::operator()(char* p) const {
  std::free(p);
}

const char* TextBlocks::append(std::string_view text, size_t keep) {
  if (!blocks_.empty()) {
    Block& last = blocks_.back();
    if (last.capacity - last.size >= text.size()) {
      char* at = last.data.get() + last.size;
      std::memcpy(at, text.data(), text.size());
      last.size += text.size();
      return at;
    }
  }
  if (text.empty()) return nullptr;  // and there are no blocks
  Block next;
  next.capacity =
      blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity * 2, kLargestBlock);
  if (next.capacity > kSmallBlocks) next.capacity = std::max(next.capacity, kHugePage);
  if (keep + text.size() > next.capacity) {
    // Room for as much again, so that a long kept text written in small pieces is moved only
    // a few times; whole huge pages, so that the block may be given some.
    next.capacity = 2 * (keep + text.size());
    if (next.capacity > kHugePage) {
      next.capacity += (kHugePage - next.capacity % kHugePage) % kHugePage;
    }
  }
  next.data.reset(allocateBlock(next.capacity));
  if (keep > 0) {
    Block& last = blocks_.back();
    std::memcpy(next.data.get(), last.data.get() + last.size - keep, keep);
    last.size -= keep;
    if (last.size == 0) blocks_.pop_back();
  }
  next.size = keep;
  char* at = next.data.get() + next.size;
  std::memcpy(at, text.data(), text.size());
  next.size += text.size();
  blocks_.push_back(std::move(next));
  return at;
}

std::string TextBlocks::joined() const {
  size_t size = 0;
  for (const Block& b : blocks_) size += b.size;
  std::string text;
  text.reserve(size);
  for (const Block& b : blocks_) text.append(b.data.get(), b.size);
  return text;
}

void TextBlocks::writeTo(std::ostream& out) const {
  for (const Block& b : blocks_) out.write(b.data.get(), static_cast<std::streamsize>(b.size));
}

}  // namespace pvx::util
