#include "cmd/jq.hpp"

#include <sstream>
#include <vector>

#include "util/libjq.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

struct JqProgram::State {
  const util::LibJq* lib = nullptr;
  jq_state* jq = nullptr;
  // What jq reported through its error callback while compiling or running.
  std::vector<std::string> messages;

  ~State() {
    if (jq) lib->teardown(&jq);
  }
};

namespace {

// jq's messages are values: usually a string, sometimes [text, position] pairs.
void onMessage(void* data, jv message) {
  auto* state = static_cast<JqProgram::State*>(data);
  const util::LibJq& jq = *state->lib;
  if (jq.get_kind(message) == JV_KIND_STRING) {
    state->messages.emplace_back(jq.string_value(message));
  } else {
    jv text = jq.dump_string(jq.copy(message), 0);
    state->messages.emplace_back(jq.string_value(text));
    jq.free(text);
  }
  jq.free(message);
}

std::string withoutPrefix(std::string text) {
  for (std::string_view prefix : {"jq: error: ", "jq: error (at <unknown>): "}) {
    if (text.starts_with(prefix)) return text.substr(prefix.size());
  }
  return text;
}

// The text of an invalid value's message ("" when it has none).
std::string invalidMessage(const util::LibJq& jq, jv value) {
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
  if (program.find('\0') != std::string::npos || !state->lib->compile(state->jq, program.c_str())) {
    std::string reason =
        state->messages.empty() ? "it does not compile" : withoutPrefix(state->messages.front());
    return util::Error::New("invalid --jq expression " + util::quote(expression) + ": " + reason);
  }
  state->messages.clear();
  return JqProgram(std::move(state));
}

util::Error JqProgram::apply(std::string_view text, std::ostream& out, Output output) const {
  const util::LibJq& jq = *state_->lib;
  jv_parser* parser = jq.parser_new(0);
  jq.parser_set_buf(parser, text.data(), static_cast<int>(text.size()), 0);
  util::Error failure;
  for (;;) {
    jv value = jq.parser_next(parser);
    if (!jq.is_valid(value)) {
      if (jq.invalid_has_msg(jq.copy(value))) {
        failure =
            util::Error::New("--jq: cannot read the output as JSON: " + invalidMessage(jq, value));
      } else {
        jq.free(value);
      }
      break;
    }
    state_->messages.clear();
    jq.start(state_->jq, value, 0);
    for (;;) {
      jv result = jq.next(state_->jq);
      if (!jq.is_valid(result)) {
        if (jq.invalid_has_msg(jq.copy(result))) {
          failure = util::Error::New("--jq: " + withoutPrefix(invalidMessage(jq, result)));
        } else {
          jq.free(result);
          if (!state_->messages.empty())
            failure = util::Error::New("--jq: " + withoutPrefix(state_->messages.front()));
        }
        break;
      }
      if (jq.get_kind(result) == JV_KIND_STRING) {
        // By length: a string may hold NUL.
        const std::string_view raw(jq.string_value(result),
                                   static_cast<size_t>(jq.string_length_bytes(jq.copy(result))));
        if (output == Output::Terminal) {
          out << util::forTerminal(raw, util::TerminalKeeps::LineBreaksAndTabs) << "\n";
        } else {
          out << raw << "\n";
        }
        jq.free(result);
      } else {
        jv dumped = jq.dump_string(result, JV_PRINT_INDENT_FLAGS(2));
        out << jq.string_value(dumped) << "\n";
        jq.free(dumped);
      }
    }
    if (failure) break;
  }
  jq.parser_free(parser);
  return failure;
}

namespace {

// The flag that turns a command's JSON output on: --json, or the value json of -o/--output.
struct JsonSwitch {
  cli::Flag* flag = nullptr;
  const char* value = nullptr;
};

JsonSwitch jsonSwitchOf(const cli::Command& cmd) {
  if (cli::Flag* json = cmd.lookupFlag("json"); json && json->kind == cli::FlagKind::Bool) {
    return {json, "true"};
  }
  if (cli::Flag* output = cmd.lookupFlag("output"); output && output->stringValue) {
    return {output, "json"};
  }
  return {};
}

void addJqFlag(cli::Command& cmd, JqProgram::Output output) {
  const JsonSwitch json = jsonSwitchOf(cmd);
  if (!json.flag || !cmd.runnable() || cmd.localFlags().find("jq")) return;
  auto expression = std::make_shared<std::string>();
  const cli::Flag* jqFlag = &cmd.localFlags().StringVar(
      expression.get(), "jq", 0, "", "Filter the JSON output with a jq expression");
  cmd.setRun([run = cmd.handler(), expression, jqFlag, json, output](cli::Context& ctx,
                                                                     const cli::Args& args) {
    if (!jqFlag->changed) return run(ctx, args);
    if (expression->find_first_not_of(" \t\r\n") == std::string::npos) {
      return util::Error::New("--jq needs an expression (\".\" prints the JSON as it is)");
    }
    // Compiled before the command runs, so a bad expression sends nothing.
    auto program = JqProgram::compile(*expression);
    if (!program) return program.error();
    if (auto err = json.flag->set(json.value)) return err;
    std::ostringstream buffer;
    cli::Context inner{ctx.cmd, ctx.in, buffer, ctx.err};
    util::Error err = run(inner, args);
    const std::string text = std::move(buffer).str();
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
      if (auto jqErr = program->apply(text, ctx.out, output); jqErr && !err) err = jqErr;
    }
    return err;
  });
}

void addJqFlagsBelow(cli::Command& cmd, JqProgram::Output output) {
  addJqFlag(cmd, output);
  for (const auto& child : cmd.children()) addJqFlagsBelow(*child, output);
}

}  // namespace

void addJqFlags(cli::Command& root, const Factory& f) {
  addJqFlagsBelow(root,
                  f.stdoutIsTerminal ? JqProgram::Output::Terminal : JqProgram::Output::Other);
}

}  // namespace pvx::cmd
