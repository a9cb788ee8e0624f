// A file mapped read-only into memory: its bytes as one string_view without a copy (the pages
// are the page cache's), for work that needs the whole of a large file at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace pvx::util {

class MappedFile {
 public:
  // Maps path; errors carry errno ("open <path>: ...", "mmap <path>: ...").
  static Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
  }
  MappedFile& operator=(MappedFile&&) = delete;
  MappedFile(const MappedFile&) = delete;
  ~MappedFile();

  std::string_view view() const { return {static_cast<const char*>(data_), size_}; }

 private:
  MappedFile(void* data, size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace pvx::util
