/*
 * Tests the file helpers: atomic writes and how they treat permission bits, exclusive creation,
 * the error from reading a missing file, recursive directory creation, and the advisory file lock.
 * SetUp gives each test a fresh temporary directory, and TearDown deletes it. entries() lists that
 * directory so tests can prove no temporary sibling is left behind. modeOf and create read and set
 * permission bits directly through POSIX calls, so the helpers under test are never used to check
 * themselves.
 */
#include "util/files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace pvx::util {
namespace {

namespace fs = std::filesystem;

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so it needs a writable buffer; the rewritten
    // string becomes the directory name.
    std::string tmpl = (fs::path(::testing::TempDir()) / "pvx-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    // Only bare file names are kept, so expected sets don't depend on the random directory name.
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename());
    return names;
  }
  static mode_t modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    // Masks off the file-type bits; a regular file reporting 0100640 yields 0640.
    return st.st_mode & 07777;
  }
  static void create(const fs::path& p, std::string_view data, mode_t mode) {
    // Opens at 0600 and then applies fchmod, so the umask cannot narrow the mode, and a mode like
    // 0400 still lets this descriptor write.
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ASSERT_EQ(fchmod(fd, mode), 0);
    close(fd);
  }

  fs::path dir_;
};

TEST_F(Files, AtomicWriteSetsOrKeepsTheMode) {
  struct Case {
    std::optional<mode_t> existing;
    mode_t newFileMode;
    mode_t want;
  };
  // Each case is the existing file's mode (nullopt means no file), the mode passed for a new file,
  // and the expected result. An existing file keeps its own mode, so {0640, 0600} stays 0640.
  const Case cases[] = {
      {std::nullopt, 0600, 0600}, {std::nullopt, 0644, 0644}, {0640, 0600, 0640},
      {0755, 0600, 0755},         {0400, 0600, 0400},
  };
  for (const auto& c : cases) {
    const fs::path path = dir_ / "config.yaml";
    fs::remove(path);
    // The old content is longer than "new", so leftover bytes would show if the file were not
    // replaced whole.
    if (c.existing) create(path, "old content that is longer", *c.existing);
    ASSERT_FALSE(writeFileAtomic(path, "new", c.newFileMode));
    EXPECT_EQ(modeOf(path), c.want) << std::oct << c.want;
    auto data = readFile(path);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, "new");
    EXPECT_EQ(entries(), std::set<std::string>{"config.yaml"});
  }
}

TEST_F(Files, FailedAtomicWriteLeavesNoTemporaryFile) {
  // A directory at the target path makes the write fail, which returns a true Error.
  ASSERT_EQ(mkdir((dir_ / "taken").c_str(), 0700), 0);
  EXPECT_TRUE(writeFileAtomic(dir_ / "taken", "data"));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  EXPECT_EQ(entries(), std::set<std::string>{"taken"});
  // A missing parent directory fails as well.
  EXPECT_TRUE(writeFileAtomic(dir_ / "missing" / "file", "data"));
}

TEST_F(Files, CreateExclusive) {
  const fs::path path = dir_ / "token";
  ASSERT_FALSE(createFileExclusive(path, "first"));
  EXPECT_EQ(modeOf(path), 0600u);
  // A second create on the same path must fail with EEXIST, name the path, and leave the first
  // contents and mode untouched.
  Error err = createFileExclusive(path, "second");
  ASSERT_TRUE(err);
  EXPECT_EQ(errnoOf(err), EEXIST);
  EXPECT_NE(err.text().find(path.string()), std::string::npos) << err.text();
  EXPECT_EQ(*readFile(path), "first");
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(entries(), std::set<std::string>{"token"});
}

TEST_F(Files, ReadMissingFile) {
  auto data = readFile(dir_ / "nope");
  ASSERT_FALSE(data);
  EXPECT_TRUE(isNotExist(data.error()));
  EXPECT_EQ(data.error().text(),
            "open " + (dir_ / "nope").string() + ": No such file or directory");
}

TEST_F(Files, EnsureDir) {
  const fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_FALSE(ensureDir(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  // Intermediate directories get 0700 too, not only the last one.
  EXPECT_EQ(modeOf(dir_ / "a"), 0700u);
  EXPECT_EQ(modeOf(deep), 0700u);
  // Calling again on an existing directory succeeds.
  EXPECT_FALSE(ensureDir(deep));
  create(dir_ / "file", "", 0600);
  EXPECT_EQ(errnoOf(ensureDir(dir_ / "file" / "sub")), ENOTDIR);
}

TEST_F(Files, LockExcludesOthersUntilReleased) {
  const fs::path path = dir_ / "state.json";
  // The lock lives on a sibling file named with ".lock" appended, not on the data file itself.
  const std::string lockPath = path.string() + ".lock";
  // Opens a separate descriptor and tries a non-blocking flock. flock locks belong to the open
  // file description, so this conflicts with FileLock's lock even within one process, and the test
  // cannot hang.
  auto tryLock = [&] {
    int fd = open(lockPath.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    const bool got = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return got;
  };
  {
    auto lock = FileLock::acquire(path);
    ASSERT_TRUE(lock) << lock.error().text();
    EXPECT_FALSE(tryLock());
    // The lock must stay held after a move; the moved-from object leaving scope must not release
    // it.
    FileLock moved(std::move(*lock));
    EXPECT_FALSE(tryLock());
  }
  // Once both objects are destroyed at the end of the block, the lock is free again.
  EXPECT_TRUE(tryLock());
}

}  // namespace
}  // namespace pvx::util
