#include "util/base64.hpp"

#include <openssl/evp.h>

#include <vector>

namespace pvx::util {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

util::Error illegalAt(size_t offset) {
  return util::Error::New("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

std::string encodeBase64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()),
                                static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

util::Result<std::string> decodeBase64(std::string_view text) {
  // Blanks around the text, and line breaks (LF or CRLF) inside it as PEM bodies and
  // `openssl base64` wrap them, are not data; every other byte is. Errors name a byte of text.
  size_t begin = 0;
  size_t end = text.size();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  std::vector<size_t> at;  // where each data byte stands in text
  at.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (text[i] == '\n') continue;
    if (text[i] == '\r' && text[i + 1] == '\n') continue;  // text[end] exists: end < size
    at.push_back(i);
  }

  std::string out;
  out.reserve(at.size() / 4 * 3);
  for (size_t i = 0; i < at.size(); i += 4) {
    if (at.size() - i < 4) return illegalAt(at[i]);
    int v[4];
    size_t pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[at[i + j]];
      if (c == '=' && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      // No data after padding, and padding only in the last group.
      if (pad > 0 || (v[j] = sextet(c)) < 0) return illegalAt(at[i + j]);
    }
    if (pad > 0 && i + 4 != at.size()) return illegalAt(at[i + 4]);
    const unsigned bits = (static_cast<unsigned>(v[0]) << 18) |
                          (static_cast<unsigned>(v[1]) << 12) | (static_cast<unsigned>(v[2]) << 6) |
                          static_cast<unsigned>(v[3]);
    out += static_cast<char>(bits >> 16);
    if (pad < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(bits & 0xFF);
  }
  return out;
}

}  // namespace pvx::util
