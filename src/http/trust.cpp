/*
 * Chooses the CA bundle file and hashed directory that TLS peers are checked against.
 * systemTrustPaths reports libcurl's built-in cainfo and capath, or OpenSSL's defaults when
 * libcurl names neither. trustedCAs takes each half from its setting, which must pass checkNamed,
 * or else from the system path if that exists with the right kind. It returns the pair unless
 * nothing was named and nothing found holds a certificate; the error then says how to provide one.
 */
#include "http/trust.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "util/text.hpp"

namespace pvx::http {

namespace {

// stat follows symbolic links, so a link to a bundle counts; an empty path gives false without a
// call.
bool isRegularFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "3513523f.0": the name OpenSSL looks a certificate up by in a hashed directory.
bool isHashedName(std::string_view name) {
  // Exactly eight characters must come before the first dot and at least one after it:
  // "3513523f.0" passes, while "3513523f." and "abc.0" do not.
  const size_t dot = name.find('.');
  if (dot != 8 || dot + 1 == name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    // Only lowercase hex may come before the dot and only digits after it, so uppercase hex or a
    // letter after the dot fails.
    const bool ok =
        i < 8 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 8 || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Whether a directory holds any certificate OpenSSL could find (an empty /etc/ssl/certs is what
// a system has before ca-certificates is installed).
bool holdsHashedCertificates(const std::string& dir) {
  // A missing or unreadable directory, or an empty name, reads as holding nothing.
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* entry = readdir(d)) {
    if (isHashedName(entry->d_name)) {
      found = true;
      break;
    }
  }
  closedir(d);
  return found;
}

// A path named by a variable: it must be of the right kind and readable.
util::Error checkNamed(const char* variable, const std::string& path, bool wantDirectory) {
  auto refuse = [&](const std::string& why) {
    return util::Error::New(std::string(variable) + " " + util::quote(path) + ": " + why);
  };
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
  if (wantDirectory && !S_ISDIR(st.st_mode)) {
    return refuse("not a directory (a bundle file is named by SSL_CERT_FILE)");
  }
  if (!wantDirectory && S_ISDIR(st.st_mode)) {
    return refuse("is a directory (a hashed directory is named by SSL_CERT_DIR)");
  }
  // A hashed directory needs search permission as well as read permission, so that a file inside
  // it can be opened by name.
  if (access(path.c_str(), wantDirectory ? R_OK | X_OK : R_OK) != 0) {
    return refuse(std::strerror(errno));
  }
  return {};
}

}  // namespace

TrustPaths systemTrustPaths() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  TrustPaths paths;
  // The cainfo and capath fields exist only from the seventh version of this struct on.
  if (info && info->age >= CURLVERSION_SEVENTH) {
    if (info->cainfo) paths.file = info->cainfo;
    if (info->capath) paths.dir = info->capath;
  }
  if (paths.file.empty() && paths.dir.empty()) {
    paths.file = X509_get_default_cert_file();
    paths.dir = X509_get_default_cert_dir();
  }
  return paths;
}

util::Result<TrustPaths> trustedCAs(const TrustSettings& settings) {
  const TrustPaths system = settings.system ? *settings.system : systemTrustPaths();
  TrustPaths use;
  if (!settings.caFile.empty()) {
    if (auto err = checkNamed("SSL_CERT_FILE", settings.caFile, false)) return err;
    use.file = settings.caFile;
  } else if (isRegularFile(system.file)) {
    use.file = system.file;
  }
  if (!settings.caDir.empty()) {
    if (auto err = checkNamed("SSL_CERT_DIR", settings.caDir, true)) return err;
    use.dir = settings.caDir;
  } else if (isDirectory(system.dir)) {
    use.dir = system.dir;
  }
  // A named variable is accepted as it stands, even when it names an empty directory; only a
  // system directory used alone must hold a hashed name. For example, with no settings, a missing
  // system file and an empty /etc/ssl/certs, use.file is "" and no hashed name is found, so the
  // error below is returned.
  const bool named = !settings.caFile.empty() || !settings.caDir.empty();
  if (named || !use.file.empty() || holdsHashedCertificates(use.dir)) return use;

  std::string where =
      system.file.empty() ? "the system has no CA bundle" : system.file + " does not exist";
  if (!system.dir.empty()) {
    where += " and " + system.dir +
             (isDirectory(system.dir) ? " holds no certificates" : " does not exist");
  }
  return util::Error::New(
      "no trusted CA certificates found (" + where +
      "); set SSL_CERT_FILE to a bundle of trusted certificates, or SSL_CERT_DIR to a hashed "
      "directory of them, or install the ca-certificates package");
}

}  // namespace pvx::http
