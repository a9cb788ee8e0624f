/*
 * Builds the sample plugin packages in memory as gzip-compressed tar archives through libarchive
 * and writes them, with their JSON records, into the registry directory. samples() describes each
 * package's files and the case it demonstrates. writeSamplePlugins() builds each archive with
 * buildTarGz and derives the record's checksum from it. For the signed sample it also makes a
 * signature with a key generated on that call, and it writes the package, the record and the
 * public key.
 */
#include "samples.hpp"

#include <archive.h>
#include <archive_entry.h>

#include "crypto.hpp"
#include "plugin/registry/types.hpp"
#include "util/files.hpp"

namespace pvx::sandbox {

namespace fs = std::filesystem;
using plugin::registry::Plugin;

namespace {

// The libarchive write callback. target is the std::string passed to archive_write_open, and
// returning size tells libarchive that every byte was taken.
la_ssize_t appendTo(archive*, void* target, const void* data, size_t size) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

std::string script(const std::string& name, const std::string& body) {
  return "#!/bin/sh\n# " + name + " - Parvex agent plugin\nset -eu\n" + body;
}

// The manifest names the plugin, its version and the entrypoint path inside the archive, with a
// fixed api field of 2.
std::string manifest(const Plugin& p, const std::string& entry) {
  return "{\n  \"name\": \"" + p.Name + "\",\n  \"version\": \"" + p.Version +
         "\",\n  \"entrypoint\": \"" + entry + "\",\n  \"api\": 2\n}\n";
}

// record becomes the published JSON, kind decides how its checksum and signature are set, and
// shows is the text appended to the summary line.
struct Sample {
  Plugin record;
  std::vector<SampleTarEntry> files;
  enum class Kind { Plain, Signed, WrongChecksum } kind;
  std::string shows;
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  {
    Plugin p;
    p.Name = "csv-export";
    p.Version = "1.2.0";
    p.Author = "Parvex Labs";
    p.Description =
        "Exports transfer reports and audit summaries as CSV files into a watched folder, with "
        "configurable columns, delimiters and daily rotation.";
    p.Homepage = "https://plugins.parvex.io/csv-export";
    p.Repository = "https://github.com/parvex-labs/pvx-plugin-csv-export";
    p.License = "Apache-2.0";
    p.Permissions = {"read:transfers", "read:audit", "write:filesystem"};
    p.Metadata = std::map<std::string, std::string>{
        {"category", "reporting"}, {"tags", "csv,export,reports"}, {"min_agent_version", "2.3.0"}};
    // Each entry is a name, data, mode and directory flag; entries without a mode get 0644. Only
    // this sample adds an explicit "bin" directory entry.
    out.push_back({p,
                   {{"bin", "", 0755, true},
                    {"bin/csv-export",
                     script("csv-export", "exec pvx-plugin-runtime csv-export \"$@\"\n"), 0755},
                    {"plugin.json", manifest(p, "bin/csv-export")},
                    {"templates/transfers.csv.tmpl",
                     "id,agent,source,destination,status,bytes,completed_at\n"},
                    {"README.md", "# csv-export\n\nWrites daily CSV reports of transfers.\n"}},
                   Sample::Kind::Plain,
                   "unsigned"});
  }
  {
    Plugin p;
    p.Name = "slack-notifier";
    p.Version = "2.0.1";
    p.Author = "Parvex Labs";
    p.Description =
        "Posts transfer failures, trigger errors and agent outages to Slack channels, with "
        "per-agent routing and quiet hours.";
    p.Homepage = "https://plugins.parvex.io/slack-notifier";
    p.Repository = "https://github.com/parvex-labs/pvx-plugin-slack-notifier";
    p.License = "MIT";
    p.Permissions = {"read:transfers", "read:agents", "network:outbound"};
    p.Metadata = std::map<std::string, std::string>{{"category", "notifications"},
                                                    {"tags", "slack,alerts,chat"},
                                                    {"min_agent_version", "2.4.0"}};
    out.push_back(
        {p,
         {{"bin/slack-notifier",
           script("slack-notifier", "exec pvx-plugin-runtime slack-notifier \"$@\"\n"), 0755},
          {"plugin.json", manifest(p, "bin/slack-notifier")},
          {"config/slack.example.toml",
           "webhook_url = \"https://hooks.slack.com/services/T000/B000/XXXX\"\n"
           "channel = \"#mft-alerts\"\nquiet_hours = \"22:00-06:00\"\n"},
          {"README.md", "# slack-notifier\n\nSends transfer alerts to Slack.\n"}},
         Sample::Kind::Signed,
         "signed with Ed25519"});
  }
  {
    Plugin p;
    p.Name = "s3-archiver";
    p.Version = "0.9.0";
    p.Author = "Community";
    p.Description =
        "Moves completed transfers older than their retention period into S3 Glacier and leaves "
        "a manifest behind.";
    p.Homepage = "https://plugins.parvex.io/s3-archiver";
    p.License = "BSD-3-Clause";
    p.Permissions = {"read:transfers", "write:storage", "network:outbound"};
    p.Metadata = std::map<std::string, std::string>{{"category", "storage"},
                                                    {"tags", "s3,archive,retention"}};
    out.push_back({p,
                   {{"bin/s3-archiver",
                     script("s3-archiver", "exec pvx-plugin-runtime s3-archiver \"$@\"\n"), 0755},
                    {"plugin.json", manifest(p, "bin/s3-archiver")}},
                   Sample::Kind::WrongChecksum,
                   "publishes a wrong checksum"});
  }
  return out;
}

}  // namespace

util::Result<std::string> buildTarGz(const std::vector<SampleTarEntry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  if (!a) return util::Error::New("failed to create an archive writer");
  // Every failure after the writer exists goes through fail. It reads the error text before
  // freeing the writer, so each path frees the writer exactly once.
  auto fail = [&](const char* what) {
    std::string text = std::string(what) + ": " +
                       (archive_error_string(a) ? archive_error_string(a) : "unknown error");
    archive_write_free(a);
    return util::Error::New(text);
  };
  if (archive_write_add_filter_gzip(a) != ARCHIVE_OK) return fail("gzip filter");
  if (archive_write_set_format_pax_restricted(a) != ARCHIVE_OK) return fail("tar format");
  // No open or close callback is needed, because the archive goes straight into out through
  // appendTo.
  if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK) return fail("open");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, 1735689600, 0);  // one release date for every file
    archive_entry_set_filetype(entry, e.directory ? AE_IFDIR : AE_IFREG);
    // Directories carry no data, so their size is 0 and no data is written for them.
    archive_entry_set_size(entry, e.directory ? 0 : static_cast<la_int64_t>(e.data.size()));
    const int rc = archive_write_header(a, entry);
    // The entry can be freed once its header is written; the data is written separately.
    archive_entry_free(entry);
    if (rc != ARCHIVE_OK) return fail("entry header");
    if (!e.data.empty() && archive_write_data(a, e.data.data(), e.data.size()) < 0) {
      return fail("entry data");
    }
  }
  // Closing flushes the rest of the gzip stream into out, so out is complete only after this call.
  if (archive_write_close(a) != ARCHIVE_OK) return fail("close");
  archive_write_free(a);
  return out;
}

