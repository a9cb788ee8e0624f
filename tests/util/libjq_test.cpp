// libjq loaded on first use.
#include "util/libjq.hpp"

#include <gtest/gtest.h>

namespace pvx::util {
namespace {

TEST(LibJq, LoadsOnceAndAMissingLibraryNamesThePackage) {
  auto lib = libJq();
  ASSERT_TRUE(lib) << lib.error().text();
  EXPECT_EQ(*lib, *libJq());
  EXPECT_NE((*lib)->init, nullptr);

  auto missing = openLibJq("libpvx-no-such-library.so.1");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with(
      "--jq needs libjq1: cannot load libpvx-no-such-library.so.1"))
      << missing.error().text();
  // A library that is there but is not libjq.
  auto other = openLibJq("libz.so.1");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "--jq needs libjq1: cannot load libz.so.1: it has no jq_init");
}

}  // namespace
}  // namespace pvx::util
