/*
 * Drives many requests through one libcurl multi handle with its socket interface. add hands a job
 * to start, which takes a handle and begins the flight, and then to startHop, which sets up the
 * hop and puts the handle in the multi handle and in running_. step polls the sockets listed in
 * watched_ and fires the timer in timer_, then collect takes each finished exchange. A redirect
 * starts the next hop, a retry parks the job in waiting_ until its time, and any other outcome
 * ends in finish, which gives the handle back and runs done.
 */
#include "http/batch.hpp"

#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <map>

#include "http/flight.hpp"

namespace pvx::http {

// A job is owned by running_ while libcurl runs a hop, by waiting_ while it waits to retry, and
// otherwise only by the call at hand. Its handle stays with it across retries.
struct Batch::Job {
  Request request;
  Done done;
  std::unique_ptr<Transport::Flight> flight;
  int retries = 0;
  // Set while the job waits to be tried again, with the outcome that stands if it is not.
  std::optional<util::Clock::TimePoint> retryAt;
  util::Result<Response> last = util::Error();
};

namespace {

// libcurl says which sockets to watch and when to call it back (the socket interface: only the
// connections with something to do are looked at, however many requests are in flight).
int onSocket(CURL*, curl_socket_t socket, int what, void* batch, void*) {
  // Keeps watched_ as libcurl's current list of sockets, each with the CURL_POLL_ mask it wants.
  auto& watched = *static_cast<std::map<int, int>*>(batch);
  if (what == CURL_POLL_REMOVE) {
    watched.erase(socket);
  } else {
    watched[socket] = what;
  }
  return 0;
}

}  // namespace

Batch::Batch(Transport& transport) : transport_(transport) {
  initCurlOnce();
  multi_ = curl_multi_init();
  auto* multi = static_cast<CURLM*>(multi_);
  // Streams of one HTTP/2 connection are used before new connections are opened.
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, onSocket);
  curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, &watched_);
  timer_.clock = transport_.settings_.clock.get();
  curl_multi_setopt(
      multi, CURLMOPT_TIMERFUNCTION, +[](CURLM*, long millis, void* data) {
        auto& timer = *static_cast<Timer*>(data);
        // A value of -1 asks to remove the timer. A value of 0 sets it to now, so the next step
        // waits zero and fires it.
        if (millis < 0) {
          timer.at.reset();
        } else {
          timer.at = timer.clock->now() + std::chrono::milliseconds(millis);
        }
        return 0;
      });
  curl_multi_setopt(multi, CURLMOPT_TIMERDATA, &timer_);
}

// Jobs still running or waiting end without their done callback. Each handle is taken out of the
// multi handle first, then reset and given back.
Batch::~Batch() {
  auto* multi = static_cast<CURLM*>(multi_);
  for (auto& [curl, job] : running_) {
    curl_multi_remove_handle(multi, static_cast<CURL*>(curl));
    job->flight.reset();
    curl_easy_reset(static_cast<CURL*>(curl));
    transport_.release(curl);
  }
  for (auto& job : waiting_) {
    CURL* curl = job->flight->curl;
    job->flight.reset();
    curl_easy_reset(curl);
    transport_.release(curl);
  }
  curl_multi_cleanup(multi);
}

void Batch::add(Request request, Done done) {
  auto job = std::make_unique<Job>();
  job->request = std::move(request);
  job->done = std::move(done);
  start(std::move(job));
}

void Batch::start(std::unique_ptr<Job> job) {
  // A retried job keeps its handle; a fresh job takes one from the transport.
  CURL* curl = job->flight ? job->flight->curl : static_cast<CURL*>(transport_.acquire());
  if (!curl) {
    finish(std::move(job), util::Error::New("cannot create an HTTP handle"));
    return;
  }
  // Every try starts from the first address again, on the job's own handle.
  job->flight = std::make_unique<Transport::Flight>(job->request, curl);
  job->flight->batched = true;
  if (auto err = transport_.begin(*job->flight)) {
    finish(std::move(job), err);
    return;
  }
  startHop(std::move(job));
}

void Batch::startHop(std::unique_ptr<Job> job) {
  if (auto err = transport_.setUpHop(*job->flight)) {
    finish(std::move(job), err);
    return;
  }
  CURL* curl = job->flight->curl;
  curl_multi_add_handle(static_cast<CURLM*>(multi_), curl);
  // Keyed by the handle, which is what collect gets back from libcurl.
  running_.emplace(curl, std::move(job));
}

void Batch::finishWithLast(std::unique_ptr<Job> job) {
  // A copy, taken while the job still lives (it is rare: only when a run stops).
  const Job& waiting = *job;
  finish(std::move(job), waiting.last);
}

// The callback is moved out before the job is destroyed. It runs last, after finished_ is counted
// and the handle is released.
void Batch::finish(std::unique_ptr<Job> job, util::Result<Response> result) {
  if (job->flight) {
    CURL* curl = job->flight->curl;
    job->flight.reset();
    curl_easy_reset(curl);
    transport_.release(curl);
  }
  ++finished_;
  Done done = std::move(job->done);
  job.reset();
  done(std::move(result));
}

