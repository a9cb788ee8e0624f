/*
 * Implements the ChainWalk sink. add receives the audit entries page by page, newest first, with
 * pageStarts called before each page and finish after the last. Between calls it carries the
 * previous entry's sequence, id and previous hash, a count of repeats to pass over, and the break
 * and rewrite found so far. A later find overwrites an earlier one. result and rewrite read this
 * state once the walk is done.
 */
#include "audit/chain_walk.hpp"

namespace pvx::audit {

// met_ is sized from kept_, so kept_ must stay declared before met_ in the class. met_[i] records
// whether the walk reached kept_[i]'s sequence.
ChainWalk::ChainWalk(std::optional<ChainHead> head, std::vector<Checkpoint> kept)
    : head_(std::move(head)), kept_(std::move(kept)), met_(kept_.size(), false) {}

void ChainWalk::pageStarts(std::int64_t total) {
  // Only growth counts, and the first call just records the total. Example: 100 before one page
  // and 102 before the next makes passOver_ 2.
  if (lastTotal_ && total > *lastTotal_) passOver_ += total - *lastTotal_;
  lastTotal_ = total;
}

void ChainWalk::breakAt(const models::AuditLog& entry, std::string expected, std::string actual,
                        std::string reason) {
  // Walking newest first, the break found last is the first in the chain's order.
  break_ = models::VerificationBreak{entry.SequenceNumber, entry.ID, std::move(expected),
                                     std::move(actual), std::move(reason)};
  sinceBreak_ = 0;
}

void ChainWalk::holdToCheckpoint(const models::AuditLog& entry) {
  for (size_t i = 0; i < kept_.size(); ++i) {
    if (kept_[i].SequenceNumber != entry.SequenceNumber) continue;
    met_[i] = true;
    // The oldest checkpoint that fails says the most: the rewrite began at or before it.
    if (entry.Hash.value_or("") != kept_[i].Hash) {
      rewrite_ = Rewrite{kept_[i], entry.Hash.value_or("")};
    }
  }
}

void ChainWalk::add(models::AuditLog&& entry, std::string_view) {
  const std::int64_t sequence = entry.SequenceNumber;
  const std::string hash = entry.Hash.value_or("");
  if (!lastSequence_) {
    // Entries written since chain status was asked come before its head.
    if (head_ && sequence > head_->sequence) return;
    // With no head nothing is checked and lastSequence_ stays unset, so every entry returns here.
    if (!head_) return;
    ++checked_;
    if (sequence != head_->sequence) {
      breakAt(entry, std::to_string(head_->sequence), std::to_string(sequence),
              "the newest entry is " + std::to_string(sequence) + " where chain status reports " +
                  std::to_string(head_->sequence));
    } else if (hash != head_->hash) {
      breakAt(entry, head_->hash, hash, "the newest entry's hash differs from chain status");
    }
    newest_ = entry;
  } else {
    const std::int64_t last = *lastSequence_;
    // Example: a page ended at 51, then the log grew by 2. The next page starts 52, 51, and both
    // are passed over. Entry 50 then clears the count, because repeats can only lead a page.
    if (passOver_ > 0 && sequence >= last) {
      --passOver_;
      return;
    }
    passOver_ = 0;
    ++checked_;
    ++sinceBreak_;
    // The bad entry is left out of sinceBreak_ (breakAt zeroes it), and the last* members stay
    // unchanged, so the next entry is compared with the one before it.
    if (sequence >= last) {
      breakAt(entry, std::to_string(last - 1), std::to_string(sequence),
              "sequence number " + std::to_string(sequence) +
                  (sequence == last ? " repeats" : " comes after " + std::to_string(last)) +
                  " (the list goes from newest to oldest)");
      holdToCheckpoint(entry);
      return;  // the walk goes on from the entry before
    }
    // Example: with last 10, sequence 7 gives "entries 8 to 9 are missing" and sequence 8 gives
    // "entry 9 is missing". The hash link is not compared across a gap, and sinceBreak_ restarts
    // at 1 for this entry, which lies below the break.
    if (sequence < last - 1) {
      // The entry listed before this one is where the chain breaks: its predecessor is missing.
      const models::AuditLog later{.ID = lastID_, .SequenceNumber = last};
      breakAt(later, std::to_string(last - 1), std::to_string(sequence),
              sequence + 1 == last - 1 ? "entry " + std::to_string(sequence + 1) + " is missing"
                                       : "entries " + std::to_string(sequence + 1) + " to " +
                                             std::to_string(last - 1) + " are missing");
      sinceBreak_ = 1;
    } else if (lastPrevious_ != hash) {
      const models::AuditLog later{.ID = lastID_, .SequenceNumber = last};
      breakAt(later, hash, lastPrevious_,
              "previous hash does not match the hash of the entry before it");
      sinceBreak_ = 1;
    }
  }
  holdToCheckpoint(entry);
  lastSequence_ = sequence;
  lastID_ = entry.ID;
  lastPrevious_ = entry.PreviousHash.value_or("");
}

void ChainWalk::finish() {
  // With a head but nothing checked, the break is placed at the head's sequence with "0" as
  // actual. Otherwise an oldest entry of, say, 4 reports entries 1 to 3 as missing.
  if (head_ && !lastSequence_) {
    breakAt(models::AuditLog{.SequenceNumber = head_->sequence}, std::to_string(head_->sequence),
            "0",
            "the dashboard listed no entries where chain status reports " +
                std::to_string(head_->sequence));
  } else if (lastSequence_ && *lastSequence_ != 1) {
    const models::AuditLog oldest{.ID = lastID_, .SequenceNumber = *lastSequence_};
    breakAt(oldest, "1", std::to_string(*lastSequence_),
            *lastSequence_ == 2
                ? "entry 1 is missing"
                : "entries 1 to " + std::to_string(*lastSequence_ - 1) + " are missing");
  }
  // A kept entry that was not met is gone: the chain was cut back or renumbered.
  for (size_t i = kept_.size(); i-- > 0;) {
    // Walking from the back, an unmet checkpoint replaces the rewrite found so far only when its
    // sequence is lower. So the lowest failing or missing sequence wins.
    if (!met_[i] && (!rewrite_ || kept_[i].SequenceNumber < rewrite_->kept.SequenceNumber)) {
      rewrite_ = Rewrite{kept_[i], ""};
    }
  }
}

models::ChainVerificationResult ChainWalk::result() const {
  models::ChainVerificationResult r;
  // Valid covers breaks alone; a rewrite shows only through rewrite() and valid(). With a break,
  // VerifiedEntries counts the entries checked below the oldest break found.
  r.Valid = !break_;
  r.TotalEntries = checked_;
  r.VerifiedEntries = break_ ? sinceBreak_ : checked_;
  r.FirstBreak = break_;
  return r;
}

}  // namespace pvx::audit
