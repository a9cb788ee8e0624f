/*
 * Implements the send command, which asks the dashboard to create a transfer of a local file for
 * an agent. The source is either a named path, checked and made absolute by namedSource, or data
 * from standard input that copyInto writes into a temporary file whose path becomes the source.
 * sendRun checks the flags, prepares the source, calls CreateTransfer, then prints the result or,
 * with --wait, follows the transfer through followTransfer. The temporary file is kept once the
 * transfer exists and is removed only when a wait sees the transfer end.
 */
#include "cmd/send.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>

#include "cmd/completers.hpp"
#include "cmd/dashboard.hpp"
#include "cmd/follow.hpp"
#include "cmd/output.hpp"
#include "util/temp_file.hpp"
#include "util/text.hpp"

namespace pvx::cmd {

namespace {

using util::Error;
namespace fs = std::filesystem;

// Filled from the command's flags and positional argument by addSendCommand; sendRun only reads
// it.
struct SendOptions {
  std::string file;  // the positional argument, when given
  bool fromStdin = false;
  std::string to;
  std::string agent;
  std::string encryption;
  bool wait = false;    // follow the transfer until it ends
  std::string timeout;  // of the wait
  OutputOptions output;
};

// Copies all of in into fd; returns the number of bytes.
util::Result<std::size_t> copyInto(std::istream& in, int fd, const std::string& path) {
  std::size_t total = 0;
  char buf[65536];
  // Reads in 64 KiB chunks until a read comes up short; the short last read still sets gcount, so
  // its bytes are written before the loop ends. For 100000 bytes: 65536, then 34464 with end of
  // file set, total 100000.
  while (in) {
    in.read(buf, sizeof buf);
    std::streamsize n = in.gcount();
    // write may take fewer bytes than asked, so the inner loop resumes at done until the whole
    // chunk is out; a write cut short by a signal (EINTR) is retried.
    for (std::streamsize done = 0; done < n;) {
      ssize_t w = write(fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return util::errnoError("write " + path);
      }
      done += w;
    }
    total += static_cast<std::size_t>(n);
  }
  // Reaching end of file also sets failbit, which ends the loop normally; only badbit marks a real
  // read failure.
  if (in.bad()) return Error::New("read standard input: input/output error");
  return total;
}

// The absolute, cleaned path of a named file that exists and is not a directory.
util::Result<std::string> namedSource(const std::string& path) {
  struct stat st {};
  // A missing file gets a short message of its own, while any other stat failure keeps the errno
  // text. stat follows symlinks, so a link to a directory is refused as a directory.
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Error::New("file not found: " + path);
    return util::wrap("failed to stat file", util::errnoError("stat " + path));
  }
  if (S_ISDIR(st.st_mode)) return Error::New("path is a directory, not a file: " + path);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) {
    return util::wrap("failed to resolve file path", Error::New(ec.message()));
  }
  // lexically_normal removes . and .. without touching the disk but can leave a trailing slash,
  // which the loop strips; size > 1 keeps a lone "/". From /home/u, "./data/../r.csv" becomes
  // "/home/u/r.csv".
  std::string clean = absolute.lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

Error sendRun(const SendOptions& opts, const Factory& f, IO& io) {
  // The printer is made first, so a bad output flag is reported ahead of a missing --to or
  // --agent.
  auto printer = Printer::make(opts.output, f, io.out);
  if (!printer) return printer.error();
  if (opts.to.empty()) return Error::New("required flag \"to\" not set");
  if (opts.agent.empty()) return Error::New("required flag \"agent\" not set");
  if (opts.fromStdin && !opts.file.empty()) {
    return Error::New("--stdin cannot be used with a file argument (" + util::quote(opts.file) +
                      ")");
  }
  FollowOptions follow;
  // An empty timeout means wait with no limit; a non-empty one is refused outright unless --wait
  // is also given.
  if (!opts.timeout.empty()) {
    if (!opts.wait) return Error::New("--timeout can only be used with --wait");
    auto timeout = parseWatchTimeout(opts.timeout);
    if (!timeout) return timeout.error();
    follow.timeout = *timeout;
  }

  // Declared at function scope so the file outlives the branch that fills it and the
  // CreateTransfer call that names it.
  util::TempFile temp;
  std::string source;
  if (opts.fromStdin) {
    // TMPDIR is read through the factory's getenv, and tempDirectory chooses the directory from
    // that value.
    if (auto err = temp.create(util::tempDirectory(f.getenv("TMPDIR")), "pvxctl-send-")) {
      return util::wrap("failed to create temp file", err);
    }
    auto copied = copyInto(io.in, temp.fd(), temp.path());
    if (!copied) return util::wrap("failed to read stdin", copied.error());
    // The file is closed before its path is handed to the dashboard.
    if (auto err = temp.close()) return util::wrap("failed to close temp file", err);
    // Empty input is refused only after the copy, since the amount of piped data is not known
    // until it ends.
    if (*copied == 0) return Error::New("no data received from stdin");
    source = temp.path();
  } else {
    if (opts.file.empty()) return Error::New("file path is required when --stdin is not set");
    auto named = namedSource(opts.file);
    if (!named) return named.error();
    source = *named;
  }

  // The client is built only after the source is ready, so local input errors are reported without
  // contacting the dashboard.
  auto client = dashboardClient(f);
  if (!client) return client.error();
  api::CreateTransferRequest request;
  request.AgentID = opts.agent;
  request.Source = source;
  request.Destination = opts.to;
  request.Encryption = opts.encryption;
  auto answer = client->CreateTransfer(request);
  if (!answer) return util::wrap("failed to create transfer", answer.error());

  // The transfer points at the piped data's file, so it stays (owner-only) once created.
  temp.keep();
  // With --json and no wait, the created transfer is the whole output; with --wait, JSON is left
  // to followTransfer, which prints the final transfer.
  if (printer->json() && !opts.wait) return printer->print(answer->Transfer);
  if (!printer->json()) {
    io.out << "✓ Transfer created\n"
           << "ID:     " << util::forTerminal(answer->Transfer.ID) << "\n"
           << "Source: " << util::forTerminal(source) << "\n"
           << "Dest:   " << util::forTerminal(opts.to) << "\n"
           << "Status: " << util::forTerminal(answer->Transfer.Status) << "\n";
  }
  if (!opts.wait) return {};
  // Flushed so the creation lines are out before following starts.
  io.out.flush();
  util::Error followed = followTransfer(*client, answer->Transfer.ID, follow, *printer, f, io);
  // Once the transfer has ended, completed or not (a final status is success or exit status 1),
  // nothing needs the piped data any more; a watch that stopped early (a failure, the time limit,
  // Ctrl+C with its status 130) leaves it for the transfer.
  const auto* exit = util::as<cli::ExitStatus>(followed);
  const bool ended = !followed || (exit && exit->status == 1);
  // Only piped data is removed; a named file given as the source is never touched.
  if (opts.fromStdin && ended) {
    std::error_code ignored;
    fs::remove(source, ignored);
  }
  return followed;
}

}  // namespace

