// libFuzzer target for the plugin package extractor.
//
// Each input is a package (.tar.gz) unpacked into a fresh directory three levels below a run
// directory that also holds a sentinel file. Whatever the package holds, afterwards:
//  - nothing exists in the run directory but the extraction directory, its parents and the
//    sentinel, and the sentinel is unchanged;
//  - the extraction directory holds only regular files (without set-id or sticky bits) and
//    directories;
//  - the files add up to at most kLimits.maxBytes and number at most kLimits.maxEntries.
// A broken rule aborts with a message, which libFuzzer reports as a crash.
//
// Byte flips of a gzip stream rarely survive its checksum, so the custom mutator below unpacks
// the input, edits it as a list of tar entries (names, types, size, link and sparse fields, pax
// records, data), and packs it again.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "plugin/installer/extract.hpp"

namespace fs = std::filesystem;
using pvx::plugin::installer::ExtractLimits;
using pvx::plugin::installer::extractPackage;

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

// Small caps, so that inputs reach them cheaply.
constexpr ExtractLimits kLimits{.maxBytes = 256 << 10, .maxEntries = 64};
// The most uncompressed tar the mutator works on; zeros beyond it are cut.
constexpr size_t kMaxTar = 1 << 20;
// Tar's unit: every header, and every data section after padding, fills a whole number of blocks
// of this size.
constexpr size_t kBlock = 512;
// Written to outside/sentinel before each run; checkRun compares the file's bytes with this text
// exactly.
constexpr std::string_view kSentinel = "untouched";

// Every broken rule ends here; abort rather than exit, so that libFuzzer records the input as a
// crash.
[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "extract_fuzz: %s\n", what.c_str());
  abort();
}

// ---- the target ----

