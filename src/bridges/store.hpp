// Bridge configurations: two connection profiles and how to carry data between their protocols,
// in ~/.pvxctl/bridges.json.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/record_store.hpp"
#include "util/time.hpp"

namespace pvx::bridges {

struct BridgeConfig {
  std::string ID;
  std::string Name;
  std::string SourceConnection;
  std::string DestConnection;
  std::string ProtocolMapping;  // empty: automatic
  std::map<std::string, util::json::Value> Options;
  std::string Description;
  util::Time CreatedAt;
  util::Time UpdatedAt;
};

struct BridgeTraits {
  using Record = BridgeConfig;
  static constexpr std::string_view fileName = "bridges.json";
  static constexpr std::string_view notFound = "bridge configuration not found";
  static constexpr std::string_view duplicateName =
      "bridge configuration with this name already exists";
  static constexpr std::string_view idWord = "bridge";
  static bool decode(util::json::Reader& r, BridgeConfig& b);
  static void encode(util::json::Writer& w, const BridgeConfig& b);
};

using Store = util::RecordStore<BridgeTraits>;

// The store in dir (the credentials' directory, ~/.pvxctl); dir is created (0700) when missing.
inline util::Result<Store> newStore(
    const std::filesystem::path& dir,
    std::shared_ptr<const util::Clock> clock = util::systemClock()) {
  return Store::New(dir, std::move(clock));
}

}  // namespace pvx::bridges