// With retrying_ false, tries still in flight end with their own outcome instead of waiting again.
void Batch::stopRetrying() {
  retrying_ = false;
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& job : waiting) finishWithLast(std::move(job));
}

size_t Batch::pending() const {
  return running_.size() + waiting_.size();
}

// How the wait is chosen: with maxWait at 1000 ms, a retry due in 300 ms and libcurl's timer due
// in 50 ms, the poll waits 50 ms. A time already passed gives 0. The result is how many done
// callbacks ran during this call.
size_t Batch::step(std::chrono::milliseconds maxWait, int wakeFd) {
  auto* multi = static_cast<CURLM*>(multi_);
  const size_t before = finished_;
  const util::Clock& clock = *transport_.settings_.clock;
  const auto now = clock.now();
  // Tries whose wait is over go again.
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (*(*it)->retryAt <= now) {
      auto job = std::move(*it);
      it = waiting_.erase(it);
      job->retryAt.reset();
      start(std::move(job));
    } else {
      ++it;
    }
  }
  auto wait = maxWait;
  for (const auto& job : waiting_) {
    const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(*job->retryAt - now);
    wait = std::max(std::chrono::milliseconds(0), std::min(wait, until));
  }
  if (timer_.at) {
    const auto untilTimer = std::chrono::duration_cast<std::chrono::milliseconds>(*timer_.at - now);
    wait = std::max(std::chrono::milliseconds(0), std::min(wait, untilTimer));
  }
  // With nothing pending and no descriptor to watch, this returns at once without waiting.
  if (running_.empty() && waiting_.empty() && wakeFd < 0) return 0;
  if (running_.empty() && wakeFd < 0) {
    // Nothing to watch but the waits for retries: the clock's own sleep, and the next step
    // starts the tries that are due.
    clock.sleepUntil(now + wait, std::stop_token());
    return 0;
  }

  std::vector<pollfd> fds;
  fds.reserve(watched_.size() + 1);
  for (const auto& [socket, what] : watched_) {
    const short events = (what == CURL_POLL_IN || what == CURL_POLL_INOUT ? POLLIN : 0) |
                         (what == CURL_POLL_OUT || what == CURL_POLL_INOUT ? POLLOUT : 0);
    fds.push_back({socket, events, 0});
  }
  if (wakeFd >= 0) fds.push_back({wakeFd, POLLIN, 0});
  // The wake descriptor only ends the wait; it is not read here and is not passed to libcurl.
  const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
  int active = 0;
  if (ready > 0) {
    for (const auto& fd : fds) {
      if (fd.revents == 0 || fd.fd == wakeFd) continue;
      // A hang-up counts as readable so libcurl reads the close; errors are passed as
      // CURL_CSELECT_ERR.
      const int mask = ((fd.revents & (POLLIN | POLLHUP)) ? CURL_CSELECT_IN : 0) |
                       ((fd.revents & POLLOUT) ? CURL_CSELECT_OUT : 0) |
                       ((fd.revents & (POLLERR | POLLNVAL)) ? CURL_CSELECT_ERR : 0);
      curl_multi_socket_action(multi, fd.fd, mask, &active);
    }
  }
  if (timer_.at && *timer_.at <= clock.now()) {
    // The timer is cleared before the call because the timer callback may set a new time during
    // it, and clearing afterwards would lose that time.
    timer_.at.reset();
    curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &active);
  }
  collect();
  return finished_ - before;
}

bool Batch::collect() {
  auto* multi = static_cast<CURLM*>(multi_);
  bool any = false;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    any = true;
    CURL* curl = msg->easy_handle;
    const CURLcode rc = msg->data.result;
    curl_multi_remove_handle(multi, curl);
    auto node = running_.extract(curl);
    std::unique_ptr<Job> job = std::move(node.mapped());
    auto done = transport_.finishHop(*job->flight, rc);
    if (!done) {
      startHop(std::move(job));  // the redirect's next hop
      continue;
    }
    util::Result<Response> result = std::move(*done);
    const RetryDecision decision = transport_.afterTry(*job->flight, result, job->retries);
    // For example, a wait of 3 s with the deadline 2 s away ends the job with this result instead
    // of retrying.
    const auto retryAt = transport_.settings_.clock->now() + decision.wait;
    if (decision.kind == RetryDecision::Kind::Retry && retrying_ &&
        !job->request.stop.stop_requested() &&
        !(job->request.deadline && retryAt >= *job->request.deadline)) {
      ++job->retries;
      job->retryAt = retryAt;
      job->last = std::move(result);
      waiting_.push_back(std::move(job));
      continue;
    }
    finish(std::move(job), std::move(result));
  }
  return any;
}

}  // namespace pvx::http
