/*
 * Loads libjq at run time and binds each function the program calls into a LibJq table; libJq()
 * does this once per process and hands out the shared table or the load error.
 */
#include "util/libjq.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <type_traits>

namespace pvx::util {

Result<LibJq> openLibJq(const char* soname) {
  const std::string failure = std::string("--jq needs ") + kLibJqPackage + ": cannot load ";
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return Error::New(failure + dlerror());
  LibJq lib{};
  const char* missing = nullptr;
  // Keeps only the first symbol not found, so the error names one function, while every bind still
  // runs.
  auto bind = [&](auto& fn, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
    if (!fn && !missing) missing = name;
  };
  bind(lib.init, "jq_init");
  bind(lib.teardown, "jq_teardown");
  bind(lib.set_error_cb, "jq_set_error_cb");
  bind(lib.compile, "jq_compile");
  bind(lib.start, "jq_start");
  bind(lib.next, "jq_next");
  bind(lib.copy, "jv_copy");
  bind(lib.free, "jv_free");
  bind(lib.get_kind, "jv_get_kind");
  bind(lib.string_value, "jv_string_value");
  bind(lib.string_length_bytes, "jv_string_length_bytes");
  bind(lib.dump_string, "jv_dump_string");
  bind(lib.invalid_get_msg, "jv_invalid_get_msg");
  bind(lib.invalid_has_msg, "jv_invalid_has_msg");
  bind(lib.parser_new, "jv_parser_new");
  bind(lib.parser_set_buf, "jv_parser_set_buf");
  bind(lib.parser_next, "jv_parser_next");
  bind(lib.parser_free, "jv_parser_free");
  if (missing) {
    // The handle is closed before the error returns, so a partly bound table is never handed out.
    dlclose(handle);
    return Error::New(failure + soname + ": it has no " + missing);
  }
  return lib;
}

Result<const LibJq*> libJq() {
  // Starts as an error; call_once loads just once even under concurrent first calls, and later
  // calls reuse the outcome, failure included.
  static Result<LibJq> lib = Error::New("not loaded");
  static std::once_flag once;
  std::call_once(once, [] { lib = openLibJq(); });
  if (!lib) return lib.error();
  return &*lib;
}

}  // namespace pvx::util
