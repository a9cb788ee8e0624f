/*
 * Keeps one JSON file holding the checkpoints of every context and dashboard together, oldest
 * first. load reads the whole file, and of filters it to one chain. keep reloads the file under a
 * file lock, appends, trims that chain and rewrites it. A chain is matched by exact Context and
 * Server strings.
 */
#include "audit/checkpoints.hpp"

#include <algorithm>

#include "models/codec.hpp"
#include "util/files.hpp"

namespace pvx::audit {

namespace {

struct CheckpointFile {
  std::vector<Checkpoint> Checkpoints;
};
constexpr auto recordFields(const CheckpointFile*) {
  return std::make_tuple(models::field("checkpoints", &CheckpointFile::Checkpoints));
}

bool sameChain(const Checkpoint& c, std::string_view context, std::string_view server) {
  return c.Context == context && c.Server == server;
}

}  // namespace

std::string CheckpointStore::encode(const std::vector<Checkpoint>& checkpoints) {
  return models::toJSON(CheckpointFile{checkpoints}, 2);
}

util::Result<std::vector<Checkpoint>> CheckpointStore::decode(std::string_view text) {
  CheckpointFile file;
  if (auto err = models::fromJSON(text, file)) return err;
  return std::move(file.Checkpoints);
}

util::Result<std::vector<Checkpoint>> CheckpointStore::load() const {
  auto text = util::readFile(file_);
  if (!text) {
    // A missing file means no checkpoints yet; any other read error is returned as is.
    if (util::isNotExist(text.error())) return std::vector<Checkpoint>{};
    return text.error();
  }
  auto checkpoints = decode(*text);
  if (!checkpoints) {
    // A file that reads but does not decode is reported with its path, not as a bare decode error.
    return util::Error::New(file_.string() + " is damaged: " + checkpoints.error().text());
  }
  return checkpoints;
}

util::Result<std::vector<Checkpoint>> CheckpointStore::of(std::string_view context,
                                                          std::string_view server) const {
  auto all = load();
  if (!all) return all.error();
  std::erase_if(*all, [&](const Checkpoint& c) { return !sameChain(c, context, server); });
  return all;
}

util::Error CheckpointStore::keep(const Checkpoint& checkpoint) const {
  if (auto err = util::ensureDir(file_.parent_path(), 0700)) return err;
  // The load below runs after the lock is taken, so two keeps cannot both read the old list and
  // drop each other's addition.
  auto lock = util::FileLock::acquire(file_);
  if (!lock) return lock.error();
  auto all = load();
  if (!all) return all.error();
  const auto last = std::find_if(all->rbegin(), all->rend(), [&](const Checkpoint& c) {
    return sameChain(c, checkpoint.Context, checkpoint.Server);
  });
  // Only the chain's most recent checkpoint is compared; an equal entry further back does not stop
  // this one from being kept.
  if (last != all->rend() && last->SequenceNumber == checkpoint.SequenceNumber &&
      last->Hash == checkpoint.Hash) {
    return {};
  }
  all->push_back(checkpoint);
  const auto kept = std::count_if(all->begin(), all->end(), [&](const Checkpoint& c) {
    return sameChain(c, checkpoint.Context, checkpoint.Server);
  });
  // Trims the oldest checkpoints of this chain only. Example: with 33 kept, extra is 1 and the
  // first match in file order is erased.
  for (auto extra = kept - static_cast<std::ptrdiff_t>(kMaxCheckpointsPerChain); extra > 0;
       --extra) {
    all->erase(std::find_if(all->begin(), all->end(), [&](const Checkpoint& c) {
      return sameChain(c, checkpoint.Context, checkpoint.Server);
    }));
  }
  return util::writeFileAtomic(file_, encode(*all), 0600);
}

}  // namespace pvx::audit
