// Connection profiles: saved endpoints with their credentials, in ~/.pvxctl/connections.json.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record_store.hpp"
#include "util/time.hpp"

namespace pvx::connections {

// "sftp", "ftp", "ftps", "local", "s3", "azure", "gcs" or "glacier".
using ConnectionType = std::string;

struct ConnectionProfile {
  std::string ID;
  std::string Name;
  ConnectionType Type;
  std::string Host;
  std::int64_t Port = 0;  // 0: the protocol's default
  std::string Username;
  std::string Password;
  std::string SSHKey;
  std::string SSHKeyPath;
  std::string AccessKey;
  std::string SecretKey;
  std::string Region;
  std::string Bucket;
  std::string Path;
  std::map<std::string, util::json::Value> Options;
  std::string Description;
  // A credential helper ("pass" for docker-credential-pass) that keeps the secrets named in
  // KeptSecrets ("password", "sshKey", "secretKey"), which the file then does not hold.
  std::string SecretsKeptBy;
  std::vector<std::string> KeptSecrets;
  util::Time CreatedAt;
  util::Time UpdatedAt;
};

struct ProfileTraits {
  using Record = ConnectionProfile;
  static constexpr std::string_view fileName = "connections.json";
  static constexpr std::string_view notFound = "connection profile not found";
  static constexpr std::string_view duplicateName =
      "connection profile with this name already exists";
  static constexpr std::string_view idWord = "connection";
  static bool decode(util::json::Reader& r, ConnectionProfile& p);
  // Members in field order; empty optional members left out.
  static void encode(util::json::Writer& w, const ConnectionProfile& p);
};

using Store = util::RecordStore<ProfileTraits>;

// The store in dir (the credentials' directory, ~/.pvxctl); dir is created (0700) when missing.
inline util::Result<Store> newStore(
    const std::filesystem::path& dir,
    std::shared_ptr<const util::Clock> clock = util::systemClock()) {
  return Store::New(dir, std::move(clock));
}

// The accepted types, in their order.
inline constexpr std::string_view kConnectionTypes[] = {"sftp", "ftp",   "ftps", "local",
                                                        "s3",   "azure", "gcs",  "glacier"};

// True exactly for one of the accepted types (case-sensitive).
bool isConnectionType(std::string_view type);

}  // namespace pvx::connections
