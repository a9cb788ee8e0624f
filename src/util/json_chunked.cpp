#include "util/json_chunked.hpp"

#include <algorithm>

namespace pvx::util::json {

void ChunkedDecoder::feed(std::string_view chunk) {
  if (stopped_) return;  // the outcome is known; the rest of the body is not read
  buffer_.erase(0, reader_.offset());
  if (!buffer_.empty()) {
    // The last chunk ended inside a step: finish it on a copy of its start and the start of
    // this chunk, so that the rest of this chunk can be read where it lies.
    const size_t pending = buffer_.size();
    const size_t join = std::min(chunk.size(), std::max(kJoinBytes, retryAt_));
    buffer_.append(chunk.substr(0, join));
    reader_.resume(buffer_, 0, Input::Partial);
    if (buffer_.size() >= retryAt_) run();
    if (stopped_) return;
    if (reader_.offset() < pending) {
      // A step longer than that: it waits with the whole chunk.
      buffer_.append(chunk.substr(join));
      reader_.resume(buffer_, reader_.offset(), Input::Partial);
      if (reader_.unread() >= retryAt_) run();
      return;
    }
    chunk.remove_prefix(reader_.offset() - pending);
    buffer_.clear();
  }
  reader_.resume(chunk, 0, Input::Partial);
  if (chunk.size() >= retryAt_) run();
  buffer_.assign(chunk.substr(reader_.offset()));  // a step cut short, or the whole chunk
  reader_.resume(buffer_, 0, Input::Partial);
}

Error ChunkedDecoder::finish() {
  if (!stopped_) {
    reader_.resume(buffer_, reader_.offset(), Input::Complete);
    run();
  }
  if (error_) return error_;
  return decodeError_;
}

void ChunkedDecoder::run() {
  while (!stopped_) {
    reader_.mark(mark_);
    const bool more = walk_.step(reader_);
    if (reader_.starved()) {
      reader_.rewind(mark_);
      retryAt_ = 2 * reader_.unread();
      return;
    }
    if (reader_.failed()) {
      if (checking_) {
        error_ = reader_.error();
        stopped_ = true;
        return;
      }
      // The step again, as a check of its syntax only.
      decodeError_ = reader_.error();
      checking_ = true;
      reader_.rewind(mark_);
      walk_.checkOnly();
      continue;
    }
    if (!more) stopped_ = true;
  }
}

}  // namespace pvx::util::json
