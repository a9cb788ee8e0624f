// Commands that change many records at once: where the targets come from, the flags every such
// command has, and the run that sends one request per target and reports each outcome.
//
// Output: one line per target on standard output, in the targets' order ("✓ agt-1  env=prod",
// "✗ agt-2  <error>"), or with --json one array of {"id", "ok", "error"}; then a summary on the
// error stream ("498 done, 2 failed"). Exit status 1 when any target failed, 130 after Ctrl+C
// (nothing new is started, the requests in flight finish, the summary says how many were not
// started when that is known). A progress line is kept on the error stream when it is a terminal.
//
// Ids read from standard input go out as soon as each line is read (a slow writer never holds
// the requests in flight up, and Ctrl+C while waiting for it ends the run at once); input with
// no ids at all is "nothing to do: no ids were given", status 0.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client.hpp"
#include "cli/command.hpp"
#include "cmd/factory.hpp"
#include "cmd/output.hpp"
#include "util/error.hpp"

namespace pvx::cmd {

// The id argument that reads the ids from standard input, one per line.
inline constexpr std::string_view kIDsFromInput = "-";

// Requests in flight at once: the default and the limits of --parallel.
inline constexpr std::int64_t kDefaultParallel = 16;
inline constexpr std::int64_t kMaxParallel = 256;

// The targets of a bulk command: ids given (or picked by a selector), or one per line of input.
class Targets {
 public:
  static Targets of(std::vector<std::string> ids);
  // Lines are read as they are needed, a piece at a time (a long list is never held whole).
  // Blanks around an id are dropped; blank lines and lines starting with "#" are skipped. what
  // names the ids in refusals ("job id").
  static Targets lines(std::istream& in, std::string_view what);

  // The next target, waiting for the input as long as it takes; nothing at the end.
  std::optional<std::string> next();
  // The next target when it can be had without waiting: nothing either at the end (ended()) or
  // while the input has no whole line yet (then inputFd() becomes readable when more comes).
  std::optional<std::string> nextReady();
  bool ended() const;
  // The descriptor the input is read from; -1 for ids given and for input whose reads never wait.
  int inputFd() const { return fd_; }
  bool fromInput() const { return in_ != nullptr; }
  // An id from the input checked as one given as an argument is (see requireID); ids given were
  // checked by targetsFromArgs, and ids picked by a selector are the dashboard's own.
  util::Error check(std::string_view id) const;
  // How many are left when that is known: for ids given always, for input once it has ended.
  std::optional<std::size_t> left() const;

 private:
  std::vector<std::string> ids_;
  std::size_t at_ = 0;
  std::istream* in_ = nullptr;
  std::string what_;
  int fd_ = -1;
  // Input read and not yet taken, from pendingAt_ on; all of it once the input has ended.
  std::string pending_;
  std::size_t pendingAt_ = 0;
  bool inputEnded_ = false;
};

// The flags of every bulk command.
struct BulkFlags {
  std::int64_t parallel = kDefaultParallel;
  bool dryRun = false;
};
void addBulkFlags(cli::Command& cmd, BulkFlags& flags);
// "--parallel must be between 1 and 256 (got 0)"
util::Error checkBulkFlags(const BulkFlags& flags);

// What one target came to: the text after its id on a ✓ line; an error for a ✗ line.
using Outcome = util::Result<std::string>;

struct BulkAction {
  // The call for one target, answering with its ✓ text.
  std::function<api::Call<std::string>(const std::string& id)> call;
  // What --dry-run says would be done to every target ("env=prod", "delete").
  std::string change;
};

// A call whose answer reads as a ✓ text made by describe.
template <class T, class Describe>
api::Call<std::string> describedCall(api::Call<T> call, Describe describe) {
  return {std::move(call.request),
          [read = std::move(call.read),
           describe](const util::Result<api::Response>& response) -> util::Result<std::string> {
            auto value = read(response);
            if (!value) return value.error();
            return describe(*value);
          }};
}

// The targets named by id arguments: "-" alone reads them from standard input (mixed with ids it
// is refused); what names an id must not be empty ("<what> must not be empty").
util::Result<Targets> targetsFromArgs(std::vector<std::string> ids, std::string_view what, IO& io);

// Whether a command line asks for the bulk form: several ids, "-", --json or --dry-run. One id
// alone keeps the command's one-record output.
bool wantsBulk(const std::vector<std::string>& ids, const BulkFlags& flags, bool json);

// The flags of a delete command that takes several ids.
struct DeleteFlags {
  BulkFlags bulk;
  OutputOptions output;
};
void addDeleteFlags(cli::Command& cmd, DeleteFlags& flags);

// What a delete command deletes: the record's name as its messages spell it, and its calls.
struct DeleteKind {
  std::string_view noun;   // "job": "job id must not be empty", "failed to delete job: ..."
  std::string_view title;  // "Job": "✓ Job j1 deleted"
  util::Error (api::Client::*one)(std::string_view);
  api::Call<api::Nothing> (api::Client::*call)(std::string_view) const;
};

// The run of a delete command once it has its client: one id with its one-line confirmation;
// several ids, "-", --json or --dry-run in bulk ("✓ <id>  deleted").
util::Error deleteIDs(api::Client& client, const std::vector<std::string>& ids,
                      const DeleteKind& kind, const DeleteFlags& flags, const Factory& f, IO& io);

// Runs action on every target (see the top of this file), printing through printer.
util::Error runBulk(api::Client& client, Targets& targets, const BulkAction& action,
                    const BulkFlags& flags, Printer& printer, const Factory& f, IO& io);

}  // namespace pvx::cmd
