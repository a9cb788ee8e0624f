/*
 * Builds byte-exact test inputs for the plugin installer and verifier. writeArchive drives
 * libarchive into an in-memory string and serves tarArchive, gzip and buildPackage, which differ
 * only in whether a gzip filter is added and whether the format is tar or raw. rawTar skips
 * libarchive and assembles 512-byte tar headers field by field through putNumber and putText, so
 * tests can set sizes, types, link targets and GNU sparse maps directly. paxRecord formats one pax
 * extended-header line, sha256 returns a lowercase hex digest, and SigningKey wraps a sandbox
 * signing key, turning its errors into exceptions.
 */
#include "plugin/package_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

namespace pvx::testing {

namespace {

// libarchive write callback: appends each block to the std::string passed as client data and
// reports the whole block as written.
la_ssize_t appendTo(archive*, void* target, const void* data, size_t size) {
  static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// ARCHIVE_OK and ARCHIVE_WARN pass; only failed or fatal codes throw, carrying libarchive's own
// message.
void check(archive* a, int rc) {
  if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a));
}

// Writes entries with the given filter and format into a string.
std::string writeArchive(const std::vector<TarEntry>& entries, bool compress, bool raw) {
  std::string out;
  archive* a = archive_write_new();
  // The filter is added before open; combined with the raw format, the result is a single gzip
  // stream of the data with no tar framing.
  if (compress) check(a, archive_write_add_filter_gzip(a));
  check(a, raw ? archive_write_set_format_raw(a) : archive_write_set_format_pax_restricted(a));
  // No block padding: the tests cut and join streams at exact lengths.
  archive_write_set_bytes_in_last_block(a, 1);
  // &out is the client data appendTo writes into, so out must stay alive until archive_write_close
  // has flushed.
  check(a, archive_write_open(a, &out, nullptr, appendTo, nullptr));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    // Size defaults to zero so that entries other than regular files carry no data.
    archive_entry_set_size(entry, 0);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
        break;
      case TarEntry::Kind::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // A hard link is written as a regular-file entry that names its link target.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.link.c_str());
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
      case TarEntry::Kind::BlockDevice:
        archive_entry_set_filetype(entry, AE_IFBLK);
        archive_entry_set_rdevmajor(entry, 8);
        archive_entry_set_rdevminor(entry, 0);
        break;
      case TarEntry::Kind::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    check(a, archive_write_header(a, entry));
    // archive_write_data returns a negative count on failure, which is turned into a throw through
    // check with libarchive's error string.
    if (!e.data.empty() && archive_write_data(a, e.data.data(), e.data.size()) < 0) {
      check(a, ARCHIVE_FATAL);
    }
    archive_entry_free(entry);
  }
  check(a, archive_write_close(a));
  archive_write_free(a);
  return out;
}

// value in a header field of width bytes: octal digits and a NUL when they fit, else base-256
// (a 0x80 marker, then the value big-endian).
void putNumber(char* field, size_t width, std::uint64_t value) {
  // limit is 8^(width-1), one more than the largest value that fits in width-1 octal digits; for
  // width 8 it is 2097152, so 0644 becomes "0000644" followed by NUL.
  std::uint64_t limit = 1;
  for (size_t i = 0; i + 1 < width; ++i) limit *= 8;
  if (value < limit) {
    // Digits are filled from position width-2 down to 0, so smaller values get leading zeros.
    for (size_t i = width - 1; i-- > 0; value /= 8) field[i] = static_cast<char>('0' + value % 8);
    field[width - 1] = '\0';
    return;
  }
  field[0] = static_cast<char>(0x80);
  // The remaining width-1 bytes hold the value big-endian, the lowest byte in the last position.
  for (size_t i = width - 1; i > 0; --i, value >>= 8) field[i] = static_cast<char>(value & 0xff);
}

void putText(char* field, size_t width, const std::string& text) {
  // Text exactly as long as the field is copied with no NUL; shorter text stays terminated because
  // the header starts zeroed.
  if (text.size() > width) throw std::invalid_argument("tar field too long: " + text);
  text.copy(field, text.size());
}

}  // namespace

