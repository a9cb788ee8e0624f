/*
 * Builds and inspects Error chains. Each factory makes a fresh Node, so every Error made by New,
 * FromErrno or WithDetail has an identity of its own. wrap makes a new node whose text already
 * includes the cause's text and which points at the cause's node, so is, errnoOf and as can walk
 * from the outermost node inward through cause(). An empty Error has no node, and every accessor
 * gives an empty or zero answer for it.
 */
#include "util/error.hpp"

#include <cerrno>
#include <cstring>

namespace pvx::util {

Error Error::New(std::string text) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  return Error(std::move(node));
}

Error Error::FromErrno(int errnum, std::string text) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  node->errnum = errnum;
  return Error(std::move(node));
}

Error Error::WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail) {
  auto node = std::make_shared<Node>();
  node->text = std::move(text);
  node->detail = std::move(detail);
  return Error(std::move(node));
}

const std::string& Error::text() const {
  static const std::string empty;
  // A function-local static gives empty Errors a string to refer to, so the returned reference
  // never dangles.
  return node_ ? node_->text : empty;
}

Error Error::cause() const {
  return node_ ? Error(node_->cause) : Error();
}

int Error::errnum() const {
  return node_ ? node_->errnum : 0;
}

const ErrorDetail* Error::detail() const {
  return node_ ? node_->detail.get() : nullptr;
}

Error wrap(std::string_view context, const Error& cause) {
  // Returning empty keeps the `if (auto err = f()) return wrap(...)` pattern from turning success
  // into an error.
  if (!cause) return Error();
  auto node = std::make_shared<Error::Node>();
  // The text is joined once here, so text() of the outer error is already the full "context:
  // cause" string and reading it never walks the chain.
  node->text.reserve(context.size() + 2 + cause.text().size());
  node->text.append(context).append(": ").append(cause.text());
  // The cause's node is shared rather than rebuilt, which keeps its identity: is() still matches a
  // sentinel after any number of wraps.
  node->cause = cause.node_;
  return Error(std::move(node));
}

bool is(const Error& err, const Error& target) {
  for (Error e = err; e; e = e.cause()) {
    if (e.sameAs(target)) return true;
  }
  return false;
}

int errnoOf(const Error& err) {
  // The outermost nonzero errno wins; wrap nodes themselves carry 0, so the errno of an error made
  // by errnoError stays reachable under any wrapping.
  for (Error e = err; e; e = e.cause()) {
    if (e.errnum() != 0) return e.errnum();
  }
  return 0;
}

bool isNotExist(const Error& err) {
  return errnoOf(err) == ENOENT;
}

Error errnoError(std::string_view what, int errnum) {
  std::string text(what);
  // The message comes from errnum, not from the current errno, so a caller that saved errno
  // earlier still gets the matching text.
  text.append(": ").append(std::strerror(errnum));
  return Error::FromErrno(errnum, std::move(text));
}

Error errnoError(std::string_view what) {
  // errno is read at the moment of the call, so this must run before anything else can change
  // errno.
  return errnoError(what, errno);
}

}  // namespace pvx::util
