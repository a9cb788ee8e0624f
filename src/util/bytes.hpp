// Searching text eight bytes at a time, for the loops that read every byte of a large answer.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pvx::util::bytes {

using Word = std::uint64_t;
inline constexpr Word kOnes = 0x0101010101010101;
inline constexpr Word kHighs = 0x8080808080808080;

inline Word load(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Marks (the high bit) each byte of w below n, n at most 0x80. A byte above a marked one may be
// marked too, as the subtraction borrows across it; the lowest mark is always right.
constexpr Word below(Word w, unsigned n) {
  return (w - kOnes * n) & ~w & kHighs;
}
// Marks each byte equal to c, with the same caveat.
constexpr Word equal(Word w, unsigned char c) {
  return below(w ^ (kOnes * c), 1);
}
// Marks each byte at or above 0x80.
constexpr Word nonASCII(Word w) {
  return w & kHighs;
}
// The index of the first byte in memory order that a non-zero mask marks.
constexpr size_t firstMarked(Word mask) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(mask)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(mask)) / 8;
  }
}

// The first position from `from` on (or `size`) whose byte `marks` marks: marks takes a word
// and marks its bytes of interest, as the functions above do.
template <class Marks>
size_t find(const char* data, size_t from, size_t size, Marks&& marks) {
  size_t i = from;
  for (; i + sizeof(Word) <= size; i += sizeof(Word)) {
    if (const Word m = marks(load(data + i))) return i + firstMarked(m);
  }
  if (i < size) {
    char tail[sizeof(Word)] = {};
    std::memcpy(tail, data + i, size - i);
    const Word m = marks(load(tail));
    if (m != 0 && i + firstMarked(m) < size) return i + firstMarked(m);
  }
  return size;
}

}  // namespace pvx::util::bytes
