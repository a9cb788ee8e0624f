// Which certificate authorities a TLS peer is checked against, for the dashboard and registry
// requests and for the agent link alike.
//
// SSL_CERT_FILE names a PEM bundle and SSL_CERT_DIR a hashed directory; each one set must exist,
// and replaces only its own half of the system's store: SSL_CERT_DIR alone still uses the
// system's bundle when there is one, and works when there is none (a slim image without
// ca-certificates). With neither set, a system without any trusted certificate is an error that
// says how to provide them, rather than a handshake that fails for a reason nobody can see.
#pragma once

#include <optional>
#include <string>

#include "util/error.hpp"

namespace pvx::http {

// A bundle file and a hashed directory of CA certificates; "" stands for none.
struct TrustPaths {
  std::string file;
  std::string dir;
};

struct TrustSettings {
  std::string caFile;  // SSL_CERT_FILE
  std::string caDir;   // SSL_CERT_DIR
  // The system's own store; unset: where libcurl was built to look (the distribution's bundle and
  // directory). Tests point it elsewhere.
  std::optional<TrustPaths> system;
};

// Where libcurl was built to look for CAs, else where OpenSSL was.
TrustPaths systemTrustPaths();

// The places to load CAs from. Errors: a variable naming a path that cannot be used (the path and
// the reason), or no trusted certificate anywhere (the way out).
util::Result<TrustPaths> trustedCAs(const TrustSettings& settings);

}  // namespace pvx::http
