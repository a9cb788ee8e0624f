// A list of named records kept in one JSON file (under ~/.pvxctl), read whole for every operation
// and rewritten whole after every change.
//
// The file is replaced atomically (temporary file and rename), and every read-modify-write holds
// an advisory lock on "<file>.lock" for its whole length, so two processes that change the file at
// once never lose each other's change.
//
// A Traits type names the record and its file:
//   using Record = ...;              // with ID, Name, CreatedAt, UpdatedAt
//   static constexpr std::string_view fileName, notFound, duplicateName, idWord;
//   static bool decode(json::Reader&, Record&);
//   static void encode(json::Writer&, const Record&);
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/clock.hpp"
#include "util/error.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/time.hpp"

namespace pvx::util {

// An identifier from a name: spaces become dashes, the text is lower-cased, outer dashes are
// dropped and runs of dashes collapsed ("word" when nothing is left), then "-YYYYMMDD-HHMMSS"
// of the local time is appended.
std::string generateID(std::string_view name, std::string_view word, const Time& now);

template <class Traits>
class RecordStore {
 public:
  using Record = typename Traits::Record;

  // The store of <dir>/<Traits::fileName>; dir is created (0700) when missing. clock stamps the
  // records' times.
  static Result<RecordStore> New(const std::filesystem::path& dir,
                                 std::shared_ptr<const Clock> clock = systemClock());
  explicit RecordStore(std::filesystem::path path,
                       std::shared_ptr<const Clock> clock = systemClock())
      : path_(std::move(path)), clock_(std::move(clock)) {}

  const std::filesystem::path& path() const { return path_; }

  // The records in file order; none when the file does not exist.
  Result<std::vector<Record>> Load() const;
  Result<std::vector<Record>> List() const { return Load(); }
  // Replaces the file with the list.
  Error Save(const std::vector<Record>& records) const;
  // The first record whose ID or Name equals key.
  Result<Record> Get(std::string_view key) const;
  // Appends a record with a new ID (unless it has one) and the current time; names are unique.
  Error Add(Record record) const;
  // Applies change to the first record whose ID or Name equals key and stamps UpdatedAt.
  Error Update(std::string_view key, const std::function<void(Record&)>& change) const;
  // Drops every record whose ID or Name equals key.
  Error Remove(std::string_view key) const;

  // The file form: two-space indented array, no final line break.
  static std::string Encode(const std::vector<Record>& records);

 private:
  Error saveUnlocked(const std::vector<Record>& records) const;
  std::filesystem::path path_;
  std::shared_ptr<const Clock> clock_;
};

// ---- inline implementations -----------------------------------------------------------------

template <class Traits>
Result<RecordStore<Traits>> RecordStore<Traits>::New(const std::filesystem::path& dir,
                                                     std::shared_ptr<const Clock> clock) {
  if (auto err = ensureDir(dir, 0700)) return err;
  return RecordStore(dir / std::string(Traits::fileName), std::move(clock));
}

template <class Traits>
Result<std::vector<typename Traits::Record>> RecordStore<Traits>::Load() const {
  std::vector<Record> records;
  auto data = readFile(path_);
  if (!data) {
    if (isNotExist(data.error())) return records;
    return data.error();
  }
  auto err = json::parse(*data, [&](json::Reader& r) {
    json::Kind kind = json::Kind::Null;
    if (!r.peek(kind)) return false;
    if (kind == json::Kind::Null) return r.readNull();
    if (kind != json::Kind::Array) return r.typeError("", "array", kind);
    if (!r.beginArray()) return false;
    while (r.nextElement()) {
      records.emplace_back();
      if (!Traits::decode(r, records.back())) return false;
    }
    return !r.failed();
  });
  if (err) return err;
  return records;
}

template <class Traits>
std::string RecordStore<Traits>::Encode(const std::vector<Record>& records) {
  std::string out;
  json::Writer w(out, 2);
  w.beginArray();
  for (const auto& record : records) Traits::encode(w, record);
  w.endArray();
  return out;
}

template <class Traits>
Error RecordStore<Traits>::saveUnlocked(const std::vector<Record>& records) const {
  return writeFileAtomic(path_, Encode(records), 0600);
}

template <class Traits>
Error RecordStore<Traits>::Save(const std::vector<Record>& records) const {
  auto lock = FileLock::acquire(path_);
  if (!lock) return lock.error();
  return saveUnlocked(records);
}

template <class Traits>
Result<typename Traits::Record> RecordStore<Traits>::Get(std::string_view key) const {
  auto records = Load();
  if (!records) return records.error();
  for (auto& record : *records) {
    if (record.ID == key || record.Name == key) return std::move(record);
  }
  return Error::New(std::string(Traits::notFound));
}

template <class Traits>
Error RecordStore<Traits>::Add(Record record) const {
  auto lock = FileLock::acquire(path_);
  if (!lock) return lock.error();
  auto records = Load();
  if (!records) return records.error();
  for (const auto& existing : *records) {
    if (existing.Name == record.Name) return Error::New(std::string(Traits::duplicateName));
  }
  const Time now = clock_->localNow();
  record.CreatedAt = now;
  record.UpdatedAt = now;
  if (record.ID.empty()) record.ID = generateID(record.Name, Traits::idWord, now);
  records->push_back(std::move(record));
  return saveUnlocked(*records);
}

template <class Traits>
Error RecordStore<Traits>::Update(std::string_view key,
                                  const std::function<void(Record&)>& change) const {
  auto lock = FileLock::acquire(path_);
  if (!lock) return lock.error();
  auto records = Load();
  if (!records) return records.error();
  for (auto& record : *records) {
    if (record.ID == key || record.Name == key) {
      change(record);
      record.UpdatedAt = clock_->localNow();
      return saveUnlocked(*records);
    }
  }
  return Error::New(std::string(Traits::notFound));
}

template <class Traits>
Error RecordStore<Traits>::Remove(std::string_view key) const {
  auto lock = FileLock::acquire(path_);
  if (!lock) return lock.error();
  auto records = Load();
  if (!records) return records.error();
  std::vector<Record> kept;
  for (auto& record : *records) {
    if (record.ID != key && record.Name != key) kept.push_back(std::move(record));
  }
  if (kept.size() == records->size()) return Error::New(std::string(Traits::notFound));
  return saveUnlocked(kept);
}

}  // namespace pvx::util