util::Result<SampleSummary> writeSamplePlugins(const fs::path& dir) {
  if (auto err = util::ensureDir(dir / "keys", 0755)) return err;
  // A new key is made on every call, so the signature and the published public key change with
  // each run.
  auto key = SigningKey::Generate();
  if (!key) return key.error();
  SampleSummary summary;
  for (auto& s : samples()) {
    auto package = buildTarGz(s.files);
    if (!package) return util::wrap("failed to build sample " + s.record.Name, package.error());
    Plugin& p = s.record;
    // The checksum covers exactly the bytes written below, so a client that hashes the download
    // gets the same value.
    p.Checksum = sha256Hex(*package);
    if (s.kind == Sample::Kind::WrongChecksum) {
      // A digest of other bytes: what a registry serving a swapped package would publish.
      p.Checksum = sha256Hex(*package + "tampered");
    }
    if (s.kind == Sample::Kind::Signed) {
      // The signature covers the package bytes, not the record.
      auto signature = (*key)->sign(*package);
      if (!signature) return signature.error();
      p.Signature = base64(*signature);
      summary.signedPlugin = p.Name;
      summary.publicKeyBase64 = base64((*key)->publicKey());
      summary.publicKeyFile = dir / "keys" / (p.Name + "-key.pub");
      if (auto err =
              util::writeFileAtomic(summary.publicKeyFile, summary.publicKeyBase64 + "\n", 0644)) {
        return err;
      }
    }
    const std::string stem = p.Name + "-" + p.Version;
    // The package is written before its record. Any failure returns at once and leaves the samples
    // already written in place.
    if (auto err = util::writeFileAtomic(dir / (stem + ".tar.gz"), *package, 0644)) return err;
    if (auto err =
            util::writeFileAtomic(dir / (stem + ".json"), models::toJSON(p, 2) + "\n", 0644)) {
      return err;
    }
    summary.packages.push_back(p.Name + " " + p.Version + " (" + s.shows + ")");
  }
  return summary;
}

}  // namespace pvx::sandbox
