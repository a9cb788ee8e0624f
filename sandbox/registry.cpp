/*
 * Serves the plugin registry from a directory. all() lists every package file whose name splits
 * into a name and a version. It takes the other fields from a matching JSON record or, when there
 * is none, from a cached SHA-256 of the file, and sorts the list by name and then version.
 * search() and info() build on that list and keep the last, latest, version of each name;
 * package() returns a file's bytes once its name passes the checks. addRegistryRoutes exposes all
 * three as open GET routes and fills in download URLs from the request's Host header. The checksum
 * cache is the only state shared between requests, and its mutex guards it.
 */
#include "registry.hpp"

#include <algorithm>
#include <map>

#include "crypto.hpp"
#include "dashboard.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace pvx::sandbox {

namespace fs = std::filesystem;
using plugin::registry::Plugin;

namespace {

constexpr std::string_view kPackageSuffix = ".tar.gz";

// A total order (std::sort needs one): names that are no MAJOR.MINOR.PATCH first, as text, then
// the versions numerically, so that a real release counts as the latest.
bool versionLess(const std::string& a, const std::string& b) {
  // When both strings parse, they compare as versions, so "1.9.0" sorts before "1.10.0". When both
  // parse to the same version, the text decides, which keeps the order total.
  auto va = parseVersion(a);
  auto vb = parseVersion(b);
  if (va && vb) return *va != *vb ? *va < *vb : a < b;
  // When only one string parses, the unparsed one is less: versionLess("dev", "1.0.0") is true, so
  // the release sorts after it and counts as the latest.
  if (va || vb) return bool(vb);
  return a < b;
}

// Rejects an empty name, "." and "..", and any name containing '/', '\\' or NUL, so a name that
// passes, joined to the directory, names an entry directly inside it.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Without a Host header the URL is empty.
std::string packageURL(const Request& request, const Plugin& p) {
  std::string host = request.header("host");
  if (host.empty()) return "";
  return "http://" + host + "/plugins/" + p.Name + "-" + p.Version + std::string(kPackageSuffix);
}

template <class R>
Response answer(const R& record) {
  return jsonResponse(models::toJSON(record));
}

}  // namespace

bool splitPackageName(std::string_view fileName, std::string& name, std::string& version) {
  if (!fileName.ends_with(kPackageSuffix)) return false;
  std::string_view stem = fileName.substr(0, fileName.size() - kPackageSuffix.size());
  // The split dash must come after the first character, so the name is never empty, and a digit
  // must follow it. "log-tool-2.0.1.tar.gz" splits into "log-tool" and "2.0.1";
  // "my-plugin-beta.tar.gz" has no such dash and fails.
  for (size_t dash = stem.rfind('-'); dash != std::string_view::npos && dash > 0;
       dash = stem.rfind('-', dash - 1)) {
    if (dash + 1 < stem.size() && stem[dash + 1] >= '0' && stem[dash + 1] <= '9') {
      name = stem.substr(0, dash);
      version = stem.substr(dash + 1);
      return true;
    }
  }
  return false;
}

std::optional<std::string> PluginRegistry::checksumOf(const fs::path& file) const {
  std::error_code ec;
  // Size and write time are read before the cache lookup. A cached digest is reused only while
  // both still match, so a replaced file is hashed again.
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto written = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  {
    std::lock_guard lock(checksumsMu_);
    auto it = checksums_.find(file.string());
    if (it != checksums_.end() && it->second.size == size && it->second.written == written) {
      return it->second.sha256;
    }
  }
  // The lock is not held while the file is read and hashed, so two callers may hash the same file
  // at the same time; both then store the same result.
  auto bytes = util::readFile(file);
  if (!bytes) return std::nullopt;
  std::string sum = sha256Hex(*bytes);
  std::lock_guard lock(checksumsMu_);
  checksums_[file.string()] = {size, written, sum};
  return sum;
}

