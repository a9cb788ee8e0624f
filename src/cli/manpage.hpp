// Manual pages from the command tree: one roff page (man macros, section 1) per visible command,
// with the name, synopsis, description, flags, inherited flags and related pages, so every
// command added to the tree gets its page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"

namespace pvx::cli {

// What the title line of every page carries besides the page name.
struct ManPageHeader {
  std::string date;    // "2025-01-31"
  std::string source;  // "pvxctl 0.7.4"
  std::string manual;  // "pvxctl Manual"
};

// A section of a page beyond those made from the command: an introduction, then items (a term
// in bold and what it means), as ENVIRONMENT, FILES and EXIT STATUS have them.
struct ManSection {
  std::string title;
  std::string intro;
  std::vector<std::pair<std::string, std::string>> items;
};

// The page name of a command: its path joined with dashes ("pvxctl-agents-list").
std::string manPageName(const Command& cmd);

// cmd's page. Text is escaped for roff: backslashes, minus signs, leading dots and quotes, and
// characters beyond ASCII (as \[uXXXX]), so any text renders as written. Each character beyond
// ASCII gets a fallback for devices that lack its glyph ("ok" for a check mark on the ASCII
// terminal), so the page renders without a warning on every device.
// extra sections stand after the options, before SEE ALSO.
std::string manPage(const Command& cmd, const ManPageHeader& header,
                    const std::vector<ManSection>& extra = {});

// The commands that get a page: root and every command below it that is not hidden (nor below a
// hidden one), parents before children, in attach order.
std::vector<const Command*> documentedCommands(const Command& root);

// Text as a roff text line or macro argument (see manPage).
std::string roffEscape(std::string_view text);

}  // namespace pvx::cli
