/*
 * Tests the util error chain: wrapping prefixes the text with ": " but keeps the identity of the
 * wrapped error, and typed details and errno codes are still found through the wrappers.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pvx::util {
namespace {

// A detail type for as<> to find by its type.
struct NotFound : ErrorDetail {
  std::string name;
};

TEST(Error, WrapKeepsTextAndIdentity) {
  const Error sentinel = Error::New("plugin not found");
  Error wrapped = wrap("failed to install", wrap("lookup", sentinel));
  EXPECT_EQ(wrapped.text(), "failed to install: lookup: plugin not found");
  EXPECT_TRUE(is(wrapped, sentinel));
  EXPECT_FALSE(is(wrapped, Error::New("plugin not found")));  // same text, other error
  // Wrapping an empty Error stays empty and tests false.
  EXPECT_FALSE(wrap("context", Error()));                     // nothing to wrap
}

TEST(Error, TypedDetailsAndErrnoAreFoundThroughTheChain) {
  auto detail = std::make_shared<NotFound>();
  detail->name = "csv";
  Error err = wrap("outer", Error::WithDetail("plugin csv not found", detail));
  ASSERT_NE(as<NotFound>(err), nullptr);
  EXPECT_EQ(as<NotFound>(err)->name, "csv");
  EXPECT_TRUE(isNotExist(wrap("failed to load", errnoError("open /x", ENOENT))));
  EXPECT_FALSE(isNotExist(wrap("failed to load", errnoError("open /x", EACCES))));
}

}  // namespace
}  // namespace pvx::util
