// Checkpoints of the audit chain kept on this machine (~/.pvxctl/audit-checkpoints.json, or a
// file the operator names): after each valid local walk, the newest entry's sequence number and
// hash, per context and dashboard. A later walk holds the chain to them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "audit/chain_walk.hpp"
#include "util/error.hpp"

namespace pvx::audit {

inline constexpr const char* kCheckpointsFileName = "audit-checkpoints.json";
// Checkpoints kept per context and dashboard; the oldest go first. The newest alone already
// vouches for every entry before it (each names the hash of the one before), so older ones only
// say since when the chain was watched.
inline constexpr std::size_t kMaxCheckpointsPerChain = 32;

class CheckpointStore {
 public:
  explicit CheckpointStore(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

  // Every checkpoint, oldest first; none when the file does not exist.
  util::Result<std::vector<Checkpoint>> load() const;
  // The checkpoints of one context's dashboard.
  util::Result<std::vector<Checkpoint>> of(std::string_view context, std::string_view server) const;
  // Adds a checkpoint (under the file's lock; the file is made 0600). The same entry kept last
  // for that dashboard is not kept twice.
  util::Error keep(const Checkpoint& checkpoint) const;

  // The file form: {"checkpoints": [...]} with two-space indentation.
  static std::string encode(const std::vector<Checkpoint>& checkpoints);
  static util::Result<std::vector<Checkpoint>> decode(std::string_view text);

 private:
  std::filesystem::path file_;
};

}  // namespace pvx::audit
