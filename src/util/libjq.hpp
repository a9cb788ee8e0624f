// libjq, loaded when a --jq expression is first compiled.
//
// Linking it would make every run map libjq and libonig at start (a quarter of the time of
// `pvxctl --version`), although only --jq runs jq programs.
#pragma once

extern "C" {
#include <jq.h>
#include <jv.h>
}

#include "util/error.hpp"

namespace pvx::util {

// The soname loaded, and the Debian package that ships it (named when it is missing).
inline constexpr const char* kLibJqSoname = "libjq.so.1";
inline constexpr const char* kLibJqPackage = "libjq1";

// The functions --jq calls, with libjq's own signatures.
struct LibJq {
  decltype(&::jq_init) init;
  decltype(&::jq_teardown) teardown;
  decltype(&::jq_set_error_cb) set_error_cb;
  decltype(&::jq_compile) compile;
  decltype(&::jq_start) start;
  decltype(&::jq_next) next;
  decltype(&::jv_copy) copy;
  decltype(&::jv_free) free;
  decltype(&::jv_get_kind) get_kind;
  decltype(&::jv_string_value) string_value;
  decltype(&::jv_string_length_bytes) string_length_bytes;
  decltype(&::jv_dump_string) dump_string;
  decltype(&::jv_invalid_get_msg) invalid_get_msg;
  decltype(&::jv_invalid_has_msg) invalid_has_msg;
  decltype(&::jv_parser_new) parser_new;
  decltype(&::jv_parser_set_buf) parser_set_buf;
  decltype(&::jv_parser_next) parser_next;
  decltype(&::jv_parser_free) parser_free;

  // jv.h defines this one in the header, over jv_get_kind.
  bool is_valid(jv value) const { return get_kind(value) != JV_KIND_INVALID; }
};

// Opens soname and binds every function; the error names the package to install ("--jq needs
// libjq1: cannot load libjq.so.1: ...").
Result<LibJq> openLibJq(const char* soname = kLibJqSoname);

// libjq, opened once per process.
Result<const LibJq*> libJq();

}  // namespace pvx::util
