#include "cmd/output.hpp"

#include <ostream>
#include <string>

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

}  // namespace pvx::cmd
