/*
 * Builds, checks and exports the audit log as a hash chain. append fills an entry from an event
 * and an actor and links it to the last entry's hash and sequence. It then hashes the entry with
 * hashEntry, the same function verify uses to recompute each hash in order. tamper and rewrite
 * alter one entry on purpose: the first leaves the following link broken, and the second re-links
 * every later entry. toCSV and toPDF render the chain, and toPDF runs verify first and prints the
 * outcome.
 */
#include "audit_chain.hpp"

#include "crypto.hpp"
#include "pdf.hpp"
#include "util/text.hpp"

namespace pvx::sandbox::audit {

// Clearing Hash keeps the stored hash out of its own input; PreviousHash stays in, tying each hash
// to the one before.
std::string hashEntry(const models::AuditLog& entry) {
  models::AuditLog content = entry;
  content.Hash.reset();
  return sha256Hex(models::toJSON(content));
}

const models::AuditLog& append(std::vector<models::AuditLog>& chain, const Event& event,
                               const Actor& actor, const util::Time& at, std::string id) {
  models::AuditLog e;
  e.ID = std::move(id);
  e.Timestamp = at;
  e.EventType = event.eventType;
  e.Category = event.category;
  e.Severity = event.severity;
  e.IPAddress = actor.ipAddress;
  e.UserAgent = actor.userAgent;
  e.RequestID = actor.requestId;
  e.UserID = actor.userId;
  e.CustomerID = actor.customerId;
  e.AgentID = event.agentId;
  e.ResourceType = event.resourceType;
  e.ResourceID = event.resourceId;
  e.Action = event.action;
  e.Success = event.success;
  e.ErrorMessage = event.errorMessage;
  if (!event.metadata.empty()) e.Metadata = event.metadata;
  // An empty chain links to the genesis hash; otherwise the link is the last entry's Hash, or ""
  // when it has none.
  e.PreviousHash = chain.empty() ? std::string(kGenesisHash) : chain.back().Hash.value_or("");
  // The sequence follows the last entry's number, not the chain's length.
  e.SequenceNumber = chain.empty() ? 1 : chain.back().SequenceNumber + 1;
  e.CreatedAt = at;
  // Hash the entry as it will read back from a state file: text that is not valid UTF-8 (a
  // client's header, say) is written with U+FFFD in its place, so take that form now.
  models::AuditLog stored;
  if (!models::fromJSON(models::toJSON(e), stored)) e = std::move(stored);
  // Hashed last, once every other field is final, so the hash covers PreviousHash and
  // SequenceNumber.
  e.Hash = hashEntry(e);
  chain.push_back(std::move(e));
  // The reference points into chain and is invalidated by any later push_back that reallocates.
  return chain.back();
}

models::ChainVerificationResult verify(const std::vector<models::AuditLog>& chain) {
  models::ChainVerificationResult result;
  result.TotalEntries = static_cast<std::int64_t>(chain.size());
  // The hash the current entry must name, starting from the genesis hash.
  std::string previous(kGenesisHash);
  for (size_t i = 0; i < chain.size(); ++i) {
    const models::AuditLog& e = chain[i];
    const std::int64_t expectedSequence = static_cast<std::int64_t>(i) + 1;
    // Records the first failing entry and returns with Valid still false and VerifiedEntries
    // counting the entries that passed before it.
    auto broken = [&](std::string expected, std::string actual, std::string reason) {
      result.FirstBreak = models::VerificationBreak{e.SequenceNumber, e.ID, std::move(expected),
                                                    std::move(actual), std::move(reason)};
      return result;
    };
    // The sequence is checked before links and hashes: with entry 2 removed, entry 3 sits at index
    // 1 and fails here with "3 where 2 was expected".
    if (e.SequenceNumber != expectedSequence) {
      return broken(previous, e.PreviousHash.value_or(""),
                    "sequence number " + std::to_string(e.SequenceNumber) + " where " +
                        std::to_string(expectedSequence) +
                        " was expected (entry missing or reordered)");
    }
    if (e.PreviousHash.value_or("") != previous) {
      return broken(previous, e.PreviousHash.value_or(""),
                    "previous hash does not match the hash of the entry before it");
    }
    std::string recomputed = hashEntry(e);
    if (e.Hash.value_or("") != recomputed) {
      return broken(recomputed, e.Hash.value_or(""),
                    "entry content does not match its stored hash (modified after it was written)");
    }
    // Hash is present here, since a missing one reads as "" and fails the comparison with the
    // 64-digit recomputed hash.
    previous = *e.Hash;
    result.VerifiedEntries = expectedSequence;
  }
  // An empty chain skips the loop and counts as valid with zero entries.
  result.Valid = true;
  return result;
}

namespace {

// The index of entry `sequence`, or an error.
util::Result<size_t> indexOf(const std::vector<models::AuditLog>& chain, std::int64_t sequence) {
  // Matches the stored SequenceNumber, not the position, so a reordered chain still finds the
  // entry; with duplicates the first one wins.
  for (size_t i = 0; i < chain.size(); ++i) {
    if (chain[i].SequenceNumber == sequence) return i;
  }
  return util::Error::New("no audit entry with sequence number " + std::to_string(sequence));
}

// Appends " (edited)" and flips Success, then re-hashes, so the entry's own hash checks out and
// only the next entry's PreviousHash disagrees.
void edit(models::AuditLog& e) {
  e.Action += " (edited)";
  e.Success = !e.Success;
  e.Hash = hashEntry(e);
}

}  // namespace

util::Error tamper(std::vector<models::AuditLog>& chain, std::int64_t sequence) {
  auto at = indexOf(chain, sequence);
  if (!at) return at.error();
  // Tampering with the last entry leaves no later entry naming the old hash, so verify still
  // reports the chain valid.
  edit(chain[*at]);
  return {};
}

util::Error rewrite(std::vector<models::AuditLog>& chain, std::int64_t sequence) {
  auto at = indexOf(chain, sequence);
  if (!at) return at.error();
  edit(chain[*at]);
  // Each later entry is re-linked before its own hash is recomputed, because its hash covers that
  // link.
  for (size_t i = *at + 1; i < chain.size(); ++i) {
    chain[i].PreviousHash = chain[i - 1].Hash;
    chain[i].Hash = hashEntry(chain[i]);
  }
  return {};
}

namespace {

void appendField(std::string& out, std::string_view value) {
  // Fields with no comma, quote, CR or LF go out bare; others are quoted with each quote doubled,
  // so a"b becomes "a""b".
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string toCSV(const std::vector<models::AuditLog>& chain) {
  std::string out =
      "id,sequenceNumber,timestamp,eventType,category,severity,action,success,ipAddress,userId,"
      "customerId,agentId,resourceType,resourceId,errorMessage,previousHash,hash\r\n";
  for (const auto& e : chain) {
    // The order must follow the header's seventeen columns; absent optional values become empty
    // fields.
    const std::string fields[] = {e.ID,
                                  std::to_string(e.SequenceNumber),
                                  util::formatRFC3339(e.Timestamp),
                                  e.EventType,
                                  e.Category,
                                  e.Severity,
                                  e.Action,
                                  e.Success ? "true" : "false",
                                  e.IPAddress,
                                  e.UserID.value_or(""),
                                  e.CustomerID.value_or(""),
                                  e.AgentID.value_or(""),
                                  e.ResourceType.value_or(""),
                                  e.ResourceID.value_or(""),
                                  e.ErrorMessage.value_or(""),
                                  e.PreviousHash.value_or(""),
                                  e.Hash.value_or("")};
    bool first = true;
    for (const auto& f : fields) {
      if (!first) out += ',';
      first = false;
      appendField(out, f);
    }
    out += "\r\n";
  }
  return out;
}

std::string toPDF(const std::vector<models::AuditLog>& chain, const util::Time& generatedAt) {
  // On a broken chain VerifiedEntries counts the entries before the first break.
  const models::ChainVerificationResult check = verify(chain);
  std::vector<std::string> lines = {
      "AUDIT LOG EXPORT",
      "Generated " + util::formatRFC3339(generatedAt) + "; " + std::to_string(chain.size()) +
          " entries",
      check.Valid ? "Hash chain: verified (" + std::to_string(check.VerifiedEntries) + " entries)"
                  : "Hash chain: BROKEN after " + std::to_string(check.VerifiedEntries) +
                        " verified entries",
      ""};
  // Columns padded by characters, as the PDF shows them (util::displayWidth).
  auto cell = [](std::string_view text, size_t width) {
    // Pads by display width, not bytes, and always adds one separating space; text wider than its
    // column is kept whole and shifts later columns right.
    std::string out(text);
    for (size_t w = util::displayWidth(text); w < width; ++w) out += ' ';
    return out + ' ';
  };
  auto row = [&](const std::string& seq, const std::string& at, const std::string& category,
                 const std::string& severity, const std::string& ok, const std::string& event,
                 const std::string& action, const std::string& hash) {
    // Long actions are cut so that the hash column stays on the page.
    lines.push_back(cell(seq, 6) + cell(at, 20) + cell(category, 14) + cell(severity, 8) +
                    cell(ok, 3) + cell(event, 24) + cell(util::truncateString(action, 70), 70) +
                    hash);
  };
  row("SEQ", "TIME (UTC)", "CATEGORY", "SEVERITY", "OK", "EVENT", "ACTION", "HASH");
  for (const auto& e : chain) {
    util::Time utc = e.Timestamp;
    // The offset is zeroed before formatting, as the TIME (UTC) heading states.
    utc.offset = 0;
    const std::string at = util::formatTime(utc);
    // Only the first 16 characters of the hash are shown; a missing hash prints as empty.
    row(std::to_string(e.SequenceNumber), at, e.Category, e.Severity, e.Success ? "yes" : "no",
        e.EventType, e.Action, e.Hash.value_or("").substr(0, 16));
  }
  return pdf::textDocument("Audit log export", lines);
}

}  // namespace pvx::sandbox::audit
