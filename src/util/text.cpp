#include "util/text.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace pvx::util {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string truncateString(std::string_view text, size_t max) {
  if (text.size() <= max) return std::string(text);
  if (max < 3) return std::string(text.substr(0, max));
  std::string out(text.substr(0, max - 3));
  out += "...";
  return out;
}

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string wrapText(std::string_view text, size_t width) {
  std::string out;
  size_t lineLength = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isBlank(text[i])) ++i;
    if (start == i) break;
    std::string_view word = text.substr(start, i - start);
    if (lineLength == 0) {
      out += word;
      lineLength = word.size();
    } else if (lineLength + 1 + word.size() <= width) {
      out += ' ';
      out += word;
      lineLength += 1 + word.size();
    } else {
      out += '\n';
      out += word;
      lineLength = word.size();
    }
  }
  return out;
}

long decodeUtf8(std::string_view s, size_t i, size_t& len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  size_t need;
  unsigned long cp;
  unsigned long min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = need + 1;
  return static_cast<long>(cp);
}

void appendUtf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string toLower(std::string_view text) {
  // The C.UTF-8 locale carries the Unicode case tables and exists on every glibc system.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b);
      ++i;
      continue;
    }
    size_t len = 1;
    long cp = decodeUtf8(text, i, len);
    if (cp < 0 || !utf8) {
      out.append(text.substr(i, len));
    } else {
      appendUtf8(out, static_cast<unsigned long>(towlower_l(static_cast<wint_t>(cp), utf8)));
    }
    i += len;
  }
  return out;
}

std::string toLowerASCII(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

size_t displayWidth(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
    } else {
      size_t len = 1;
      decodeUtf8(text, i, len);
      i += len;
    }
    ++count;
  }
  return count;
}

namespace {

// Characters that print nothing visible: C1 controls, format and separator characters.
bool isNonPrinting(unsigned long cp) {
  return (cp >= 0x80 && cp <= 0x9F) || cp == 0xA0 || cp == 0xAD || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || cp == 0x205F ||
         (cp >= 0x2060 && cp <= 0x206F) || cp == 0x3000 || cp == 0xFEFF ||
         (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE000 && cp <= 0xF8FF) ||
         (cp & 0xFFFE) == 0xFFFE;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      size_t len = 1;
      long cp = decodeUtf8(text, i, len);
      if (cp < 0) {
        out += "\\x";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      } else if (isNonPrinting(static_cast<unsigned long>(cp))) {
        char buf[24];
        if (cp < 0x10000) {
          std::snprintf(buf, sizeof buf, "\\u%04lx", static_cast<unsigned long>(cp));
        } else {
          std::snprintf(buf, sizeof buf, "\\U%08lx", static_cast<unsigned long>(cp));
        }
        out += buf;
      } else {
        out.append(text.substr(i, len));
      }
      i += len;
      continue;
    }
    switch (b) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\x";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string maskURLPassword(std::string_view text) {
  // Word by word (a URL holds no blank): libcurl, OpenSSL and people quote addresses in their own
  // ways ("'u:pw@[::1'", "http_proxy=u:pw@host:3128"), so no scheme and no delimiter is required.
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t wordEnd = std::min(text.find_first_of(" \t\r\n\f\v", i), text.size());
    const std::string_view word = text.substr(i, wordEnd - i);
    // Where the authority that may hold the next '@' starts: after a "://", else where the last
    // authority ended (the word's start at first).
    size_t from = 0;
    size_t copied = 0;
    for (size_t at = word.find('@'); at != std::string_view::npos; at = word.find('@', at + 1)) {
      size_t start = from;
      if (const size_t scheme = word.rfind("://", at);
          scheme != std::string_view::npos && scheme + 3 > from) {
        start = scheme + 3;
      }
      // An '@' past a '/', '?' or '#' is in a path or query, not in user information.
      if (word.substr(start, at - start).find_first_of("/?#") != std::string_view::npos) continue;
      const size_t end = std::min(word.find_first_of("/?#", at), word.size());
      // The password runs from the first ':' to the last '@' of the authority.
      const size_t lastAt = word.substr(0, end).rfind('@');
      const size_t colon = word.substr(start, lastAt - start).find(':');
      if (colon != std::string_view::npos) {
        out.append(word.substr(copied, start + colon + 1 - copied));
        out += "****";
        copied = lastAt;
      }
      at = lastAt;
      from = end;
    }
    out.append(word.substr(copied));
    const size_t next = std::min(text.find_first_not_of(" \t\r\n\f\v", wordEnd), text.size());
    out.append(text.substr(wordEnd, next - wordEnd));
    i = next;
  }
  return out;
}

namespace {

bool needsEscape(long cp, TerminalKeeps keeps) {
  if (cp == '\n') return keeps == TerminalKeeps::Nothing;
  if (cp == '\t') return keeps != TerminalKeeps::LineBreaksAndTabs;
  return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

void appendEscape(std::string& out, long cp) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (cp) {
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (cp < 0x80) {
    out += "\\x";
    out += hex[(cp >> 4) & 0xF];
    out += hex[cp & 0xF];
    return;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
}

}  // namespace

namespace {

// The length of the leading run of printable ASCII, eight bytes at a time: a word is passed when
// no byte is below 0x20 (the subtraction sets a lane's high bit), 0x7F (the addition does) or
// above (its own high bit). A word flagged wrongly is only looked at byte by byte.
size_t printableASCIIPrefix(std::string_view text) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (((w - 0x20 * ones) | (w + ones) | w) & highs) break;
  }
  return i;
}

}  // namespace

void appendForTerminal(std::string& out, std::string_view text, TerminalKeeps keeps) {
  size_t plain = 0;  // start of the run of bytes appended as they are
  for (size_t i = printableASCIIPrefix(text); i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Printable ASCII, the bulk of every table, needs no decoding.
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    size_t len = 1;
    const long cp = decodeUtf8(text, i, len);
    if (cp >= 0 && !needsEscape(cp, keeps)) {
      i += len;
      continue;
    }
    out.append(text.substr(plain, i - plain));
    if (cp < 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      appendEscape(out, cp);
    }
    i += len;
    plain = i;
  }
  out.append(text.substr(plain));
}

std::string forTerminal(std::string_view text, TerminalKeeps keeps) {
  std::string out;
  out.reserve(text.size());
  appendForTerminal(out, text, keeps);
  return out;
}

}  // namespace pvx::util
