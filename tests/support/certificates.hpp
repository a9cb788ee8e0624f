// Certificates for TLS peers on loopback.
#pragma once

#include <filesystem>

namespace pvx::testing {

// A private CA (ca.key, ca.pem) and a certificate for localhost and 127.0.0.1 signed by it
// (server.key, server.pem), written into dir with openssl; throws when openssl fails.
void makeTestCertificates(const std::filesystem::path& dir);

}  // namespace pvx::testing
