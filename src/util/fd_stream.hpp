// Stream buffers over file descriptors, for the program's standard input and output.
//
// std::cout reports a failed write only as a bad stream; a command line tool must say why
// ("No space left on device") and must tell a closed pipe (the reader is gone) from a real
// failure, so the program writes its standard output through FdStreamBuf instead.
//
// std::cin hides its descriptor, and a read from a pipe or a terminal waits until the writer
// says something; the program reads its standard input through FdInStreamBuf, so that a command
// can ask whether a read would wait (readFd) and keep other work moving meanwhile.
#pragma once

#include <chrono>
#include <istream>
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

class FdInStreamBuf final : public std::streambuf {
 public:
  // Reads fd (not owned) in chunks of at most bufferSize bytes; each refill is one read(), which
  // does not wait once the descriptor is readable.
  explicit FdInStreamBuf(int fd, size_t bufferSize = 64 * 1024);
  FdInStreamBuf(const FdInStreamBuf&) = delete;
  FdInStreamBuf& operator=(const FdInStreamBuf&) = delete;

  int fd() const { return fd_; }

 protected:
  int_type underflow() override;

 private:
  int fd_;
  std::string buffer_;
};

// The descriptor in's buffer reads when it is an FdInStreamBuf, else -1 (a stream in memory,
// whose reads never wait).
int readFd(const std::istream& in);

// Whether fd can be read without waiting (its end, or a failure, counts), waiting up to timeout.
bool waitReadable(int fd, std::chrono::milliseconds timeout);

}  // namespace pvx::util
