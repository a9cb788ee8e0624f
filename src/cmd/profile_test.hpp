// Testing connection profiles from this machine, for `connections test` and `bridge test`: the
// flags both take, and the report of the steps (lines as they end, or JSON records).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cmd/factory.hpp"
#include "cmd/output.hpp"
#include "connections/probe.hpp"
#include "util/json.hpp"

namespace pvx::cmd {

struct ProfileTestFlags {
  OutputOptions output;
  std::string timeout = "30s";
  bool acceptNewHostKey = false;
};

void addProfileTestFlags(cli::FlagSet& flags, ProfileTestFlags& opts);

// Tests profiles within one time limit, with Ctrl+C caught for as long as it lives.
class ProfileTester {
 public:
  // Refuses a --timeout that is no duration. With json, the steps are not printed as they end.
  static util::Result<std::unique_ptr<ProfileTester>> make(const Factory& f,
                                                           const ProfileTestFlags& flags, bool json,
                                                           IO& io);

  // Tests p: "Testing connection to 'NAME' (TYPE)..." and a line per step as it ends, unless the
  // flags ask for JSON. Fails for a profile that cannot be tested (nothing contacted).
  util::Result<connections::ProbeOutcome> test(const connections::ConnectionProfile& p);

 private:
  ProfileTester(const Factory& f, bool json, IO& io) : f_(f), json_(json), io_(io) {}
  const Factory& f_;
  bool json_;
  IO& io_;
  std::unique_ptr<InterruptScope> interrupts_;
  connections::ProbeOptions options_;
};

// "  ✓ resolve          0 ms  files.example.com is 10.0.0.5", the detail escaped.
void printStep(std::ostream& out, const connections::ProbeStep& s);

// The steps as a JSON array of {step, ok, ms, detail} records, two-space indented.
std::string stepsJSON(const std::vector<connections::ProbeStep>& steps);
void writeSteps(util::json::Writer& w, const std::vector<connections::ProbeStep>& steps);

// After a test of p: "\n✓ Connection 'NAME' works\n", "\n✗ Connection 'NAME' failed at STEP\n" or
// "\nInterrupted\n".
void printVerdict(std::ostream& out, const connections::ConnectionProfile& p,
                  const connections::ProbeOutcome& outcome);

}  // namespace pvx::cmd
