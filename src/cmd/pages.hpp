// Every page of a paged list (--all): pages are fetched one after another and each complete page
// goes to the printer, so a list of any length is printed with one page held at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.hpp"
#include "models/list_stream.hpp"
#include "util/error.hpp"

namespace pvx::cmd {

// The records asked for per page with --all (the server may give fewer: its own limit counts).
inline constexpr std::int64_t kAllPageSize = 100;

// The cap --limit (when given) puts on --all: 1 or more
// ("--limit must be 1 or more with --all (got 0)").
inline util::Result<std::optional<std::int64_t>> allCap(std::optional<std::int64_t> limit) {
  if (limit && *limit < 1) {
    return util::Error::New("--limit must be 1 or more with --all (got " + std::to_string(*limit) +
                            ")");
  }
  return limit;
}

// What a page's answer said besides its records.
struct PageInfo {
  // The records per page the server used, and how many there are in all.
  std::int64_t limit = 0;
  std::int64_t total = 0;
};

// Keeps one page's records until its answer has decoded, then forwards them (a list member that
// starts over drops only what this page gave).
template <class R>
class PageBuffer final : public models::RecordSink<R> {
 public:
  void restart() override {
    records_.clear();
    sent_.clear();
    ends_.clear();
  }
  void add(R&& record, std::string_view sent) override {
    records_.push_back(std::move(record));
    sent_.append(sent);
    ends_.push_back(sent_.size());
  }
  std::size_t size() const { return records_.size(); }
  // Forwards the first n records to sink and forgets them all.
  void forward(models::RecordSink<R>& sink, std::size_t n) {
    std::size_t begin = 0;
    for (std::size_t i = 0; i < n && i < records_.size(); ++i) {
      sink.add(std::move(records_[i]), std::string_view(sent_).substr(begin, ends_[i] - begin));
      begin = ends_[i];
    }
    restart();
  }

 private:
  std::vector<R> records_;
  std::string sent_;
  std::vector<std::size_t> ends_;
};

// Passes records on and counts them (for lists that page by offset).
template <class R>
struct PageCounter final : models::RecordSink<R> {
  explicit PageCounter(models::RecordSink<R>& to) : sink(to) {}
  void restart() override {
    count = 0;
    sink.restart();
  }
  void add(R&& record, std::string_view sent) override {
    ++count;
    sink.add(std::move(record), sent);
  }
  models::RecordSink<R>& sink;
  std::size_t count = 0;
};

// The records asked for per page of the audit log with --all: the server's largest page.
inline constexpr std::int64_t kAuditPageSize = 1000;

// Fetches page after page into the printer until the last: a page with fewer records than the
// server's limit (or none), or cap records in all. fetch(i, sink) gets the i-th page (from 0)
// into sink. Returns the last page's total.
template <class R>
util::Result<std::int64_t> followPages(
    models::RecordSink<R>& printer, std::optional<std::int64_t> cap,
    const std::function<util::Result<PageInfo>(std::int64_t, models::RecordSink<R>&)>& fetch) {
  PageBuffer<R> page;
  std::int64_t printed = 0;
  std::int64_t total = 0;
  for (std::int64_t i = 0;; ++i) {
    auto info = fetch(i, page);
    if (!info) return info.error();
    total = info->total;
    const auto got = static_cast<std::int64_t>(page.size());
    const std::int64_t room = cap ? *cap - printed : got;
    const std::int64_t take = std::min(got, room);
    page.forward(printer, static_cast<std::size_t>(take));
    printed += take;
    const bool last = got == 0 || got < info->limit || info->limit <= 0 ||
                      (cap && printed >= *cap) || (total > 0 && printed >= total);
    if (last) return total;
  }
}

// --all over numbered pages: first, first + 1, ... of kAllPageSize records each (fewer when
// --limit caps the total below that). fetch(page, size, sink) gets one page.
template <class R>
util::Result<std::int64_t> followNumberedPages(
    models::RecordSink<R>& printer, std::optional<std::int64_t> limit, std::int64_t first,
    const std::function<util::Result<PageInfo>(std::int64_t, std::int64_t, models::RecordSink<R>&)>&
        fetch) {
  auto cap = allCap(limit);
  if (!cap) return cap.error();
  const std::int64_t size = std::min(cap->value_or(kAllPageSize), kAllPageSize);
  return followPages<R>(printer, *cap, [&](std::int64_t i, models::RecordSink<R>& sink) {
    return fetch(first + i, size, sink);
  });
}

// What a list answer says of its page (page, limit and total members).
template <class Answer>
util::Result<PageInfo> pageInfo(const util::Result<Answer>& answer) {
  if (!answer) return answer.error();
  return PageInfo{answer->Limit, answer->Total};
}

}  // namespace pvx::cmd
