/*
 * Runs docker-credential-<name> programs and turns their answers into keys or errors. get, store
 * and erase each go through run, which looks the program up in the PATH of the helper's own
 * environment and starts it with the action as its only argument, the input on standard input and
 * the limits given at construction. A non-zero exit becomes an error through failure, which quotes
 * the program's first line of output. get turns the not-found answer into an empty key, and erase,
 * after a failed run, uses get to tell "nothing was kept" from a real failure.
 */
#include "auth/credential_helper.hpp"

#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::auth {

namespace json = util::json;
using util::Error;

namespace {

// What helpers other than the password-store one answer for an address they keep nothing for.
constexpr std::string_view kNotFoundAnswer = "credentials not found in native keychain";

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// The program's own words, on one line: its first line of output, else of its error stream.
std::string firstWords(const util::ProgramResult& result) {
  for (const std::string* text : {&result.out, &result.err}) {
    // Blank output is skipped, so the error stream is tried next. For example, out "\n  no
    // key\r\nmore" yields "no key".
    const auto start = text->find_first_not_of(" \t\r\n");
    if (start == std::string::npos) continue;
    const auto end = text->find_first_of("\r\n", start);
    // With no line end, the npos length takes the rest of the text. The line passes through
    // util::forTerminal before it goes into a message.
    return util::forTerminal(text->substr(start, end == std::string::npos ? end : end - start));
  }
  return "";
}

std::string findPath(const std::vector<std::string>& environment) {
  for (const std::string& variable : environment) {
    // The first PATH= variable wins, and substr(5) drops the "PATH=" prefix. With no PATH at all,
    // the fixed list below is searched.
    if (variable.starts_with("PATH=")) return variable.substr(5);
  }
  return "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace

Error checkHelperName(std::string_view name) {
  // The first character must be a letter or digit, and '/' is never a name character, so the name
  // cannot form a path. For example, "pass" is accepted, while ".pass", "-x" and "" are refused.
  bool ok = !name.empty() && isNameCharacter(name[0]) && name[0] != '.' && name[0] != '-' &&
            name[0] != '_';
  for (char c : name) ok = ok && isNameCharacter(c);
  if (ok) return {};
  return Error::New("invalid credential helper name " + util::quote(std::string(name)) +
                    ": give the end of the program's name, as in 'pass' for " +
                    std::string(kHelperProgramPrefix) + "pass");
}

util::Result<std::string> decodeHelperAnswer(std::string_view text) {
  static constexpr std::string_view keys[] = {"Secret"};
  std::string secret;
  // This flag tells a missing Secret from an empty one: {"Secret":""} yields "", while {} is an
  // error.
  bool sawSecret = false;
  auto err = json::parse(text, [&](json::Reader& r) {
    json::Kind kind = json::Kind::Null;
    if (!r.peek(kind)) return false;
    if (kind != json::Kind::Object) return r.typeError("", "object", kind);
    return json::decodeObject(r, "", keys, std::size(keys), [&](size_t, json::Reader& rr) {
      sawSecret = true;
      return json::decodeString(rr, "Secret", secret);
    });
  });
  if (err) return err;
  if (!sawSecret) return Error::New("no Secret in the answer");
  return secret;
}

CredentialHelper::CredentialHelper(std::string name, std::vector<std::string> environment,
                                   util::ProgramLimits limits)
    : program_(std::string(kHelperProgramPrefix) + name),
      environment_(std::move(environment)),
      limits_(limits) {}

Error CredentialHelper::failure(std::string_view action, const std::string& what) const {
  return Error::New("credential helper " + program_ + ": " + std::string(action) + " " + what);
}

Error CredentialHelper::failure(std::string_view action, const util::ProgramResult& result) const {
  std::string words = firstWords(result);
  // For example: "credential helper docker-credential-pass: get failed (exit status 1): <first
  // line>".
  return failure(action, "failed (exit status " + std::to_string(result.exitStatus) + ")" +
                             (words.empty() ? "" : ": " + words));
}

Error CredentialHelper::available() const {
  if (util::findInPath(program_, findPath(environment_))) return {};
  return Error::New("credential helper " + program_ + " not found in PATH");
}

util::Result<util::ProgramResult> CredentialHelper::run(std::string_view action,
                                                        std::string_view input) const {
  auto path = util::findInPath(program_, findPath(environment_));
  // When the program is not on PATH, available() gives the "not found in PATH" error.
  if (!path) return available();
  auto result = util::runProgram(*path, {std::string(action)}, environment_, input, limits_);
  // An error from starting or running the program is wrapped with the program name and the action.
  if (!result) return failure(action, result.error().text());
  return result;
}

util::Result<std::string> CredentialHelper::get(const std::string& serverURL) const {
  auto result = run("get", serverURL);
  if (!result) return result.error();
  if (result->exitStatus != 0) {
    // Only this exact answer with a non-zero status counts as "no key kept"; any other failure is
    // an error.
    if (util::trimmed(result->out) == kNotFoundAnswer) return std::string();
    return failure("get", *result);
  }
  auto secret = decodeHelperAnswer(result->out);
  // Exit status 0 with output that is not an object holding a Secret is still refused.
  if (!secret) {
    return failure("get", "answered something other than a credential: " + secret.error().text());
  }
  return secret;
}

Error CredentialHelper::store(const std::string& serverURL, const std::string& secret) const {
  std::string input;
  // Compact JSON with no indentation. Username is the fixed kHelperUsername, since helpers refuse
  // to store without one.
  json::Writer w(input, 0);
  w.beginObject();
  w.key("ServerURL");
  w.string(serverURL);
  w.key("Username");
  w.string(kHelperUsername);
  w.key("Secret");
  w.string(secret);
  w.endObject();
  auto result = run("store", input);
  if (!result) return result.error();
  if (result->exitStatus != 0) return failure("store", *result);
  return {};
}

Error CredentialHelper::erase(const std::string& serverURL) const {
  auto result = run("erase", serverURL);
  if (!result) return result.error();
  if (result->exitStatus == 0) return {};
  // Helpers word "nothing kept for that address" each their own way: ask.
  auto kept = get(serverURL);
  if (kept && kept->empty()) return {};
  return failure("erase", *result);
}

}  // namespace pvx::auth
