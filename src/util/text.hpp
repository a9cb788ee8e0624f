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

// The text without the blanks (spaces, tabs, line breaks) around it.
std::string_view trimmed(std::string_view text);

// The text in double quotes with Go-style escapes: \" \\ \a \b \f \n \r \t \v; other control
// characters and invalid bytes as \xNN; non-printing characters as \uNNNN; printable Unicode kept.
std::string quote(std::string_view text);

// The text with the password of every address in it shown as "****", the user kept
// ("http://ops:****@host/x"), with or without a scheme ("ops:****@host:3128") and wherever the
// address stands in the text (a library's message quoting it); other text is unchanged.
std::string maskURLPassword(std::string_view text);

// What text from outside (a server, the registry, the agent link, a file) keeps as it is when it
// is shown on a terminal; every other control character is escaped.
enum class TerminalKeeps { Nothing, LineBreaks, LineBreaksAndTabs };

// Appends text so that it cannot drive a terminal: C0 controls and DEL as \n, \t, \r or \xNN,
// C1 controls and the bidirectional overrides (U+202A-U+202E, U+2066-U+2069) as \uNNNN, bytes
// that are not UTF-8 as U+FFFD; line breaks (and tabs) stay when keeps says so. Valid text of any
// script is appended as it is.
void appendForTerminal(std::string& out, std::string_view text,
                       TerminalKeeps keeps = TerminalKeeps::Nothing);
std::string forTerminal(std::string_view text, TerminalKeeps keeps = TerminalKeeps::Nothing);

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

// A-Z lowered, every other byte as it is: for names that protocols compare in ASCII only (host
// names, schemes), where Unicode folding would make "İnternal.example" the same as
// "internal.example".
std::string toLowerASCII(std::string_view text);

}  // namespace pvx::util
