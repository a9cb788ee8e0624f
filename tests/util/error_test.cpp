#include "util/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace pvx::util {
namespace {

struct NotFound : ErrorDetail {
  std::string name;
};

TEST(Error, WrapKeepsTextAndIdentity) {
  const Error sentinel = Error::New("plugin not found");
  Error wrapped = Wrap("failed to install", Wrap("lookup", sentinel));
  EXPECT_EQ(wrapped.text(), "failed to install: lookup: plugin not found");
  EXPECT_TRUE(Is(wrapped, sentinel));
  EXPECT_FALSE(Is(wrapped, Error::New("plugin not found")));  // same text, other error
  EXPECT_FALSE(Wrap("context", Error()));                     // nothing to wrap
}

TEST(Error, TypedDetailsAndErrnoAreFoundThroughTheChain) {
  auto detail = std::make_shared<NotFound>();
  detail->name = "csv";
  Error err = Wrap("outer", Error::WithDetail("plugin csv not found", detail));
  ASSERT_NE(As<NotFound>(err), nullptr);
  EXPECT_EQ(As<NotFound>(err)->name, "csv");
  EXPECT_TRUE(IsNotExist(Wrap("failed to load", ErrnoError("open /x", ENOENT))));
  EXPECT_FALSE(IsNotExist(Wrap("failed to load", ErrnoError("open /x", EACCES))));
}

}  // namespace
}  // namespace pvx::util
