/*
 * Opens a file read-only, maps its fstat size privately and read-only, and closes the descriptor
 * on every path, because the mapping stays valid without it. The destructor unmaps.
 */
#include "util/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pvx::util {

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errnoError("open " + path.string());
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    Error err = errnoError("stat " + path.string());
    ::close(fd);
    return err;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* data = nullptr;
  // An empty file is not mapped, since mmap refuses length 0. data stays null, so view() is empty
  // and the destructor skips munmap.
  if (size > 0) {
    data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      Error err = errnoError("mmap " + path.string());
      ::close(fd);
      return err;
    }
    // Read once, front to back: the kernel may read ahead and drop what is behind.
    ::madvise(data, size, MADV_SEQUENTIAL);
  }
  ::close(fd);
  return MappedFile(data, size);
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace pvx::util
