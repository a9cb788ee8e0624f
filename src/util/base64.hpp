// Standard Base64 (RFC 4648 alphabet with "+" and "/"); decoding is strict, "=" padding required.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace pvx::util {

// Standard Base64 with "=" padding.
std::string encodeBase64(std::string_view data);

// The decoded bytes, or "illegal base64 data at input byte N" for the first byte that breaks the
// form (a character outside the alphabet, missing or misplaced padding, a blank inside). Blanks
// around the text and line breaks (LF or CRLF) inside it, as PEM and `openssl base64` wrap
// Base64 at 64 columns, are skipped.
util::Result<std::string> decodeBase64(std::string_view text);

}  // namespace pvx::util
