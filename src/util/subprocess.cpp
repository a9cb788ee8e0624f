/*
 * Finds programs on a PATH string and runs one with posix_spawn, its standard streams on three
 * pipes. One poll loop feeds the input without blocking, drains both outputs and enforces the
 * deadline and the output limit. Once the pipes are closed, a second loop waits for the exit,
 * using a pidfd when the kernel has one. A failure in the first loop, or the deadline in the
 * second, kills the child with SIGKILL and reaps it.
 */
#include "util/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace pvx::util {

namespace fs = std::filesystem;

Result<fs::path> findInPath(std::string_view name, std::string_view path) {
  if (name.empty() || name.find('/') != std::string_view::npos) {
    return Error::FromErrno(ENOENT, "not a program name: " + std::string(name));
  }
  size_t start = 0;
  // Using <= means a trailing colon, or an empty path, still yields a final empty entry: "/bin:"
  // tries "/bin", then ".".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view dir = path.substr(start, end - start);
    const fs::path candidate = fs::path(dir.empty() ? "." : std::string(dir)) / std::string(name);
    std::error_code ec;
    // access alone would accept a directory, which usually has the execute bit set.
    if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate, ec)) return candidate;
    start = end + 1;
  }
  return Error::FromErrno(ENOENT, std::string(name) + " not found in PATH");
}

namespace {

// Both ends of a pipe, closed with the object.
struct Pipe {
  std::array<int, 2> fd{-1, -1};
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    for (int& f : fd) close(f);
  }
  // O_CLOEXEC keeps these ends out of the program; only the dup2 copies onto 0, 1 and 2 survive
  // the exec.
  bool open() { return pipe2(fd.data(), O_CLOEXEC) == 0; }
  void closeEnd(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
  static void close(int f) {
    if (f >= 0) ::close(f);
  }
};

// A write to a pipe whose reader has gone would raise SIGPIPE and end the whole program: while
// this lives the signal is blocked in this thread, and one raised meanwhile is taken back.
class QuietPipeWrites {
 public:
  QuietPipeWrites() {
    sigemptyset(&pipeOnly_);
    sigaddset(&pipeOnly_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
  }
  ~QuietPipeWrites() {
    const timespec now{0, 0};
    // A zero timeout makes sigtimedwait only poll, so each pending SIGPIPE is consumed before the
    // old mask could deliver it.
    while (sigtimedwait(&pipeOnly_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipeOnly_{};
  sigset_t previous_{};
};

Error tooSlow(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  return Error::New("did not finish within " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                                                               : std::to_string(ms) + " ms"));
}

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // The shell convention: death by SIGKILL (9) reports 137.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

}  // namespace

Result<ProgramResult> runProgram(const fs::path& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& environment,
                                 std::string_view input, const ProgramLimits& limits) {
  Pipe in, out, err;
  if (!in.open() || !out.open() || !err.open()) return errnoError("pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  // The program starts with no signal blocked (Ctrl+C handling may block SIGINT here) and
  // SIGPIPE at its default.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // argv[0] is the program path. Both arrays point into these local copies and end with the
  // nullptr that exec requires.
  std::vector<std::string> argvText{program.string()};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = environment;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawnErr =
      posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error code instead of setting errno, so the code is passed on.
  if (spawnErr != 0) return errnoError("run " + program.string(), spawnErr);
  // The parent drops the child's ends so each output pipe reads end-of-file once the program
  // closes it; otherwise the loop would run to the deadline.
  in.closeEnd(0);
  out.closeEnd(1);
  err.closeEnd(1);
  // Non-blocking, so input larger than the pipe buffer gives a partial write instead of stalling
  // while output goes unread.
  fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

  QuietPipeWrites quiet;
  const Clock& clock = *limits.clock;
  const auto deadline = clock.now() + limits.timeout;
  ProgramResult result;
  Error failure;
  size_t written = 0;
  // With no input, standard input is closed at once and the program sees end-of-file immediately.
  if (input.empty()) in.closeEnd(1);
  while (out.fd[0] >= 0 || err.fd[0] >= 0 || in.fd[1] >= 0) {
    const auto left = millisecondsUntil(clock, deadline);
    if (left.count() <= 0) {
      failure = tooSlow(limits.timeout);
      break;
    }
    // A closed end is -1, which poll ignores, so the three slots stay fixed as pipes close.
    pollfd fds[3] = {{in.fd[1], POLLOUT, 0}, {out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) continue;
      failure = errnoError("poll");
      break;
    }
    if (fds[0].revents) {
      // If the reader has gone, POLLERR lands here and the write fails with EPIPE (SIGPIPE is
      // blocked), which closes the end.
      const ssize_t n = write(in.fd[1], input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A program that stops reading early (or never reads) is its own business.
      if (n < 0 ? errno != EAGAIN : written == input.size()) in.closeEnd(1);
    }
    for (int i : {1, 2}) {
      if (!fds[i].revents) continue;
      std::string& sink = i == 1 ? result.out : result.err;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<size_t>(n));
        if (sink.size() > limits.outputLimit) {
          failure = Error::New("wrote more than " + std::to_string(limits.outputLimit) +
                               " bytes to standard " + (i == 1 ? "output" : "error"));
        }
      } else if (n == 0 || errno != EINTR) {
        (i == 1 ? out : err).closeEnd(0);
      }
    }
    if (failure) break;
  }

  int waitStatus = 0;
  // Killing, then waiting, reaps the child so no zombie remains; the captured output is dropped
  // with the error.
  if (failure) {
    kill(pid, SIGKILL);
    waitpid(pid, &waitStatus, 0);
    return failure;
  }
  // Both streams are closed; the program is ending, or is kept waiting for something else. Its
  // pidfd becomes readable when it has ended.
  const int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  while (true) {
    // WNOHANG reaps a child that has already ended without waiting; the deadline of the first loop
    // still applies.
    const pid_t done = waitpid(pid, &waitStatus, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      if (exited >= 0) close(exited);
      return errnoError("waitpid");
    }
    const auto left = millisecondsUntil(clock, deadline);
    if (left.count() <= 0) {
      if (exited >= 0) close(exited);
      kill(pid, SIGKILL);
      waitpid(pid, &waitStatus, 0);
      return tooSlow(limits.timeout);
    }
    // Without a pidfd (an old kernel), a short pause between looks.
    pollfd ended{exited, POLLIN, 0};
    // With a count of 0, poll only sleeps 2 ms; with a pidfd it waits until the exit or the
    // deadline.
    poll(&ended, exited >= 0 ? 1 : 0, exited >= 0 ? static_cast<int>(left.count()) : 2);
  }
  if (exited >= 0) close(exited);
  result.exitStatus = statusOf(waitStatus);
  return result;
}

}  // namespace pvx::util
