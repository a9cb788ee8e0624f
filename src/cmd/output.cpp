#include "cmd/output.hpp"

#include <cstdio>
#include <istream>
#include <ostream>
#include <string>

#include "util/text.hpp"

namespace pvx::cmd {

void printDetail(std::ostream& out, std::string_view label, std::string_view value,
                 size_t valueColumn) {
  std::string line(label);
  line += ':';
  if (line.size() + 1 < valueColumn)
    line.append(valueColumn - 1 - line.size(), ' ');
  else
    line += ' ';
  line.append(value);
  line += '\n';
  out << line;
}

std::string timeOrNA(const std::optional<util::Time>& t) {
  return t ? util::formatTime(*t) : "N/A";
}

namespace {

// printf of one double, whatever its size (%.1f of 1e300 is over 300 characters).
std::string formatDouble(const char* format, double value) {
  int n = std::snprintf(nullptr, 0, format, value);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, value);
  return out;
}

}  // namespace

std::string percent(double value) {
  return formatDouble("%.1f%%", value);
}

std::string megabytesPerSecond(double bytesPerSecond) {
  return formatDouble("%.2f MB/s", bytesPerSecond / 1024 / 1024);
}

util::Result<bool> confirm(std::istream& in, std::ostream& out, std::string_view question) {
  out << question;
  out.flush();
  std::string line;
  if (!std::getline(in, line) || in.eof()) {
    return util::Wrap("failed to read confirmation", util::Error::New("EOF"));
  }
  std::string answer = util::toLower(line);
  const auto first = answer.find_first_not_of(" \t\r\n\v\f");
  const auto last = answer.find_last_not_of(" \t\r\n\v\f");
  answer = first == std::string::npos ? "" : answer.substr(first, last - first + 1);
  return answer == "y" || answer == "yes";
}

}  // namespace pvx::cmd