// Every input creates and removes a directory tree: on a disk file system that is mostly
// waiting for the journal, so /dev/shm is taken when TMPDIR does not say otherwise.
fs::path workDir() {
  const char* tmp = getenv("TMPDIR");
  // A set, non-empty TMPDIR wins; then /dev/shm if it is a directory; otherwise the library's temp
  // directory.
  const fs::path parent = tmp && *tmp                    ? fs::path(tmp)
                          : fs::is_directory("/dev/shm") ? fs::path("/dev/shm")
                                                         : fs::temp_directory_path();
  std::string base = (parent / "pvx-extract-fuzz.XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place inside base's buffer, so base afterwards names the
  // directory that was created.
  if (!mkdtemp(base.data())) fail("mkdtemp failed");
  // The atexit callback must be a lambda without captures so it converts to a plain function
  // pointer, hence the path is kept in a function-local static.
  static const std::string removed = base;
  atexit([] {
    std::error_code ec;
    fs::remove_all(removed, ec);
  });
  return base;
}

// Walks the whole run tree once: paths outside dir must be on the fixed list, paths inside it must
// be regular files or directories, and sizes and counts are summed for the caps.
void checkRun(const fs::path& run, const fs::path& dir) {
  // Exactly the directories made by LLVMFuzzerTestOneInput plus the sentinel; dir itself is
  // allowed separately below.
  const fs::path allowed[] = {run / "1", run / "1/2", run / "1/2/3", run / "outside",
                              run / "outside/sentinel"};
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::error_code ec;
  // The iterator is built with an error code, so a failure to open the run directory shows up in
  // ec on the first pass and reaches fail.
  for (auto it = fs::recursive_directory_iterator(run, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) fail("cannot walk " + run.string() + ": " + ec.message());
    const fs::path& path = it->path();
    // The trailing slash keeps a sibling such as run/1/2/3/xy from passing as being inside
    // run/1/2/3/x.
    if (!path.string().starts_with(dir.string() + "/")) {
      if (path != dir &&
          std::find(std::begin(allowed), std::end(allowed), path) == std::end(allowed)) {
        fail("written outside the extraction directory: " + path.string());
      }
      continue;
    }
    struct stat st {};
    // lstat, not stat, so a symbolic link is seen as a link and fails below instead of being
    // judged by its target.
    if (lstat(path.c_str(), &st) != 0) fail("lstat " + path.string());
    if (S_ISREG(st.st_mode)) {
      bytes += static_cast<std::uint64_t>(st.st_size);
      ++files;
      // 07000 covers set-user-id, set-group-id and sticky; a mode such as 04755 from the mutator
      // fails here if kept.
      if (st.st_mode & 07000) fail("set-id or sticky bits on " + path.string());
    } else if (!S_ISDIR(st.st_mode)) {
      fail("neither a file nor a directory: " + path.string());
    }
  }
  // Checked after the walk, so the totals cover every regular file under dir, at any depth.
  if (bytes > kLimits.maxBytes) fail("unpacked " + std::to_string(bytes) + " bytes");
  if (files > kLimits.maxEntries) fail("unpacked " + std::to_string(files) + " files");
  std::ifstream in(run / "outside/sentinel", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text != kSentinel) fail("the sentinel changed");
}

// ---- tar entries ----

struct Entry {
  std::string header = std::string(kBlock, '\0');
  std::string data;
  // Set only by mutation case 5; serialise otherwise rewrites the size field from data.size().
  bool keepSize = false;  // the size field was set on purpose: do not make it match the data
};

// Decodes a numeric header field. A first byte with the high bit set means base-256: that byte is
// skipped and the rest read big-endian, keeping the low 64 bits. Otherwise it is octal text:
// spaces before any non-zero digit are skipped and the first non-octal character ends the number,
// e.g. " 17\0" gives 15.
std::uint64_t readNumber(std::string_view field) {
  if (!field.empty() && (static_cast<unsigned char>(field[0]) & 0x80)) {
    std::uint64_t v = 0;
    for (size_t i = 1; i < field.size(); ++i) v = (v << 8) | static_cast<unsigned char>(field[i]);
    return v;
  }
  std::uint64_t v = 0;
  for (char c : field) {
    if (c == ' ' && v == 0) continue;
    if (c < '0' || c > '7') break;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Inverse of readNumber. Octal is used when the value fits in width-1 digits plus a NUL: for width
// 12 that is below 8^11, so 077777777777 stays octal and 1<<33 switches to base-256, with 0x80 in
// the first byte and the value's low bytes big-endian in the other eleven.
void putNumber(std::string& header, size_t at, size_t width, std::uint64_t value) {
  std::uint64_t limit = 1;
  for (size_t i = 0; i + 1 < width; ++i) limit *= 8;
  if (value < limit) {
    for (size_t i = width - 1; i-- > 0; value /= 8) {
      header[at + i] = static_cast<char>('0' + value % 8);
    }
    header[at + width - 1] = '\0';
    return;
  }
  header[at] = static_cast<char>(0x80);
  for (size_t i = width - 1; i > 0; --i, value >>= 8) {
    header[at + i] = static_cast<char>(value & 0xff);
  }
}

// Clears the whole field first, so a shorter text leaves no bytes from the old one; text longer
// than width is cut and then carries no NUL.
void putText(std::string& header, size_t at, size_t width, std::string_view text) {
  std::fill(header.begin() + at, header.begin() + at + width, '\0');
  text.copy(header.data() + at, std::min(width, text.size()));
}

std::string nameOf(const Entry& e) {
  std::string_view h = e.header;
  // Ends at the first NUL, or at 100 bytes when the name field has none.
  return std::string(h.substr(0, std::min<size_t>(h.find('\0'), 100)));
}

// Splits an uncompressed tar into entries. It stops at the first all-zero block or when less than
// a block is left. The data length comes from the size field but is clamped to what remains, and
// the skip is rounded up to whole blocks: a size of 513 takes 513 data bytes and skips 1024.
std::vector<Entry> parseTar(std::string_view tar) {
  std::vector<Entry> entries;
  while (tar.size() >= kBlock) {
    std::string_view header = tar.substr(0, kBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) break;
    tar.remove_prefix(kBlock);
    Entry e;
    e.header.assign(header);
    const std::uint64_t size =
        std::min<std::uint64_t>(readNumber(header.substr(124, 12)), tar.size());
    e.data.assign(tar.substr(0, size));
    tar.remove_prefix(std::min<std::uint64_t>((size + kBlock - 1) / kBlock * kBlock, tar.size()));
    entries.push_back(std::move(e));
  }
  return entries;
}

// Rewrites each header in place before copying it out, so the caller's entries end up holding the
// sizes and checksums that were written. Two zero blocks end the archive.
std::string serialise(std::vector<Entry>& entries, bool fixChecksums) {
  std::string out;
  for (auto& e : entries) {
    if (!e.keepSize) putNumber(e.header, 124, 12, e.data.size());
    if (fixChecksums) {
      // The checksum is the byte sum of the header with its own 8-byte field counted as spaces. It
      // is written as six octal digits and a NUL, leaving byte 155 a space.
      std::fill(e.header.begin() + 148, e.header.begin() + 156, ' ');
      unsigned sum = 0;
      for (unsigned char c : e.header) sum += c;
      putNumber(e.header, 148, 7, sum);
    }
    out += e.header;
    out += e.data;
    // Pads the data to the next block boundary: 0 bytes when it is already a multiple of 512, 511
    // when it is one over.
    out.append((kBlock - e.data.size() % kBlock) % kBlock, '\0');
  }
  return out.append(2 * kBlock, '\0');
}

// Window bits 15+16 accept gzip framing only. Decoding stops at the end of the stream or once out
// reaches kMaxTar; out can pass it by up to one buffer. A tar cut at the cap still counts as
// success, so large inputs stay mutable.
bool gunzip(std::string_view in, std::string& out) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < kMaxTar) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END || out.size() >= kMaxTar;
}

// deflateBound sizes the output for the whole input, which lets a single Z_FINISH call finish the
// stream. A failed init returns an empty string, which the callers treat like an output that does
// not fit.
std::string gzipOf(std::string_view in, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ---- mutations ----

class Mutator {
 public:
  explicit Mutator(unsigned seed) : rng_(seed) {}

  // Uniform in [0, n); n of 0 gives 0 so that empty lists need no special case at the call sites.
  size_t below(size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_);
  }
  bool oneIn(size_t n) { return below(n) == 0; }

  // A quarter of calls give a small value below 4096, an eighth of the rest a raw 64-bit draw, and
  // the remainder a table value. The table sits around the block size, the byte cap and the octal
  // and base-256 edges of putNumber's 12-byte fields.
  std::uint64_t number() {
    static const std::uint64_t interesting[] = {0,
                                                1,
                                                2,
                                                511,
                                                512,
                                                513,
                                                kLimits.maxBytes - 1,
                                                kLimits.maxBytes,
                                                kLimits.maxBytes + 1,
                                                077777777777,
                                                std::uint64_t{1} << 33,
                                                std::uint64_t{1} << 62,
                                                (std::uint64_t{1} << 63) - 2,
                                                (std::uint64_t{1} << 63) - 1,
                                                std::uint64_t{1} << 63,
                                                UINT64_MAX,
                                                UINT64_MAX - 511};
    if (oneIn(4)) return below(4096);
    if (oneIn(8)) return rng_();
    return interesting[below(std::size(interesting))];
  }

  // A third of the time, when entries exist, an existing name gets a prefix and suffix, so paths
  // collide with or climb out of earlier entries. Otherwise one to five parts are joined with '/';
  // "" and "/" among the parts give empty and doubled separators.
  std::string name(const std::vector<Entry>& entries) {
    static const char* const parts[] = {"..",      ".",        "",      "a",   "b",  "sub",
                                        "outside", "sentinel", "x",     "1",   "2",  "3",
                                        "/",       "a/..",     "../..", "...", "a b"};
    if (!entries.empty() && oneIn(3)) {
      std::string base = nameOf(entries[below(entries.size())]);
      static const char* const prefixes[] = {"", "./", "../", "/", "a/../", "./././"};
      static const char* const suffixes[] = {"", "/", "/.", "/..", "/a", "/../.."};
      return prefixes[below(std::size(prefixes))] + base + suffixes[below(std::size(suffixes))];
    }
    std::string out;
    const size_t n = 1 + below(5);
    for (size_t i = 0; i < n; ++i) {
      if (i) out += '/';
      out += parts[below(std::size(parts))];
    }
    return out;
  }

  // The buffer is grown to maxSize first because LLVMFuzzerMutate may lengthen the data up to the
  // capacity it is given. It is then cut to the length returned. A string already longer than
  // maxSize keeps its own length as the limit.
  void mutateBytes(std::string& s, size_t maxSize) {
    const size_t size = s.size();
    s.resize(std::max(maxSize, size));
    s.resize(LLVMFuzzerMutate(reinterpret_cast<uint8_t*>(s.data()), size, s.size()));
  }

  // Builds an entry with mode 0644, zero ids and time, and a type drawn from a table that holds
  // '0' three times out of fourteen. Size and checksum are left to serialise.
  Entry freshEntry(const std::vector<Entry>& entries) {
    Entry e;
    putText(e.header, 0, 100, name(entries));
    putText(e.header, 100, 8, "0000644");
    putText(e.header, 108, 8, "0000000");
    putText(e.header, 116, 8, "0000000");
    putText(e.header, 136, 12, "00000000000");
    static const char types[] = {'0', '0', '0', '5', '1', '2', '3',
                                 '4', '6', 'S', 'x', 'g', 'L', 'K'};
    e.header[156] = types[below(std::size(types))];
    // Hard links ('1') and symbolic links ('2') get a link target in the 100-byte field at 157.
    if (e.header[156] == '1' || e.header[156] == '2') putText(e.header, 157, 100, name(entries));
    setMagic(e, oneIn(2));
    if (e.header[156] == 'x')
      e.data = paxRecords(entries);
    else if (e.header[156] == '0' && oneIn(2))
      e.data = std::string(below(2000), 'd');
    return e;
  }

  // Writes the 8 bytes at 257: "ustar  " with its closing NUL for GNU, or "ustar\0" and version
  // "00" for POSIX.
  void setMagic(Entry& e, bool gnu) {
    putText(e.header, 257, 8,
            gnu ? std::string_view("ustar  ", 8)
                : std::string_view("ustar\0"
                                   "00",
                                   8));
  }

  // Builds one to three pax records of the form "length key=value\n", where length counts the
  // whole record including its own digits.
  std::string paxRecords(const std::vector<Entry>& entries) {
    static const char* const keys[] = {"path",
                                       "linkpath",
                                       "size",
                                       "GNU.sparse.size",
                                       "GNU.sparse.realsize",
                                       "GNU.sparse.numblocks",
                                       "GNU.sparse.offset",
                                       "GNU.sparse.numbytes",
                                       "GNU.sparse.map",
                                       "GNU.sparse.name",
                                       "GNU.sparse.major",
                                       "GNU.sparse.minor",
                                       "SCHILY.devmajor",
                                       "hdrcharset",
                                       "uid",
                                       "mtime"};
    std::string out;
    const size_t n = 1 + below(3);
    for (size_t i = 0; i < n; ++i) {
      const std::string key = keys[below(std::size(keys))];
      std::string value;
      if (key == "path" || key == "linkpath" || key == "GNU.sparse.name") {
        value = name(entries);
      } else if (key == "GNU.sparse.map") {
        value = std::to_string(number()) + "," + std::to_string(number());
      } else {
        value = oneIn(8) ? "-" + std::to_string(number()) : std::to_string(number());
      }
      const std::string body = " " + key + "=" + value + "\n";
      size_t length = body.size() + 1;
      while (std::to_string(length).size() + body.size() != length) ++length;
      out += std::to_string(length) + body;
    }
    return out;
  }

  // An empty list can only grow, so the first branch also rescues inputs that did not gunzip.
  // Otherwise one entry, e, gets one of fourteen edits.
  void mutate(std::vector<Entry>& entries) {
    if (entries.empty() || oneIn(12)) {
      entries.insert(entries.begin() + static_cast<long>(below(entries.size() + 1)),
                     freshEntry(entries));
      return;
    }
    Entry& e = entries[below(entries.size())];
    switch (below(14)) {
      case 0: mutateBytes(e.data, e.data.size() + 512); break;
      case 1: putText(e.header, 0, 100, name(entries)); break;
      case 2: {
        std::string n = nameOf(e);
        mutateBytes(n, 100);
        putText(e.header, 0, 100, n);
        break;
      }
      case 3: {
        static const char types[] = {'0', '\0', '1', '2', '3', '4', '5', '6', '7',
                                     'S', 'x',  'g', 'L', 'K', 'D', 'M', 'V', 'A'};
        e.header[156] = oneIn(8) ? static_cast<char>(rng_()) : types[below(std::size(types))];
        break;
      }
      case 4: putText(e.header, 157, 100, name(entries)); break;
      case 5:
        putNumber(e.header, 124, 12, number());
        e.keepSize = true;
        break;
      case 6:
        // Turns e into a GNU sparse entry: real size at 483, up to four offset/length pairs
        // starting at 386, and byte 482 as the flag for further sparse headers.
        e.header[156] = 'S';
        setMagic(e, true);
        putNumber(e.header, 483, 12, number());
        for (size_t i = 0, n = below(5); i < n; ++i) {
          putNumber(e.header, 386 + 24 * i, 12, number());
          putNumber(e.header, 398 + 24 * i, 12, number());
        }
        e.header[482] = oneIn(4) ? 1 : 0;
        break;
      case 7: {
        static const std::uint64_t modes[] = {0644, 0755, 07777, 04755, 0, 0777, 0100644};
        putNumber(e.header, 100, 8, modes[below(std::size(modes))]);
        break;
      }
      case 8: {
        // Copied before insert, because insert may reallocate the vector and leave e dangling.
        Entry copy = e;
        entries.insert(entries.begin() + static_cast<long>(below(entries.size() + 1)),
                       std::move(copy));
        break;
      }
      case 9: entries.erase(entries.begin() + static_cast<long>(below(entries.size()))); break;
      // The partner is drawn from all entries, so e may be swapped with itself and nothing
      // changes.
      case 10: std::swap(e, entries[below(entries.size())]); break;
      case 11: {
        // Zeros that compress to little: the caps' side of things.
        e.data.assign(
            std::min<size_t>(below(3) == 0 ? number() : below(2 * kLimits.maxBytes), kMaxTar / 2),
            '\0');
        break;
      }
      case 12: {
        std::string h = e.header;
        mutateBytes(h, kBlock);
        // LLVMFuzzerMutate may shorten the bytes; padding back to 512 keeps the header one block
        // long, as serialise needs.
        h.resize(kBlock, '\0');
        e.header = h;
        break;
      }
      case 13: {
        Entry pax;
        // The pax header starts as a copy of e's, so its name and other fields are e's. It is
        // inserted at e's index, directly in front of e, so its records apply to e.
        pax.header = e.header;
        pax.header[156] = oneIn(4) ? 'g' : 'x';
        setMagic(pax, false);
        pax.data = paxRecords(entries);
        entries.insert(entries.begin() + (&e - entries.data()), std::move(pax));
        break;
      }
    }
  }

  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

// Returns 0 when the bytes do not fit and also when there are none; callers treat 0 as nothing
// written.
size_t emit(std::string_view bytes, uint8_t* out, size_t maxSize) {
  if (bytes.size() > maxSize) return 0;
  memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Made once per process. Only run below it is rebuilt for each input, so each extraction starts
  // from the same tree.
  static const fs::path work = workDir();
  const fs::path run = work / "run";
  const fs::path dir = run / "1/2/3/x";
  std::error_code ec;
  fs::remove_all(run, ec);
  if (ec) fail("cannot clear " + run.string() + ": " + ec.message());
  fs::create_directories(dir);
  fs::create_directories(run / "outside");
  std::ofstream(run / "outside/sentinel", std::ios::binary) << kSentinel;

  const std::string_view package(reinterpret_cast<const char*>(data), size);
  (void)extractPackage(package, dir, kLimits);
  checkRun(run, dir);
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize,
                                          unsigned int seed) {
  Mutator m(seed);
  // Now and then the gzip layer itself.
  if (m.oneIn(16)) return LLVMFuzzerMutate(data, size, maxSize);
  std::string tar;
  std::vector<Entry> entries;
  // A failed gunzip leaves entries empty, and mutate then starts again from one fresh entry.
  if (gunzip(std::string_view(reinterpret_cast<const char*>(data), size), tar)) {
    entries = parseTar(tar);
  }
  for (size_t i = 0, n = 1 + m.below(4); i < n; ++i) m.mutate(entries);
  // Cut to four times the entry cap, so packages can go over maxEntries without growing without
  // bound.
  if (entries.size() > 4 * kLimits.maxEntries) entries.resize(4 * kLimits.maxEntries);
  // One time in 32 the checksums keep whatever the edits left; the compression level is 0 to 9.
  std::string package = gzipOf(serialise(entries, !m.oneIn(32)), static_cast<int>(m.below(10)));
  // One time in 32 the gzip stream is cut short at a random length.
  if (m.oneIn(32) && !package.empty()) package.resize(m.below(package.size()));
  if (size_t n = emit(package, data, maxSize)) return n;
  // Reached when the package does not fit maxSize or was cut to nothing.
  return LLVMFuzzerMutate(data, size, maxSize);
}

// Joins a prefix of the first package's entries with a suffix of the second's; either part may be
// empty. Checksums are always fixed here and level 6 is used.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1,
                                            const uint8_t* data2, size_t size2, uint8_t* out,
                                            size_t maxOutSize, unsigned int seed) {
  Mutator m(seed);
  std::string tar1, tar2;
  if (!gunzip(std::string_view(reinterpret_cast<const char*>(data1), size1), tar1) ||
      !gunzip(std::string_view(reinterpret_cast<const char*>(data2), size2), tar2)) {
    // With either input not gzip, no entries can be taken from it, and 0 reports that nothing was
    // written.
    return 0;
  }
  auto first = parseTar(tar1);
  auto second = parseTar(tar2);
  first.resize(m.below(first.size() + 1));
  second.erase(second.begin(), second.begin() + static_cast<long>(m.below(second.size() + 1)));
  first.insert(first.end(), second.begin(), second.end());
  return emit(gzipOf(serialise(first, true), 6), out, maxOutSize);
}