// opts is shared between the flag bindings and the run function set below, which is how parsed
// values reach sendRun.
void addSendCommand(cli::Command& root, const Factory& f) {
  auto opts = std::make_shared<SendOptions>();
  auto& cmd = root.add(
      {.use = "send [file]",
       .shortText = "Send a file to a remote destination",
       .longText =
           "Send a file to a remote destination via an PVX agent.\n"
           "\n"
           "Reads file content from a local path or from stdin (with --stdin) and\n"
           "creates a transfer to the specified destination.\n"
           "\n"
           "  pvxctl send report.csv --to sftp://user@files.example.com/upload/ "
           "--agent <agent-id>\n"
           "  cat report.csv | pvxctl send --stdin --to sftp://user@files.example.com/upload/ "
           "--agent <agent-id>\n"
           "\n"
           "--json prints the created transfer as the dashboard sent it, in place of the lines\n"
           "above (with --wait, the final transfer instead), so a script can read its id:\n"
           "  pvxctl send report.csv --to /upload/ --agent <agent-id> --jq .id",
       .args = cli::maximumNArgs(1)});
  auto& flags = cmd.localFlags();
  flags.BoolVar(&opts->fromStdin, "stdin", 0, false, "Read file content from stdin");
  // --to and --agent are required, but the run function checks them so it owns the messages.
  flags.StringVar(&opts->to, "to", 0, "", "Destination path/URL (required)");
  flags.StringVar(&opts->agent, "agent", 0, "", "Agent ID (required)").completer = agentIDs(f);
  flags.StringVar(&opts->encryption, "encryption", 0, "", "Encryption algorithm (aes256|chacha20)");
  flags.BoolVar(&opts->wait, "wait", 0, false,
                "Wait until the transfer ends; exit status 1 when it fails");
  flags.StringVar(&opts->timeout, "timeout", 0, "",
                  "With --wait: give up waiting after this long (e.g. 30s, 10m, 2h); status 1");
  addOutputFlags(cmd, opts->output, JSONSpelling::Flag,
                 "Print the created transfer as JSON (with --wait: the final one)");
  addContextFlag(cmd, f);
  // The lambda copies the optional positional argument into file, or leaves it empty when none is
  // given, so sendRun can tell a missing file apart from a conflict with --stdin.
  setRun(cmd, opts, f, sendRun,
         [](SendOptions& o, const cli::Args& a) { o.file = a.empty() ? "" : a[0]; });
}

}  // namespace pvx::cmd
