/*
 * Parses retention notations into day counts and formats day counts back. Input is trimmed of
 * Unicode white space and lower-cased, then checked for ASCII digits followed by d or y, then
 * converted with range checks. Formatting uses years only for exact multiples of 365.
 */
#include "util/retention.hpp"

#include <charconv>
#include <limits>

#include "util/text.hpp"

namespace pvx::util {

namespace {

bool isUnicodeSpace(long cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Trims whole UTF-8 characters at each end, so a multi-byte space such as U+3000 goes as well as
// ASCII ones.
std::string_view trimUnicodeSpace(std::string_view text) {
  // Leading characters.
  while (!text.empty()) {
    size_t len = 1;
    if (!isUnicodeSpace(decodeUtf8(text, 0, len))) break;
    text.remove_prefix(len);
  }
  // Trailing characters: step back over continuation bytes to the start of the last one.
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t len = 1;
    long cp = decodeUtf8(text, start, len);
    // If decoding from start stops short of the end, the last bytes are not one whole character,
    // so trimming stops there.
    if (start + len != text.size() || !isUnicodeSpace(cp)) break;
    text.remove_suffix(len);
  }
  return text;
}

}  // namespace

Result<std::int64_t> ParseRetentionPeriod(std::string_view text) {
  // Checked before trimming: " 0 " becomes "0", which has no unit and gets the format error, while
  // "0d" gets the positive-value error.
  if (text.empty() || text == "0") return std::int64_t{0};
  const std::string normalized = toLower(trimUnicodeSpace(text));

  // <digits><d|y>, ASCII digits only.
  const std::string_view s = normalized;
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == 0 || digits + 1 != s.size() || (s.back() != 'd' && s.back() != 'y')) {
    return Error::New("invalid retention format: '" + normalized +
                      "'. Expected format: <number><unit> where unit is 'd' (days) or 'y' "
                      "(years), e.g., '30d', '7y'");
  }
  const std::string_view value = s.substr(0, digits);
  std::int64_t n = 0;
  // A digit run too long for int64, such as "99999999999999999999d", fails here with
  // result_out_of_range.
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc()) {
    return Error::New("invalid retention value: '" + std::string(value) + "'");
  }
  if (n < 1) return Error::New("retention value must be positive: '" + std::string(value) + "'");
  if (s.back() == 'd') return n;
  // A year count whose day count would not fit is refused rather than wrapped.
  if (n > std::numeric_limits<std::int64_t>::max() / 365) {
    return Error::New("invalid retention value: '" + std::string(value) + "'");
  }
  return n * 365;
}

// 730 gives "2y", 400 gives "400d".
std::string formatRetentionPeriod(std::int64_t days) {
  if (days == 0) return "forever";
  if (days % 365 != 0) return std::to_string(days) + "d";
  return std::to_string(days / 365) + "y";
}

}  // namespace pvx::util
