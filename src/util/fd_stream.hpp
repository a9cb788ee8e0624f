// An output stream buffer over a file descriptor that remembers why a write failed.
//
// std::cout reports a failed write only as a bad stream; a command line tool must say why
// ("No space left on device") and must tell a closed pipe (the reader is gone) from a real
// failure, so the program writes its standard output through this buffer instead.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

namespace pvx::util {

class FdStreamBuf final : public std::streambuf {
 public:
  // Writes to fd (not owned) in chunks of bufferSize bytes.
  explicit FdStreamBuf(int fd, size_t bufferSize = 64 * 1024);
  FdStreamBuf(const FdStreamBuf&) = delete;
  FdStreamBuf& operator=(const FdStreamBuf&) = delete;
  ~FdStreamBuf() override;

  // The errno of the first failed write, or 0.
  int lastErrno() const { return errno_; }

 protected:
  int_type overflow(int_type ch) override;
  int sync() override;
  std::streamsize xsputn(const char* data, std::streamsize n) override;

 private:
  bool drain();
  bool writeAll(const char* data, size_t n);

  int fd_;
  std::string buffer_;
  int errno_ = 0;
};

// The errno recorded by out's buffer when it is an FdStreamBuf, else 0 (unknown).
int writeErrno(const std::ostream& out);

}  // namespace pvx::util
