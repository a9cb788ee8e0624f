// libFuzzer target for the small parsers of text from outside: Base64 of signatures and keys
// (from the registry and from files), the Retry-After header (from any server), label selectors
// (typed, or from scripts), the labels an agent list entry carries (from any server), the
// contexts file (edited by hand) and a credential helper's answer (from any program). The first
// byte picks the parser.
//
// Rules: nothing crashes; Base64 that decodes encodes back to text that decodes to the same
// bytes; a Retry-After wait is never negative; a selector that parses has only keys of its
// grammar, and selects an agent carrying exactly what its equality requirements ask; a contexts
// file that decodes is written back to text that decodes to the same contexts.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/contexts.hpp"
#include "auth/credential_helper.hpp"
#include "http/retry.hpp"
#include "models/selector.hpp"
#include "util/base64.hpp"

namespace {

[[noreturn]] void broken(const char* rule, std::string_view text) {
  std::fprintf(stderr, "%s\n--- input:\n%.*s\n", rule, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] >= 0xf0) {
    if (data[0] & 1) {
      (void)pvx::auth::decodeHelperAnswer(text);
      return 0;
    }
    auto contexts = pvx::auth::decodeContexts(text);
    if (!contexts) return 0;
    const std::string written = pvx::auth::encodeContexts(*contexts);
    auto again = pvx::auth::decodeContexts(written);
    if (!again || !(*again == *contexts)) broken("contexts do not read back as written", written);
    return 0;
  }
  if (data[0] % 4 == 2) {
    auto selector = pvx::models::Selector::parse(text);
    if (!selector) return 0;
    pvx::models::LabelSet wanted;
    bool onlyEquals = true;
    for (const auto& r : selector->requirements()) {
      if (r.key.empty()) broken("a requirement without a key", text);
      if (r.op == pvx::models::Requirement::Op::Equals) {
        wanted.emplace_back(r.key, r.values.at(0));
      } else {
        onlyEquals = false;
      }
    }
    // Conflicting values for one key select nothing; else the wanted labels are selected.
    bool conflicting = false;
    for (const auto& [k, v] : wanted) {
      for (const auto& [k2, v2] : wanted) conflicting = conflicting || (k == k2 && v != v2);
    }
    if (onlyEquals && !conflicting && !selector->matches(wanted)) {
      broken("a selector of equalities does not select what it asks for", text);
    }
    return 0;
  }
  if (data[0] % 4 == 3) {
    if (auto labels = pvx::models::labelsInEntry(text)) {
      for (const auto& [k, v] : *labels) (void)pvx::models::labelsText({{k, v}});
    }
    return 0;
  }
  if (data[0] & 1) {
    auto bytes = pvx::util::decodeBase64(text);
    if (bytes) {
      auto again = pvx::util::decodeBase64(pvx::util::encodeBase64(*bytes));
      if (!again || *again != *bytes) broken("decoded Base64 does not survive encoding", text);
    }
  } else {
    const auto now = std::chrono::system_clock::from_time_t(1'800'000'000);
    if (auto wait = pvx::http::parseRetryAfter(text, now); wait && wait->count() < 0) {
      broken("a negative Retry-After wait", text);
    }
  }
  return 0;
}
