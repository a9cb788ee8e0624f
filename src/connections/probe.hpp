// Testing a connection profile from this machine: each step of reaching the endpoint (resolve,
// connect, handshake, log in, list) is tried in turn and reported with its time, and the first
// that fails ends the test with the reason the remote gave.
//
// The network protocols go through libcurl (SFTP, FTP and FTPS, S3-style Signature V4); certificate
// authorities and proxies follow the rules of every other request (http/trust.hpp,
// http/proxy.hpp). SFTP host keys are checked against a known_hosts file as ssh checks them: a
// key that changed is always refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "connections/store.hpp"
#include "http/proxy.hpp"
#include "http/trust.hpp"
#include "util/error.hpp"

namespace pvx::connections {

// One step of a test. detail holds the remote's words as they came (escape before printing).
struct ProbeStep {
  std::string step;
  bool ok = false;
  std::int64_t ms = 0;
  std::string detail;
};

using ProbeClock = std::function<std::chrono::steady_clock::time_point()>;

struct ProbeOptions {
  // The one clock of the test: step times and the deadline are read from it.
  ProbeClock now;
  // The date a request is signed with (Azure's x-ms-date; libcurl dates Signature V4 itself).
  std::function<std::chrono::system_clock::time_point()> date;
  // When the whole test must have ended.
  std::chrono::steady_clock::time_point deadline;
  // Ctrl+C: the step in flight is abandoned.
  std::stop_token stop;
  http::TrustSettings trust;
  http::ProxySettings proxy;
  // The user's home directory: ~/.ssh/known_hosts and "~/" in key paths.
  std::filesystem::path home;
  // Adds the key of a host that known_hosts does not list yet (ssh's accept-new).
  bool acceptNewHostKey = false;
  // Asks for the passphrase of an encrypted SSH key (named by what); unset when nobody can be
  // asked (no terminal).
  std::function<util::Result<std::string>(const std::string& what)> passphrase;
  // Told of each step as it ends, so that a report can show it at once.
  std::function<void(const ProbeStep&)> onStep;
};

struct ProbeOutcome {
  std::vector<ProbeStep> steps;
  bool interrupted = false;
  bool ok() const { return !interrupted && !steps.empty() && steps.back().ok; }
};

// The endpoint a store profile is pointed at (its "endpoint" option); "" for the provider's own.
std::string profileEndpoint(const ConnectionProfile& p);

// What the profile lacks for a test of its type ("sftp profile 'x' has no host"), checked before
// anything is contacted; nothing when it can be tested.
util::Error checkTestable(const ConnectionProfile& p);

// Tests the profile. Fails (before any connection) for what checkTestable refuses and for an
// SSH key that cannot be used; the outcome of the steps otherwise.
util::Result<ProbeOutcome> probeProfile(const ConnectionProfile& p, const ProbeOptions& o);

// ---- one function per family (probe_*.cpp)
util::Result<ProbeOutcome> probeLocal(const ConnectionProfile& p, const ProbeOptions& o);
util::Result<ProbeOutcome> probeSFTP(const ConnectionProfile& p, const ProbeOptions& o);
util::Result<ProbeOutcome> probeFTP(const ConnectionProfile& p, const ProbeOptions& o);
util::Result<ProbeOutcome> probeObjectStore(const ConnectionProfile& p, const ProbeOptions& o);

}  // namespace pvx::connections
