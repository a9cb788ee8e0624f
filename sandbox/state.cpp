/*
 * Keeps the sandbox's records in memory and on disk. Data holds the record vectors plus maps from
 * agent ID to agent position and to label positions, which reindex must rebuild after any edit
 * that moves entries. A Change is handed to mutating code: it draws IDs from its State, appends
 * audit entries at its time, and bumps the agents version that makes State rebuild its cached
 * agent-list JSON. State guards Data with a shared mutex and tracks versions so that save writes
 * only after a change. After an audit entry has been tampered with or rewritten, it saves the
 * chain as first written.
 */
#include "state.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "util/files.hpp"

namespace pvx::sandbox {

// Taken to the millisecond: nanos is always a multiple of 1,000,000 and the offset is 0 (UTC).
util::Time nowUTC() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  util::Time t;
  t.seconds = millis / 1000;
  t.nanos = static_cast<std::int32_t>((millis % 1000) * 1'000'000);
  t.offset = 0;
  return t;
}

util::Time addMillis(const util::Time& t, std::int64_t millis) {
  // Works in whole milliseconds, so sub-millisecond nanos are dropped.
  std::int64_t total = t.seconds * 1000 + t.nanos / 1'000'000 + millis;
  util::Time out = t;
  out.seconds = total / 1000;
  std::int64_t rest = total % 1000;
  // C++ division truncates toward zero; this makes it floor. Example: total -1 gives seconds 0 and
  // rest -1, corrected to seconds -1 and 999 ms.
  if (rest < 0) {
    rest += 1000;
    --out.seconds;
  }
  out.nanos = static_cast<std::int32_t>(rest * 1'000'000);
  return out;
}

// ---- Data -------------------------------------------------------------------------------------

const models::Agent* Data::agent(std::string_view id) const {
  // Unknown IDs give nullptr; the pointer is into Agents and lasts until that vector reallocates.
  auto it = agentIndex_.find(std::string(id));
  return it == agentIndex_.end() ? nullptr : &Agents[it->second];
}

models::Agent* Data::agent(std::string_view id) {
  auto it = agentIndex_.find(std::string(id));
  return it == agentIndex_.end() ? nullptr : &Agents[it->second];
}

void Data::addAgent(models::Agent agent) {
  // Set to the size before the push, which is the new element's position; a repeated ID leaves the
  // index pointing at the newer agent.
  agentIndex_[agent.ID] = Agents.size();
  Agents.push_back(std::move(agent));
}

const std::vector<size_t>& Data::labelsOf(std::string_view agentID) const {
  // A static empty vector lets a reference be returned for agents without labels.
  static const std::vector<size_t> none;
  auto it = labelIndex_.find(std::string(agentID));
  return it == labelIndex_.end() ? none : it->second;
}

models::AgentLabel* Data::label(std::string_view agentID, std::string_view key) {
  // The first label with that key wins.
  for (size_t i : labelsOf(agentID)) {
    if (Labels[i].Key == key) return &Labels[i];
  }
  return nullptr;
}

void Data::addLabel(models::AgentLabel label) {
  labelIndex_[label.AgentID].push_back(Labels.size());
  Labels.push_back(std::move(label));
}

void Data::removeLabel(std::string_view agentID, std::string_view key) {
  // Erasing shifts later labels, so stored positions go stale; the full reindex rebuilds both
  // maps.
  std::erase_if(Labels,
                [&](const models::AgentLabel& l) { return l.AgentID == agentID && l.Key == key; });
  reindex();
}

// Needed after anything that reorders or replaces Agents or Labels, such as loading.
void Data::reindex() {
  agentIndex_.clear();
  for (size_t i = 0; i < Agents.size(); ++i) agentIndex_[Agents[i].ID] = i;
  labelIndex_.clear();
  for (size_t i = 0; i < Labels.size(); ++i) labelIndex_[Labels[i].AgentID].push_back(i);
}

// ---- Change -----------------------------------------------------------------------------------

std::string Change::newID(std::string_view prefix) {
  return state_.makeID(prefix);
}

bool Change::claimID(const std::string& id) {
  // False when the ID is already taken; a successful claim also keeps makeID from producing it.
  return state_.ids_.insert(id).second;
}

const models::AuditLog& Change::audit(const audit::Event& event, const audit::Actor& actor) {
  return auditAt(now, event, actor);
}

