#include "cmd/jq.hpp"

extern "C" {
#include <jq.h>
#include <jv.h>
}

#include <sstream>
#include <vector>

#include "util/text.hpp"

namespace pvx::cmd {

struct JqProgram::State {
  jq_state* jq = nullptr;
  // What jq reported through its error callback while compiling or running.
  std::vector<std::string> messages;

  ~State() {
    if (jq) jq_teardown(&jq);
  }
};

namespace {

// jq's messages are values: usually a string, sometimes [text, position] pairs.
void onMessage(void* data, jv message) {
  auto* state = static_cast<JqProgram::State*>(data);
  if (jv_get_kind(message) == JV_KIND_STRING) {
    state->messages.emplace_back(jv_string_value(message));
  } else {
    jv text = jv_dump_string(jv_copy(message), 0);
    state->messages.emplace_back(jv_string_value(text));
    jv_free(text);
  }
  jv_free(message);
}

std::string withoutPrefix(std::string text) {
  for (std::string_view prefix : {"jq: error: ", "jq: error (at <unknown>): "}) {
    if (text.starts_with(prefix)) return text.substr(prefix.size());
  }
  return text;
}

// The text of an invalid value's message ("" when it has none).
std::string invalidMessage(jv value) {
  jv message = jv_invalid_get_msg(value);
  std::string text;
  if (jv_get_kind(message) == JV_KIND_STRING) {
    text = jv_string_value(message);
  } else if (jv_get_kind(message) != JV_KIND_NULL) {
    jv dumped = jv_dump_string(message, 0);
    text = jv_string_value(dumped);
    jv_free(dumped);
    return text;
  }
  jv_free(message);
  return text;
}

}  // namespace

JqProgram::JqProgram(std::unique_ptr<State> state) : state_(std::move(state)) {}
JqProgram::JqProgram(JqProgram&&) noexcept = default;
JqProgram& JqProgram::operator=(JqProgram&&) noexcept = default;
JqProgram::~JqProgram() = default;

util::Result<JqProgram> JqProgram::compile(std::string_view expression) {
  auto state = std::make_unique<State>();
  state->jq = jq_init();
  if (!state->jq) return util::Error::New("cannot start jq");
  jq_set_error_cb(state->jq, onMessage, state.get());
  const std::string program(expression);
  if (program.find('\0') != std::string::npos || !jq_compile(state->jq, program.c_str())) {
    std::string reason =
        state->messages.empty() ? "it does not compile" : withoutPrefix(state->messages.front());
    return util::Error::New("invalid --jq expression " + util::quote(expression) + ": " + reason);
  }
  state->messages.clear();
  return JqProgram(std::move(state));
}

util::Error JqProgram::apply(std::string_view text, std::ostream& out, Output output) const {
  jv_parser* parser = jv_parser_new(0);
  jv_parser_set_buf(parser, text.data(), static_cast<int>(text.size()), 0);
  util::Error failure;
  for (;;) {
    jv value = jv_parser_next(parser);
    if (!jv_is_valid(value)) {
      if (jv_invalid_has_msg(jv_copy(value))) {
        failure =
            util::Error::New("--jq: cannot read the output as JSON: " + invalidMessage(value));
      } else {
        jv_free(value);
      }
      break;
    }
    state_->messages.clear();
    jq_start(state_->jq, value, 0);
    for (;;) {
      jv result = jq_next(state_->jq);
      if (!jv_is_valid(result)) {
        if (jv_invalid_has_msg(jv_copy(result))) {
          failure = util::Error::New("--jq: " + withoutPrefix(invalidMessage(result)));
        } else {
          jv_free(result);
          if (!state_->messages.empty())
            failure = util::Error::New("--jq: " + withoutPrefix(state_->messages.front()));
        }
        break;
      }
      if (jv_get_kind(result) == JV_KIND_STRING) {
        // By length: a string may hold NUL.
        const std::string_view raw(jv_string_value(result),
                                   static_cast<size_t>(jv_string_length_bytes(jv_copy(result))));
        if (output == Output::Terminal) {
          out << util::forTerminal(raw, util::TerminalKeeps::LineBreaksAndTabs) << "\n";
        } else {
          out << raw << "\n";
        }
        jv_free(result);
      } else {
        jv dumped = jv_dump_string(result, JV_PRINT_INDENT_FLAGS(2));
        out << jv_string_value(dumped) << "\n";
        jv_free(dumped);
      }
    }
    if (failure) break;
  }
  jv_parser_free(parser);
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
