// Error values: a message, an optional wrapped cause and an optional identity.
//
// An Error is cheap to copy (one shared pointer). A default-constructed Error means "no error",
// so a function that returns nothing on success returns Error and callers write
// `if (auto err = f()) return wrap("context", err);`.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace pvx::util {

// Base for typed errors that callers recognise with as<T>() (for example a "plugin not found"
// error carrying the plugin name).
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  Error() = default;

  // A plain error with the given text.
  static Error New(std::string text);
  // An error carrying an errno value (ENOENT and the like) for IsNotExist and friends.
  static Error FromErrno(int errnum, std::string text);
  // A typed error; as<T>() finds the detail again anywhere in a chain.
  static Error WithDetail(std::string text, std::shared_ptr<const ErrorDetail> detail);

  explicit operator bool() const { return node_ != nullptr; }

  // The full text, causes included ("failed to get agent: API error (status 404): ...").
  const std::string& text() const;
  // The wrapped cause, or an empty Error.
  Error cause() const;
  int errnum() const;
  const ErrorDetail* detail() const;

  // Identity: two Errors are the same error when they share their node (sentinels).
  bool sameAs(const Error& other) const { return node_ && node_ == other.node_; }

 private:
  friend Error wrap(std::string_view context, const Error& cause);
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    int errnum = 0;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// "context: cause text", keeping cause recognisable. Wrapping an empty Error gives an empty Error.
Error wrap(std::string_view context, const Error& cause);

// True when target is err or any error err wraps (sentinel identity).
bool is(const Error& err, const Error& target);
// True when err or a cause carries ENOENT.
bool isNotExist(const Error& err);
// The errno carried anywhere in the chain, or 0.
int errnoOf(const Error& err);

// The first detail of type T in the chain, or nullptr.
template <class T>
const T* as(const Error& err) {
  for (Error e = err; e; e = e.cause()) {
    if (auto* d = dynamic_cast<const T*>(e.detail())) return d;
  }
  return nullptr;
}

// An error from the current errno: "<what>: <strerror>" carrying errno.
Error errnoError(std::string_view what);
Error errnoError(std::string_view what, int errnum);

// A value or an error, like std::expected.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)

  explicit operator bool() const { return v_.index() == 0; }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  Error error() const { return v_.index() == 1 ? std::get<1>(v_) : Error(); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace pvx::util
