/*
 * Reads and writes the credentials file as a three-key JSON object. encodeConfig and decodeConfig
 * define the file form, and loadConfig treats a missing file as an empty record. Saving goes
 * through an atomic replace or an exclusive create, both with mode 0600.
 */
#include "auth/config.hpp"

#include "util/files.hpp"
#include "util/json.hpp"

namespace pvx::auth {

namespace json = util::json;

util::Result<std::filesystem::path> getConfigPath(const std::filesystem::path& dir) {
  if (auto err = util::ensureDir(dir, 0700)) return err;
  return dir / kConfigFileName;
}

std::string encodeConfig(const Config& config) {
  std::string out;
  json::Writer w(out, 2);
  w.beginObject();
  w.key("serverURL");
  w.string(config.ServerURL);
  w.key("apiKey");
  w.string(config.APIKey);
  w.key("jwtToken");
  w.string(config.JWTToken);
  w.endObject();
  return out;
}

util::Result<Config> decodeConfig(std::string_view text) {
  static constexpr std::string_view keys[] = {"serverURL", "apiKey", "jwtToken"};
  Config config;
  auto err = json::parse(text, [&](json::Reader& r) {
    return json::decodeObject(r, "", keys, std::size(keys), [&](size_t i, json::Reader& rr) {
      // Indexed by the same i as keys, so the two arrays must stay in the same order.
      std::string* fields[] = {&config.ServerURL, &config.APIKey, &config.JWTToken};
      return json::decodeString(rr, keys[i], *fields[i]);
    });
  });
  if (err) return err;
  return config;
}

util::Result<Config> loadConfig(const std::filesystem::path& file) {
  auto data = util::readFile(file);
  if (!data) {
    // Any other read error is returned as is.
    if (util::isNotExist(data.error())) return Config{};
    return data.error();
  }
  return decodeConfig(*data);
}

util::Error saveConfig(const std::filesystem::path& file, const Config& config) {
  return util::writeFileAtomic(file, encodeConfig(config), 0600);
}

// Unlike saveConfig, this never replaces an existing file.
util::Error createConfig(const std::filesystem::path& file, const Config& config) {
  return util::createFileExclusive(file, encodeConfig(config), 0600);
}

}  // namespace pvx::auth
