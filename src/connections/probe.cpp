/*
 * Checks that a connection profile has the fields its type needs, then hands it to the probe
 * function for that type. checkTestable first checks the type name and the port range, then the
 * required fields per type. Missing fields are reported through lacks, which names the flag of the
 * connections update command that sets them. probeProfile always runs checkTestable first, so each
 * probe function receives only profiles that passed.
 */
#include "connections/probe.hpp"

namespace pvx::connections {

namespace {

util::Error lacks(const ConnectionProfile& p, std::string_view what, std::string_view flag) {
  return util::Error::New(p.Type + " profile '" + p.Name + "' has no " + std::string(what) +
                          " (set it with 'pvxctl connections update " + p.Name + " " +
                          std::string(flag) + "')");
}

}  // namespace

std::string profileEndpoint(const ConnectionProfile& p) {
  auto it = p.Options.find("endpoint");
  // A missing endpoint option, or one that is not a JSON string, gives "", which later checks
  // treat as no endpoint set.
  if (it == p.Options.end() || it->second.kind != util::json::Kind::String) return "";
  return it->second.string;
}

util::Error checkTestable(const ConnectionProfile& p) {
  if (!isConnectionType(p.Type)) {
    return util::Error::New("profile '" + p.Name + "' has an unknown type \"" + p.Type +
                            "\" (valid: sftp, ftp, ftps, local, s3, azure, gcs, glacier)");
  }
  // Only ports below 0 or above 65535 are rejected. For example, 70000 yields "has port 70000,
  // outside 1-65535".
  if (p.Port < 0 || p.Port > 65535) {
    return util::Error::New("profile '" + p.Name + "' has port " + std::to_string(p.Port) +
                            ", outside 1-65535");
  }
  if (p.Type == "local") {
    if (p.Path.empty()) return lacks(p, "path", "--path PATH");
    return {};
  }
  if (p.Type == "sftp" || p.Type == "ftp" || p.Type == "ftps") {
    if (p.Host.empty()) return lacks(p, "host", "--host HOST");
    if (p.Type == "sftp" && p.Username.empty()) return lacks(p, "username", "--username USER");
    return {};
  }
  // The object stores.
  if (p.Bucket.empty()) {
    if (p.Type == "azure") return lacks(p, "container", "--bucket CONTAINER");
    if (p.Type == "glacier") return lacks(p, "vault", "--bucket VAULT");
    return lacks(p, "bucket", "--bucket BUCKET");
  }
  if (p.AccessKey.empty()) {
    return lacks(p, p.Type == "azure" ? "account name (access key)" : "access key",
                 "--access-key KEY");
  }
  if (p.SecretKey.empty()) {
    return lacks(p, p.Type == "azure" ? "account key (secret key)" : "secret key",
                 "--secret-key KEY");
  }
  if (p.Type == "glacier" && p.Region.empty()) return lacks(p, "region", "--region REGION");
  if (const std::string e = profileEndpoint(p);
      !e.empty() && !e.starts_with("http://") && !e.starts_with("https://")) {
    return util::Error::New("profile '" + p.Name + "' has endpoint \"" + e +
                            "\", which is no http:// or https:// URL");
  }
  return {};
}

util::Result<ProbeOutcome> probeProfile(const ConnectionProfile& p, const ProbeOptions& o) {
  if (auto err = checkTestable(p)) return err;
  if (p.Type == "local") return probeLocal(p, o);
  if (p.Type == "sftp") return probeSFTP(p, o);
  if (p.Type == "ftp" || p.Type == "ftps") return probeFTP(p, o);
  // Any remaining type is an object store, since checkTestable has already rejected unknown types.
  return probeObjectStore(p, o);
}

}  // namespace pvx::connections
