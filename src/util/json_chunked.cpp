#include "util/json_chunked.hpp"

namespace pvx::util::json {

void ChunkedDecoder::feed(std::string_view chunk) {
  if (stopped_) return;  // the outcome is known; the rest of the body is not read
  size_t pos = reader_.offset();
  // Drop what has been read once it is most of the buffer, so the copy of the rest stays small.
  if (pos > 0 && pos >= buffer_.size() / 2) {
    buffer_.erase(0, pos);
    pos = 0;
  }
  buffer_.append(chunk);
  reader_.resume(buffer_, pos, Input::Partial);
  if (buffer_.size() - pos < retryAt_) return;
  run();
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
    Reader::Mark mark = reader_.mark();
    const bool more = walk_.step(reader_);
    if (reader_.starved()) {
      reader_.rewind(std::move(mark));
      retryAt_ = 2 * (buffer_.size() - reader_.offset());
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
      reader_.rewind(std::move(mark));
      walk_.checkOnly();
      continue;
    }
    if (!more) stopped_ = true;
  }
}

}  // namespace pvx::util::json