std::string rawTar(const std::vector<RawTarEntry>& entries) {
  std::string out;
  // Each entry takes a 512-byte header plus its data rounded up to whole blocks, and the end takes
  // two zero blocks; for 600 data bytes that is 512 + 1024 + 1024.
  size_t total = 1024;
  for (const auto& e : entries) total += 512 + (e.data.size() + 511) / 512 * 512;
  out.reserve(total);
  for (const auto& e : entries) {
    char h[512] = {};
    putText(h, 100, e.name);
    putNumber(h + 100, 8, 0644);
    putNumber(h + 108, 8, 0);
    putNumber(h + 116, 8, 0);
    // An explicit e.size lets the header declare a size different from the data actually appended.
    putNumber(h + 124, 12, e.size.value_or(e.data.size()));
    putNumber(h + 136, 12, 0);
    h[156] = e.type;
    putText(h + 157, 100, e.link);
    // Type 'S' gets the old GNU magic with a sparse map and real size; every other type gets the
    // POSIX "ustar" magic and version "00".
    const bool gnu = e.type == 'S';
    putText(h + 257, 8,
            gnu ? std::string("ustar  ", 8)
                : std::string("ustar\0"
                              "00",
                              8));
    if (gnu) {
      if (e.sparse.size() > 4) throw std::invalid_argument("more than four sparse blocks");
      for (size_t i = 0; i < e.sparse.size(); ++i) {
        // Each sparse pair is an offset and a length, packed 24 bytes apart, with at most four
        // fitting in the header.
        putNumber(h + 386 + 24 * i, 12, e.sparse[i].first);
        putNumber(h + 398 + 24 * i, 12, e.sparse[i].second);
      }
      putNumber(h + 483, 12, e.realSize);
    }
    // The checksum is the byte sum with its own field taken as spaces.
    std::fill(h + 148, h + 156, ' ');
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    // Width 7 gives six octal digits and a NUL, leaving the eighth byte as the space written by
    // fill.
    putNumber(h + 148, 7, sum);
    out.append(h, sizeof h);
    out += e.data;
    // Pads the data to a 512-byte boundary: 600 bytes get 424 zeros, and 512 bytes get none.
    out.append((512 - e.data.size() % 512) % 512, '\0');
  }
  return out.append(1024, '\0');
}

std::string paxRecord(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // The length counts its own digits.
  size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

TarEntry file(std::string name, std::string data, mode_t mode) {
  return {std::move(name), TarEntry::Kind::File, std::move(data), mode, ""};
}
TarEntry dir(std::string name) {
  return {std::move(name), TarEntry::Kind::Dir, "", 0755, ""};
}
TarEntry symlink(std::string name, std::string target) {
  return {std::move(name), TarEntry::Kind::Symlink, "", 0777, std::move(target)};
}

std::string tarArchive(const std::vector<TarEntry>& entries) {
  return writeArchive(entries, false, false);
}

std::string gzip(const std::string& data) {
  // Wrapping the data in a single raw-format entry yields gzip output of the data alone.
  return writeArchive({file("data", data)}, true, true);
}

std::string buildPackage(const std::vector<TarEntry>& entries) {
  return writeArchive(entries, true, false);
}

// For SHA-256 the digest is 32 bytes, giving 64 lowercase hex characters.
std::string sha256(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  EVP_DigestUpdate(ctx, data.data(), data.size());
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < size; ++i) {
    // buf holds two hex digits and the NUL that snprintf writes.
    snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

// A generation failure throws so a test stops at once instead of running on without a key.
SigningKey::SigningKey() {
  auto key = sandbox::SigningKey::Generate();
  if (!key) throw std::runtime_error(key.error().text());
  key_ = std::move(*key);
}

std::string SigningKey::sign(const std::string& message) const {
  // key_ is set by the constructor, so sign only has to turn a signing failure into an exception.
  auto signature = key_->sign(message);
  if (!signature) throw std::runtime_error(signature.error().text());
  return *signature;
}

}  // namespace pvx::testing
