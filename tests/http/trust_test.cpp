// Which CA locations are used, for every mix of SSL_CERT_FILE, SSL_CERT_DIR and what the system
// has: nothing here depends on the machine's own store.
#include "http/trust.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/command_runner.hpp"

namespace pvx::testing {
namespace {

// Each case gives the user's SSL_CERT_FILE and SSL_CERT_DIR values (empty for unset) and the
// system's own locations. Each case names either the paths expected back or the exact error.
TEST(TrustedCAs, EachVariableReplacesOnlyItsOwnHalfAndMustExist) {
  TempDir tmp;
  const std::string bundle = (tmp.path() / "bundle.pem").string();
  const std::string hashed = (tmp.path() / "hashed").string();
  const std::string empty = (tmp.path() / "empty").string();
  const std::string missing = (tmp.path() / "missing").string();
  // Only a header line: these cases turn on whether the path exists and what kind it is, not on
  // parsing certificates.
  std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n";
  std::filesystem::create_directories(hashed);
  std::filesystem::create_directories(empty);
  // One entry makes hashed count as holding certificates; empty holds none.
  std::ofstream(hashed + "/3513523f.0") << "";
  // notes holds only a README, which does not count as a certificate, so this directory is treated
  // like an empty one.
  std::filesystem::create_directories(tmp.path() / "notes");
  std::ofstream((tmp.path() / "notes" / "README").string()) << "";
  const std::string notes = (tmp.path() / "notes").string();

  const http::TrustPaths fullSystem{bundle, hashed};
  const http::TrustPaths noBundle{missing, empty};  // a slim image before ca-certificates
  // The message names both missing system halves: the absent bundle and the directory without
  // certificates.
  const std::string none =
      "no trusted CA certificates found (" + missing + " does not exist and " + empty +
      " holds no certificates); set SSL_CERT_FILE to a bundle of trusted certificates, or "
      "SSL_CERT_DIR to a hashed directory of them, or install the ca-certificates package";
  struct Case {
    const char* what;
    std::string caFile, caDir;
    http::TrustPaths system;
    http::TrustPaths want;
    std::string error;
  };
  // A value the user names replaces only its own half, and the system fills the other half where
  // it has one, else "". For example, bundle alone with the system at {missing, missing} gives
  // {bundle, ""}. A named path must exist and be the right kind, and a named empty directory is
  // accepted. When no variable is set, at least one system half must hold certificates.
  const Case cases[] = {
      {"the system's store", "", "", fullSystem, fullSystem, ""},
      {"a directory alone keeps the system's bundle", "", empty, fullSystem, {bundle, empty}, ""},
      {"a directory alone without a system bundle", "", hashed, noBundle, {"", hashed}, ""},
      {"an empty named directory is still the user's word", "", empty, noBundle, {"", empty}, ""},
      {"a bundle alone keeps the system's directory", bundle, "", fullSystem, fullSystem, ""},
      {"a bundle alone without a system directory",
       bundle,
       "",
       {missing, missing},
       {bundle, ""},
       ""},
      {"a system with hashed certificates but no bundle",
       "",
       "",
       {missing, hashed},
       {"", hashed},
       ""},
      {"no bundle and no certificates", "", "", noBundle, {}, none},
      {"no bundle and a directory of other files",
       "",
       "",
       {missing, notes},
       {},
       "no trusted CA certificates found (" + missing + " does not exist and " + notes +
           " holds no certificates); set SSL_CERT_FILE to a bundle of trusted certificates, or "
           "SSL_CERT_DIR to a hashed directory of them, or install the ca-certificates package"},
      {"nothing known at all",
       "",
       "",
       {"", ""},
       {},
       "no trusted CA certificates found (the system has no CA bundle); set SSL_CERT_FILE to a "
       "bundle of trusted certificates, or SSL_CERT_DIR to a hashed directory of them, or "
       "install the ca-certificates package"},
      {"a missing named directory",
       "",
       missing,
       fullSystem,
       {},
       "SSL_CERT_DIR \"" + missing + "\": No such file or directory"},
      {"a named directory that is a file",
       "",
       bundle,
       fullSystem,
       {},
       "SSL_CERT_DIR \"" + bundle +
           "\": not a directory (a bundle file is named by SSL_CERT_FILE)"},
      {"a missing named bundle",
       missing,
       "",
       fullSystem,
       {},
       "SSL_CERT_FILE \"" + missing + "\": No such file or directory"},
      {"a named bundle that is a directory",
       hashed,
       "",
       fullSystem,
       {},
       "SSL_CERT_FILE \"" + hashed +
           "\": is a directory (a hashed directory is named by SSL_CERT_DIR)"},
  };
  // SCOPED_TRACE tags any failure with the case's description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = http::trustedCAs({.caFile = c.caFile, .caDir = c.caDir, .system = c.system});
    // Error cases compare the exact text and skip the path checks.
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->file, c.want.file);
    EXPECT_EQ(got->dir, c.want.dir);
  }
}

}  // namespace
}  // namespace pvx::testing
