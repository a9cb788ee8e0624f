// SHA-256 of plugin packages, files and keys, written as lower-case hex.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace pvx::plugin {

// A digest fed piece by piece (a package as it downloads, a file as it is read).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest as 64 lower-case hex digits; the object is spent afterwards.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// The SHA-256 of data as 64 lower-case hex digits.
std::string sha256Hex(std::string_view data);

}  // namespace pvx::plugin
