/*
 * Adapts raw file descriptors to iostreams. FdStreamBuf collects output in a fixed buffer that the
 * stream fills directly. When the buffer is full, flushed or destroyed, its content goes out
 * through write(), and the errno of the first failed write is kept so writeErrno can report why
 * the stream went bad. FdInStreamBuf refills its get area with one read() per underflow, and
 * readFd with waitReadable lets a caller check through poll() whether the next refill would block.
 * Neither buffer closes its descriptor.
 */
#include "util/fd_stream.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pvx::util {

FdStreamBuf::FdStreamBuf(int fd, size_t bufferSize) : fd_(fd), buffer_(bufferSize, '\0') {
  // The whole buffer is the put area from the start, so most characters land in it without a
  // virtual call.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

FdStreamBuf::~FdStreamBuf() {
  // Output still buffered at destruction is written here. A failure is recorded in errno_, but
  // nothing can report it after this point.
  drain();
}

bool FdStreamBuf::writeAll(const char* data, size_t n) {
  // After a failure nothing more is attempted: the output is already incomplete.
  if (errno_ != 0) return false;
  while (n > 0) {
    // write() may take only part of the data, so the loop advances past what was written and
    // retries the rest.
    ssize_t written = ::write(fd_, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      // errno_ is sticky: every later writeAll returns false at once, so the stream stays bad and
      // writeErrno reports the first cause.
      errno_ = errno;
      return false;
    }
    data += written;
    n -= static_cast<size_t>(written);
  }
  return true;
}

bool FdStreamBuf::drain() {
  const size_t pending = static_cast<size_t>(pptr() - pbase());
  // The put area is reset before writing, so after a failed write the pending bytes are dropped
  // rather than retried.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return writeAll(buffer_.data(), pending);
}

FdStreamBuf::int_type FdStreamBuf::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  // overflow(eof) is only a request to flush; not_eof reports success without storing a character.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  // drain has emptied the put area, so the single character stored just above always fits.
  pbump(1);
  return ch;
}

int FdStreamBuf::sync() {
  return drain() ? 0 : -1;
}

std::streamsize FdStreamBuf::xsputn(const char* data, std::streamsize n) {
  const size_t size = static_cast<size_t>(n);
  // room is what is left of the put area; a piece that fits is copied without a system call.
  const size_t room = static_cast<size_t>(epptr() - pptr());
  if (size <= room) {
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(size));
    return n;
  }
  // Returning 0 tells the stream that nothing was written, which marks it bad.
  if (!drain()) return 0;
  // After drain the buffer is empty. A 100-byte piece into a 64 KiB buffer is copied; a piece at
  // least as large as the buffer goes straight to writeAll.
  if (size < buffer_.size()) {
    std::memcpy(pptr(), data, size);
    pbump(static_cast<int>(size));
    return n;
  }
  // Large pieces go straight out, after what was buffered.
  return writeAll(data, size) ? n : 0;
}

int writeErrno(const std::ostream& out) {
  // dynamic_cast picks out streams that really write through an FdStreamBuf; for any other stream,
  // 0 means the cause is unknown.
  if (const auto* buf = dynamic_cast<const FdStreamBuf*>(out.rdbuf())) return buf->lastErrno();
  return 0;
}

FdInStreamBuf::FdInStreamBuf(int fd, size_t bufferSize) : fd_(fd), buffer_(bufferSize, '\0') {
  // An empty get area makes the first read from the stream call underflow.
  setg(buffer_.data(), buffer_.data(), buffer_.data());
}

FdInStreamBuf::int_type FdInStreamBuf::underflow() {
  // Bytes still in the get area are returned without a read.
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  ssize_t got = 0;
  do {
    // One read() per refill, retried only when a signal interrupts it; it returns whatever is
    // available, up to the buffer's size.
    got = ::read(fd_, buffer_.data(), buffer_.size());
  } while (got < 0 && errno == EINTR);
  // A failed read ends the input as its end does: what was read stands.
  if (got <= 0) return traits_type::eof();
  // The get area covers exactly the bytes read: a 10-byte line from a terminal gives a 10-byte
  // area.
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return traits_type::to_int_type(*gptr());
}

int readFd(const std::istream& in) {
  if (const auto* buf = dynamic_cast<const FdInStreamBuf*>(in.rdbuf())) return buf->fd();
  return -1;
}

bool waitReadable(int fd, std::chrono::milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  int ready = 0;
  do {
    // A negative timeout makes poll wait without limit, and 0 makes it return at once.
    ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  } while (ready < 0 && errno == EINTR);
  // Any nonzero result counts. It is 1 when the descriptor is ready and -1 when poll fails for a
  // reason other than EINTR, so a caller that reads next meets the failure instead of waiting.
  return ready != 0;
}

}  // namespace pvx::util
