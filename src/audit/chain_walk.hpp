// Checking the audit chain from this side. The dashboard lists its entries newest first; each
// entry names the hash of the entry before it, so walking the list checks every link while
// holding only the entry last seen:
//   - sequence numbers run down by one, to 1, without gap or repeat;
//   - each entry's previous hash is the hash of the entry listed after it;
//   - the newest entry is the head that chain status reports;
//   - the entry at each kept checkpoint still has the hash it had when the checkpoint was kept
//     (a history rewritten and re-hashed from some entry on links consistently again: only a
//     hash remembered from before shows it).
// What an entry's hash is computed from is the dashboard's affair: hashes are compared, never
// recomputed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/list_stream.hpp"
#include "models/models.hpp"
#include "util/time.hpp"

namespace pvx::audit {

// The newest entry, as chain status reports it.
struct ChainHead {
  std::int64_t sequence = 0;
  std::string hash;
};

// An entry seen in a valid chain, by the dashboard of a context.
struct Checkpoint {
  std::string Context;  // "" when no context was in use (PVX_SERVER and PVX_API_KEY)
  std::string Server;   // the dashboard's address, its password masked
  std::int64_t SequenceNumber = 0;
  std::string ID;
  std::string Hash;
  util::Time KeptAt;
  bool operator==(const Checkpoint&) const = default;
};
constexpr auto recordFields(const Checkpoint*) {
  using models::field;
  using C = Checkpoint;
  return std::make_tuple(field("context", &C::Context), field("server", &C::Server),
                         field("sequenceNumber", &C::SequenceNumber), field("id", &C::ID),
                         field("hash", &C::Hash), field("keptAt", &C::KeptAt));
}

// A checkpoint the chain no longer holds to.
struct Rewrite {
  Checkpoint kept;
  // The hash the entry at the kept sequence has now; "" when there is no such entry any more.
  std::string actualHash;
};

class ChainWalk final : public models::RecordSink<models::AuditLog> {
 public:
  // head: the newest entry as chain status reported it before the walk (none for an empty
  // chain). kept: the checkpoints to hold the chain to.
  ChainWalk(std::optional<ChainHead> head, std::vector<Checkpoint> kept);

  // Before the entries of each page: how many entries the log holds now. Entries written while
  // the walk goes on push the older ones down the list, so a page can start with entries the page
  // before ended with; as many as the log grew are passed over when they are such repeats.
  void pageStarts(std::int64_t total);
  // The entries of one page arrive whole (see followPages): nothing to drop.
  void restart() override {}
  void add(models::AuditLog&& entry, std::string_view sent) override;
  // After the last page: the checks that need the whole walk (the oldest entry is 1, every
  // checkpoint was met).
  void finish();

  // Entries checked (repeats of a moving list and entries newer than the head not counted).
  std::int64_t checked() const { return checked_; }
  // The report, in the form the dashboard gives its own: the first break in the chain's order
  // (the oldest found), and the entries before it.
  models::ChainVerificationResult result() const;
  const std::optional<Rewrite>& rewrite() const { return rewrite_; }
  bool valid() const { return !break_ && !rewrite_; }
  // The newest entry checked, for the next checkpoint.
  const std::optional<models::AuditLog>& newest() const { return newest_; }

 private:
  void breakAt(const models::AuditLog& entry, std::string expected, std::string actual,
               std::string reason);
  void holdToCheckpoint(const models::AuditLog& entry);

  std::optional<ChainHead> head_;
  std::vector<Checkpoint> kept_;
  std::vector<bool> met_;
  std::optional<std::int64_t> lastTotal_;
  std::int64_t passOver_ = 0;
  std::int64_t checked_ = 0;
  // Entries checked since (below) the last break found.
  std::int64_t sinceBreak_ = 0;
  std::optional<models::AuditLog> newest_;
  // The last entry checked: its sequence number, id and previous hash.
  std::optional<std::int64_t> lastSequence_;
  std::string lastID_;
  std::string lastPrevious_;
  std::optional<models::VerificationBreak> break_;
  std::optional<Rewrite> rewrite_;
};

}  // namespace pvx::audit