std::vector<Plugin> PluginRegistry::all() const {
  std::vector<Plugin> out;
  std::error_code ec;
  // On a directory error the iterator starts at its end, and the list comes out empty.
  for (const auto& entry : fs::directory_iterator(dir_, ec)) {
    const std::string file = entry.path().filename().string();
    std::string name, version;
    if (!entry.is_regular_file(ec) || !splitPackageName(file, name, version)) continue;
    Plugin p;
    const fs::path record = dir_ / (file.substr(0, file.size() - kPackageSuffix.size()) + ".json");
    if (auto text = util::readFile(record)) {
      if (models::fromJSON(*text, p)) continue;  // a damaged record hides its package
    } else if (auto sum = checksumOf(entry.path())) {
      p.Checksum = std::move(*sum);
    } else {
      continue;
    }
    // The file decides what is served under which name.
    p.Name = name;
    p.Version = version;
    out.push_back(std::move(p));
  }
  std::sort(out.begin(), out.end(), [](const Plugin& a, const Plugin& b) {
    return a.Name != b.Name ? a.Name < b.Name : versionLess(a.Version, b.Version);
  });
  return out;
}

std::vector<Plugin> PluginRegistry::search(std::string_view query) const {
  const std::string q = util::toLower(query);
  std::map<std::string, Plugin> latest;
  for (auto& p : all()) latest[p.Name] = std::move(p);  // sorted, so the last version stays
  std::vector<Plugin> out;
  for (auto& [name, p] : latest) {
    // An empty query is found in every string, so it matches every plugin.
    bool hit = util::toLower(p.Name).find(q) != std::string::npos ||
               util::toLower(p.Description).find(q) != std::string::npos ||
               util::toLower(p.Author).find(q) != std::string::npos;
    if (!hit && p.Metadata) {
      for (const auto& [key, value] : *p.Metadata) {
        hit = hit || util::toLower(value).find(q) != std::string::npos;
      }
    }
    if (hit) out.push_back(std::move(p));
  }
  return out;
}

util::Result<Plugin> PluginRegistry::info(std::string_view name) const {
  std::optional<Plugin> found;
  for (auto& p : all()) {
    // all() sorts versions within a name, so the last match kept is the latest version.
    if (p.Name == name) found = std::move(p);
  }
  if (!found) return httpError(404, "plugin not found: " + std::string(name));
  return *found;
}

util::Result<std::string> PluginRegistry::package(std::string_view fileName) const {
  std::string name, version;
  if (!isPlainFileName(fileName) || !splitPackageName(fileName, name, version)) {
    return httpError(404, "no such package: " + std::string(fileName));
  }
  // A valid name whose file can't be read gets the same 404 as a malformed name.
  auto bytes = util::readFile(dir_ / std::string(fileName));
  if (!bytes) return httpError(404, "no such package: " + std::string(fileName));
  return std::move(*bytes);
}

void addRegistryRoutes(Router& router, const PluginRegistry& registry) {
  router.add("GET", "/api/v1/plugins/search", Access::Open,
             [&registry](const Request& request, const Params&) {
               // No query, or an empty one, lists every plugin.
               const std::string q = request.queryValue("q").value_or("");
               plugin::registry::SearchResult result;
               for (auto& found : registry.search(q)) {
                 found.DownloadURL = packageURL(request, found);
                 result.Plugins.push_back({std::move(found)});
               }
               result.Total = static_cast<std::int64_t>(result.Plugins.size());
               result.Query = q;
               return answer(result);
             });
  router.add("GET", "/api/v1/plugins/{name}", Access::Open,
             [&registry](const Request& request, const Params& p) {
               auto plugin = registry.info(p[0]);
               if (!plugin) return errorResponse(plugin.error());
               plugin->DownloadURL = packageURL(request, *plugin);
               return answer(*plugin);
             });
  router.add("GET", "/plugins/{file}", Access::Open, [&registry](const Request&, const Params& p) {
    auto bytes = registry.package(p[0]);
    if (!bytes) return errorResponse(bytes.error());
    Response r;
    r.contentType = "application/gzip";
    r.body = std::move(*bytes);
    return r;
  });
}

}  // namespace pvx::sandbox