const models::AuditLog& Change::auditAt(const util::Time& at, const audit::Event& event,
                                        const audit::Actor& actor) {
  return audit::append(data.Audit, event, actor, at, newID("aud"));
}

void Change::agentsChanged() {
  // Any change to agents must call this, or agentListJSON keeps serving the old list.
  ++state_.agentsVersion_;
}

// ---- State ------------------------------------------------------------------------------------

State::State(std::uint64_t randomSeed) : random_(randomSeed) {}

std::string State::makeID(std::string_view prefix) {
  for (;;) {
    char digits[9];
    // Eight lowercase hex digits from the low 32 bits of the generator; the buffer also holds the
    // terminating NUL. An ID already known makes the loop draw again.
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random_() & 0xffffffffu));
    std::string id = std::string(prefix) + "-" + digits;
    if (ids_.insert(id).second) return id;
  }
}

namespace {

// An agent with the members a fuller server adds: its labels ({"env": "prod", ...}, as its labels
// endpoint has them) and metadata made up from its position.
std::string describedAgentJSON(const Data& d, const models::Agent& agent, size_t i) {
  using util::json::Value;
  Value disk;
  disk.kind = util::json::Kind::Object;
  disk.object["path"] = Value::makeString("/srv/data");
  // Values vary with the agent's position i: i = 7 gives 8 cores (2 << 2), kernel
  // "6.1.0-17-amd64", free ratio 0.07 and maintenance false.
  disk.object["sizeBytes"] = Value::makeNumber(static_cast<double>(500'000'000'000 + i * 4096));
  disk.object["freeRatio"] = Value::makeNumber(static_cast<double>(i % 100) / 100);
  Value metadata;
  metadata.kind = util::json::Kind::Object;
  metadata.object["cpuCores"] = Value::makeNumber(static_cast<double>(2 << (i % 5)));
  metadata.object["kernel"] = Value::makeString("6.1.0-" + std::to_string(10 + i % 20) + "-amd64");
  metadata.object["disks"].kind = util::json::Kind::Array;
  metadata.object["disks"].array.push_back(disk);
  metadata.object["maintenance"] = Value::makeBool(i % 11 == 0);
  metadata.object["note"] =
      Value::makeString("provisioned by fleet tooling \u2014 batch " + std::to_string(i / 1000));

  std::string out = models::toJSON(agent);
  out.pop_back();  // the closing brace: the members below go inside
  out += ",\"labels\":{";
  bool first = true;
  for (size_t at : d.labelsOf(agent.ID)) {
    if (!first) out += ',';
    first = false;
    util::json::appendQuoted(out, d.Labels[at].Key);
    out += ':';
    util::json::appendQuoted(out, d.Labels[at].Value);
  }
  out += '}';
  out += ",\"metadata\":";
  util::json::Writer(out).value(metadata);
  out += '}';
  return out;
}

}  // namespace

std::shared_ptr<const std::string> State::agentListJSON() const {
  std::shared_lock lock(mu_);
  // The shared lock lets many readers in; the cache mutex keeps two of them from rebuilding and
  // assigning the cache at once.
  std::lock_guard cacheLock(agentCacheMu_);
  const std::uint64_t current = agentsVersion_.load();
  // Rebuilt only when agentsVersion_ moved since the last build; otherwise all callers share one
  // string.
  if (!agentCache_ || agentCacheVersion_ != current) {
    // The envelope is written by hand so the (possibly very long) list is not copied.
    std::string body;
    body.reserve(data_.Agents.size() * 280 + 16);
    util::json::Writer w(body);
    w.beginObject();
    w.key("agents");
    w.beginArray();
    for (size_t i = 0; i < data_.Agents.size(); ++i) {
      if (agentDetails_) {
        w.raw(describedAgentJSON(data_, data_.Agents[i], i));
      } else {
        models::encodeRecord(w, data_.Agents[i]);
      }
    }
    w.endArray();
    w.endObject();
    agentCache_ = std::make_shared<const std::string>(std::move(body));
    agentCacheVersion_ = current;
  }
  // The shared_ptr keeps this body alive for the caller even after a later rebuild replaces the
  // cache.
  return agentCache_;
}

util::Error State::load(const std::filesystem::path& file) {
  auto text = util::readFile(file);
  if (!text) return text.error();
  // Parsed into a separate Data before locking, so an unreadable or damaged file leaves the
  // current state untouched.
  Data loaded;
  if (auto err = models::fromJSON(*text, loaded)) {
    return util::Error::New("state file " + file.string() + " is damaged: " + err.text());
  }
  loaded.reindex();
  std::unique_lock lock(mu_);
  data_ = std::move(loaded);
  // A loaded file holds its chain as written, so any earlier saved originals no longer apply.
  pristine_.reset();
  ids_.clear();
  // Every loaded record ID is claimed so makeID never hands out one already in the file.
  auto keep = [this](const std::string& id) { ids_.insert(id); };
  for (const auto& r : data_.Agents) keep(r.ID);
  for (const auto& r : data_.Templates) keep(r.ID);
  for (const auto& r : data_.Jobs) keep(r.ID);
  for (const auto& r : data_.Transfers) keep(r.ID);
  for (const auto& r : data_.Triggers) keep(r.ID);
  for (const auto& r : data_.Firings) keep(r.ID);
  for (const auto& r : data_.Audit) keep(r.ID);
  // Rebuilds the agent-list cache on next use; savedVersion_ = version_ marks the fresh state as
  // saved.
  ++agentsVersion_;
  savedVersion_ = version_;
  return {};
}

util::Error State::save(const std::filesystem::path& file, bool force) {
  // Saves run one at a time, so two can't race on the file or on savedVersion_.
  std::lock_guard saving(saveMu_);
  std::string text;
  std::uint64_t version = 0;
  if (pristine_) {
    // The entry as written goes to the file; the exclusive lock covers swapping it in and out.
    std::unique_lock lock(mu_);
    version = version_;
    if (!force && version == savedVersion_) return {};
    // The entries as written, and those added since linked to them again.
    std::vector<models::AuditLog> written = data_.Audit;
    std::copy(pristine_->entries.begin(), pristine_->entries.end(),
              written.begin() + static_cast<std::ptrdiff_t>(pristine_->index));
    for (size_t i = pristine_->index + pristine_->entries.size(); i < written.size(); ++i) {
      written[i].PreviousHash = written[i - 1].Hash;
      written[i].Hash = audit::hashEntry(written[i]);
    }
    auto swapIn = [&] {
      std::swap(data_.Audit, written);
      std::swap(data_.LastVerified, pristine_->lastVerified);
    };
    // Swapped in only to serialise and straight back, so memory keeps the altered chain while the
    // file gets the written one.
    swapIn();
    text = models::toJSON(data_, 2);
    swapIn();
  } else {
    std::shared_lock lock(mu_);
    version = version_;
    if (!force && version == savedVersion_) return {};
    text = models::toJSON(data_, 2);
  }
  // On failure savedVersion_ stays as it was, so the next save tries again.
  if (auto err = util::writeFileAtomic(file, text, 0600)) return err;
  std::unique_lock lock(mu_);
  // The version captured before writing is stored, so changes made during the write still count as
  // unsaved.
  savedVersion_ = version;
  return {};
}

util::Error State::changeAudit(std::int64_t sequence,
                               util::Error (*change)(std::vector<models::AuditLog>&,
                                                     std::int64_t)) {
  std::unique_lock lock(mu_);
  // Only one change to the chain is allowed until a load clears pristine_.
  if (pristine_) return util::Error::New("the audit chain was already changed");
  for (size_t i = 0; i < data_.Audit.size(); ++i) {
    if (data_.Audit[i].SequenceNumber != sequence) continue;
    // The entries from the changed one to the end, with LastVerified, as they were before the
    // change.
    Pristine original{i,
                      {data_.Audit.begin() + static_cast<std::ptrdiff_t>(i), data_.Audit.end()},
                      data_.LastVerified};
    // When the change reports an error, pristine_ stays unset.
    if (auto err = change(data_.Audit, sequence)) return err;
    pristine_ = std::move(original);
    return {};
  }
  return util::Error::New("no audit entry with sequence number " + std::to_string(sequence));
}

util::Error State::tamperAudit(std::int64_t sequence) {
  return changeAudit(sequence, audit::tamper);
}

util::Error State::rewriteAudit(std::int64_t sequence) {
  return changeAudit(sequence, audit::rewrite);
}

}  // namespace pvx::sandbox
