// A plain-text PDF document: lines of monospaced text on landscape A4 pages, enough for a
// printable report without a PDF library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pvx::sandbox::pdf {

// Lines per page of textDocument.
inline constexpr size_t kLinesPerPage = 58;

// A PDF 1.4 file showing the lines in 7-point Courier, kLinesPerPage to a page (at least one
// page). Characters outside printable ASCII are shown as '?'; lines are not wrapped.
std::string textDocument(std::string_view title, const std::vector<std::string>& lines);

}  // namespace pvx::sandbox::pdf
