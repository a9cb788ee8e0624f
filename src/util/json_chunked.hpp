// Reading a JSON text that arrives in pieces (an HTTP body, say) while it arrives.
//
// The document is read in steps by a Walk (a member, an element of a list): each step is an
// ordinary pull read with Reader, so decoding keeps every rule and error text of a whole-text
// read. A step that runs into the end of what has arrived is undone and tried again once more
// has come; only the unread rest of the text is kept in between.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json.hpp"

namespace pvx::util::json {

// A reading of one document, step by step.
class Walk {
 public:
  virtual ~Walk() = default;
  // Reads one step. False at an error or once the document has been read to its end. A step
  // that fails leaves the walk as it was, so that it can be tried again.
  virtual bool step(Reader& r) = 0;
  // From now on only check the syntax of the rest: a decoding error was found, and a syntax
  // error further on wins over it (as parse() reports for a whole text).
  virtual void checkOnly() = 0;
};

class ChunkedDecoder {
 public:
  explicit ChunkedDecoder(Walk& walk) : walk_(walk) {}
  ChunkedDecoder(const ChunkedDecoder&) = delete;
  ChunkedDecoder& operator=(const ChunkedDecoder&) = delete;

  // Takes the next piece of the text and reads every step it completes.
  void feed(std::string_view chunk);
  // The text has ended: reads the rest. The error a whole-text parse() would give, if any.
  Error finish();

 private:
  void run();

  // A step cut short by the end of a chunk is finished on a copy of its start and this much of
  // the next chunk (or more, when a step has been seen to need it).
  static constexpr size_t kJoinBytes = size_t{4} << 10;

  Walk& walk_;
  std::string buffer_;
  Reader reader_{std::string_view(), Input::Partial};
  Reader::Mark mark_;  // where the step being read began
  // A starved step is tried again once this many bytes wait unread (doubling keeps a long step,
  // such as a big value skipped whole, from being read over and over).
  size_t retryAt_ = 0;
  bool checking_ = false;
  bool stopped_ = false;
  Error decodeError_;  // the first decoding error, kept while the rest is checked
  Error error_;        // the error that ended the reading
};

}  // namespace pvx::util::json
