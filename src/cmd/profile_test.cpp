/*
 * Provides the shared machinery for testing connection profiles: flag registration, a tester that
 * prepares probe options once, and printers for the steps and the verdict. ProfileTester::make
 * turns the flags and the factory into ProbeOptions, which cover the clock, the deadline, the
 * interrupt token, HTTP trust and proxy, the home directory, the host-key policy and the
 * passphrase prompt. test copies those options for each profile, fills in secrets from the
 * credential helper and hands the profile to probeProfile. The deadline is set once in make, so
 * every profile tested by one tester shares the same time limit.
 */
#include "cmd/profile_test.hpp"

#include <ostream>

#include "cmd/follow.hpp"
#include "cmd/output.hpp"
#include "cmd/profile_secrets.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

// Column width the step name is padded to in text output.
constexpr size_t kStepColumn = 15;

}  // namespace

void addProfileTestFlags(cli::FlagSet& flags, ProfileTestFlags& opts) {
  addOutputFlags(flags, opts.output, JSONSpelling::Flag,
                 "Print the steps as JSON records (step, ok, ms, detail)");
  flags.StringVar(&opts.timeout, "timeout", 0, "30s",
                  "Time limit of the whole test (e.g. 30s, 2m)");
  flags.BoolVar(&opts.acceptNewHostKey, "accept-new-host-key", 0, false,
                "Add an SFTP server's host key to ~/.ssh/known_hosts when none is listed for the "
                "host (a changed key is always refused)");
}

util::Result<std::unique_ptr<ProfileTester>> ProfileTester::make(const Factory& f,
                                                                 const ProfileTestFlags& flags,
                                                                 bool json, IO& io) {
  auto timeout = parseWatchTimeout(flags.timeout);
  if (!timeout) return timeout.error();
  std::unique_ptr<ProfileTester> t(new ProfileTester(f, json, io));
  connections::ProbeOptions& o = t->options_;
  // The lambdas capture f.clock by value, and the deadline is computed once, here, from the parsed
  // timeout.
  o.now = [clock = f.clock] { return clock->now(); };
  o.date = [clock = f.clock] { return clock->wallNow(); };
  o.deadline = o.now() + *timeout;
  // catchInterrupts may be absent; without it, or when it gives null, o.stop stays unset.
  if (f.catchInterrupts) t->interrupts_ = f.catchInterrupts();
  if (t->interrupts_) o.stop = t->interrupts_->token();
  const http::Settings settings = f.httpSettings();
  o.trust = settings.trust;
  o.proxy = settings.proxy;
  // HOME from the factory's environment wins and util::homeDir is the fallback; if neither gives a
  // value, o.home keeps its default.
  const std::string home = f.getenv("HOME");
  if (!home.empty()) {
    o.home = home;
  } else if (auto dir = util::homeDir()) {
    o.home = *dir;
  }
  o.acceptNewHostKey = flags.acceptNewHostKey;
  // A passphrase prompt is set only when stdin is a terminal. The lambda captures f and io by
  // reference, so both must outlive the tester's options.
  if (f.stdinIsTerminal) {
    o.passphrase = [&f, &io](const std::string& what) {
      return readSecret(io, f, "Passphrase for the SSH " + what + ": ", "passphrase");
    };
  }
  return t;
}

util::Result<connections::ProbeOutcome> ProfileTester::test(
    const connections::ConnectionProfile& stored) {
  connections::ConnectionProfile p = stored;
  // Secrets are fetched into a copy, so the stored profile never holds them, and a missing helper
  // entry fails before anything is contacted.
  if (auto err = fetchProfileSecrets(f_, p)) return err;
  if (auto err = connections::checkTestable(p)) return err;
  connections::ProbeOptions o = options_;
  if (!json_) {
    // The heading comes with the first step: a profile refused before any step prints nothing.
    o.onStep = [this, &p, first = true](const connections::ProbeStep& s) mutable {
      if (first) {
        io_.out << "Testing connection to '" << util::forTerminal(p.Name) << "' ("
                << util::forTerminal(p.Type) << ")...\n";
        first = false;
      }
      printStep(io_.out, s);
    };
  }
  return connections::probeProfile(p, o);
}

void printStep(std::ostream& out, const connections::ProbeStep& s) {
  const std::string ms = std::to_string(s.ms);
  // For example, step "resolve" (7 chars) gets 8 spaces to reach column 15, and ms "0" gets 4
  // leading spaces so that up to five digits line up on the right. A step of 15 chars or more gets
  // a single space.
  out << "  " << (s.ok ? "✓" : "✗") << " " << s.step
      << std::string(s.step.size() < kStepColumn ? kStepColumn - s.step.size() : 1, ' ')
      << std::string(ms.size() < 5 ? 5 - ms.size() : 0, ' ') << ms << " ms  "
      << util::forTerminal(s.detail) << "\n";
}

std::string stepsJSON(const std::vector<connections::ProbeStep>& steps) {
  std::string text;
  // The JSON is written with an indent of 2.
  util::json::Writer w(text, 2);
  writeSteps(w, steps);
  return text;
}

void writeSteps(util::json::Writer& w, const std::vector<connections::ProbeStep>& steps) {
  w.beginArray();
  for (const auto& s : steps) {
    w.beginObject();
    w.key("step");
    w.string(s.step);
    w.key("ok");
    w.boolean(s.ok);
    w.key("ms");
    w.integer(s.ms);
    w.key("detail");
    w.string(s.detail);
    w.endObject();
  }
  w.endArray();
}

void printVerdict(std::ostream& out, const connections::ConnectionProfile& p,
                  const connections::ProbeOutcome& outcome) {
  // Interruption is checked first, so an interrupted run never reports works or failed. A failed
  // outcome with no steps prints nothing.
  if (outcome.interrupted) {
    out << "\nInterrupted\n";
  } else if (outcome.ok()) {
    out << "\n✓ Connection '" << util::forTerminal(p.Name) << "' works\n";
  } else if (!outcome.steps.empty()) {
    out << "\n✗ Connection '" << util::forTerminal(p.Name) << "' failed at "
        << outcome.steps.back().step << "\n";
  }
}

}  // namespace pvx::cmd
