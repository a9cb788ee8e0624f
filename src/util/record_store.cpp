/*
 * Builds the identifier that RecordStore::Add gives a record that has none.
 */
#include "util/record_store.hpp"

#include "util/text.hpp"

namespace pvx::util {

std::string generateID(std::string_view name, std::string_view word, const Time& now) {
  std::string dashed(name);
  for (char& c : dashed) {
    if (c == ' ') c = '-';
  }
  std::string id = toLower(dashed);
  const size_t first = id.find_first_not_of('-');
  // " My  Box " becomes "-my--box-", is cut to "my--box" here and collapsed to "my-box" below; a
  // name of only dashes leaves "".
  id = first == std::string::npos ? "" : id.substr(first, id.find_last_not_of('-') - first + 1);
  for (size_t at; (at = id.find("--")) != std::string::npos;) id.erase(at, 1);
  if (id.empty()) id = word;
  return id + "-" + compactTimestamp(now);
}

}  // namespace pvx::util
