// Small text helpers shared by the commands.
#pragma once

#include <string>
#include <string_view>

namespace pvx::util {

// A text longer than max bytes becomes its first max-3 bytes followed by "..."; shorter texts
// are returned unchanged. Lengths count bytes.
std::string truncateString(std::string_view text, size_t max);

// Fills words (separated by ASCII white space) greedily into lines of at most width bytes (a longer
// word stands alone on its line); lines are joined with "\n" and no final line break is added.
std::string wrapText(std::string_view text, size_t width);

// The text in double quotes with Go-style escapes: \" \\ \a \b \f \n \r \t \v; other control
// characters and invalid bytes as \xNN; non-printing characters as \uNNNN; printable Unicode kept.
std::string quote(std::string_view text);

// The number of characters (UTF-8 code points) in text; a stray byte counts as one.
size_t displayWidth(std::string_view text);

// Decodes one UTF-8 sequence at text[i]; returns the code point and sets len, or returns -1 and
// sets len to 1 for an invalid byte.
long decodeUtf8(std::string_view text, size_t i, size_t& len);

// Appends the UTF-8 bytes of a code point.
void appendUtf8(std::string& out, unsigned long cp);

// Full Unicode lower-casing, character by character, whatever the process locale; invalid bytes
// stay as they are.
std::string toLower(std::string_view text);

}  // namespace pvx::util
