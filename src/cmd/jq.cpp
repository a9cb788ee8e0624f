/*
 * Runs a jq program, loaded through util::libJq, over JSON text as it is written. compile creates
 * a State that owns the jq_state and collects the messages jq reports through its error callback.
 * A Run borrows that State and owns a streaming parser. Each call to feed or finish drains every
 * value completed so far through the program and prints each result. The first error is kept in
 * failure_ and returned by every later call. The JqProgram must outlive each Run made from it,
 * since a Run holds a raw pointer to its State.
 */
#include "cmd/jq.hpp"

#include <vector>

#include "util/libjq.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

struct JqProgram::State {
  const util::LibJq* lib = nullptr;
  jq_state* jq = nullptr;
  // What jq reported through its error callback while compiling or running.
  std::vector<std::string> messages;

  // jq stays null when init fails, so the early return in compile leaves nothing to tear down.
  ~State() {
    if (jq) lib->teardown(&jq);
  }
};

namespace {

// jq's messages are values: usually a string, sometimes [text, position] pairs.
void onMessage(void* data, jv message) {
  // data is the State registered with set_error_cb in compile.
  auto* state = static_cast<JqProgram::State*>(data);
  const util::LibJq& jq = *state->lib;
  if (jq.get_kind(message) == JV_KIND_STRING) {
    state->messages.emplace_back(jq.string_value(message));
  } else {
    // libjq's jv calls consume their argument, so a copy is dumped and the original stays valid
    // for the free below.
    jv text = jq.dump_string(jq.copy(message), 0);
    state->messages.emplace_back(jq.string_value(text));
    jq.free(text);
  }
  jq.free(message);
}

std::string withoutPrefix(std::string text) {
  // Only the first matching prefix is removed.
  for (std::string_view prefix : {"jq: error: ", "jq: error (at <unknown>): "}) {
    if (text.starts_with(prefix)) return text.substr(prefix.size());
  }
  return text;
}

// The text of an invalid value's message ("" when it has none).
std::string invalidMessage(const util::LibJq& jq, jv value) {
  // invalid_get_msg consumes value. In the non-string branch, dump_string consumes message, so the
  // early return skips the second free.
  jv message = jq.invalid_get_msg(value);
  std::string text;
  if (jq.get_kind(message) == JV_KIND_STRING) {
    text = jq.string_value(message);
  } else if (jq.get_kind(message) != JV_KIND_NULL) {
    jv dumped = jq.dump_string(message, 0);
    text = jq.string_value(dumped);
    jq.free(dumped);
    return text;
  }
  jq.free(message);
  return text;
}

}  // namespace

JqProgram::JqProgram(std::unique_ptr<State> state) : state_(std::move(state)) {}
JqProgram::JqProgram(JqProgram&&) noexcept = default;
JqProgram& JqProgram::operator=(JqProgram&&) noexcept = default;
JqProgram::~JqProgram() = default;

util::Result<JqProgram> JqProgram::compile(std::string_view expression) {
  auto lib = util::libJq();
  if (!lib) return lib.error();
  auto state = std::make_unique<State>();
  state->lib = *lib;
  state->jq = state->lib->init();
  if (!state->jq) return util::Error::New("cannot start jq");
  state->lib->set_error_cb(state->jq, onMessage, state.get());
  const std::string program(expression);
  // A program with an embedded NUL is refused, because c_str would cut it short at the NUL. jq's
  // first message is given as the reason.
  if (program.find('\0') != std::string::npos || !state->lib->compile(state->jq, program.c_str())) {
    std::string reason =
        state->messages.empty() ? "it does not compile" : withoutPrefix(state->messages.front());
    return util::Error::New("invalid --jq expression " + util::quote(expression) + ": " + reason);
  }
  // Cleared so messages from compiling are not counted as errors of a later run.
  state->messages.clear();
  return JqProgram(std::move(state));
}

JqProgram::Run::Run(const JqProgram& program, std::ostream& out, Output output)
    : state_(program.state_.get()),
      out_(out),
      output_(output),
      parser_(state_->lib->parser_new(0)) {}

JqProgram::Run::~Run() {
  state_->lib->parser_free(parser_);
}

util::Error JqProgram::Run::feed(std::string_view piece) {
  // failure_ makes the run stop for good after an error. An empty piece adds no text, so there is
  // nothing to drain.
  if (failure_ || piece.empty()) return failure_;
  // The final 1 tells the parser that more text may follow. finish passes 0, so a value still
  // unfinished then comes back as an invalid value with a message.
  state_->lib->parser_set_buf(parser_, piece.data(), static_cast<int>(piece.size()), 1);
  return drain();
}

util::Error JqProgram::Run::finish() {
  if (failure_) return failure_;
  state_->lib->parser_set_buf(parser_, "", 0, 0);
  return drain();
}

// Filters every value the text handed in so far completes.
util::Error JqProgram::Run::drain() {
  const util::LibJq& jq = *state_->lib;
  for (;;) {
    jv value = jq.parser_next(parser_);
    if (!jq.is_valid(value)) {
      // Without a message the parser only waits for more text.
      if (jq.invalid_has_msg(jq.copy(value))) {
        failure_ =
            util::Error::New("--jq: cannot read the output as JSON: " + invalidMessage(jq, value));
      } else {
        jq.free(value);
      }
      return failure_;
    }
    // Only messages reported while filtering this value can explain why it ended.
    state_->messages.clear();
    // start consumes value. The inner loop pulls results until jq returns an invalid value, which
    // either carries an error or just marks the end of this value.
    jq.start(state_->jq, value, 0);
    for (;;) {
      jv result = jq.next(state_->jq);
      if (!jq.is_valid(result)) {
        if (jq.invalid_has_msg(jq.copy(result))) {
          failure_ = util::Error::New("--jq: " + withoutPrefix(invalidMessage(jq, result)));
        } else {
          jq.free(result);
          // An invalid value without a message still counts as an error when the callback reported
          // one.
          if (!state_->messages.empty())
            failure_ = util::Error::New("--jq: " + withoutPrefix(state_->messages.front()));
        }
        break;
      }
      if (jq.get_kind(result) == JV_KIND_STRING) {
        // By length: a string may hold NUL.
        const std::string_view raw(jq.string_value(result),
                                   static_cast<size_t>(jq.string_length_bytes(jq.copy(result))));
        if (output_ == Output::Terminal) {
          out_ << util::forTerminal(raw, util::TerminalKeeps::LineBreaksAndTabs) << "\n";
        } else {
          out_ << raw << "\n";
        }
        jq.free(result);
      } else {
        // dump_string consumes result, so only dumped needs to be freed.
        jv dumped = jq.dump_string(result, JV_PRINT_INDENT_FLAGS(2));
        out_ << jq.string_value(dumped) << "\n";
        jq.free(dumped);
      }
    }
    if (failure_) return failure_;
  }
}

// Puts the whole text through one Run, then finishes it so a truncated document fails.
util::Error JqProgram::apply(std::string_view text, std::ostream& out, Output output) const {
  Run run(*this, out, output);
  if (auto err = run.feed(text)) return err;
  return run.finish();
}

}  // namespace pvx::cmd
