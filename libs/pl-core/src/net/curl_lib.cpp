#include "curl_lib.hpp"

#include <dlfcn.h>

namespace pl::curl_lib {

namespace {

template <class F>
bool take(void* lib, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(lib, name));
  return slot != nullptr;
}

const Api* load() {
  // Never closed: handles and the library's own threads outlive any owner.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return nullptr;
  static Api a;
  const bool all = take(lib, "curl_global_init", a.global_init) && take(lib, "curl_easy_init", a.easy_init) &&
                   take(lib, "curl_easy_setopt", a.easy_setopt) && take(lib, "curl_easy_perform", a.easy_perform) &&
                   take(lib, "curl_easy_reset", a.easy_reset) && take(lib, "curl_easy_cleanup", a.easy_cleanup) &&
                   take(lib, "curl_easy_strerror", a.easy_strerror) &&
                   take(lib, "curl_slist_append", a.slist_append) &&
                   take(lib, "curl_slist_free_all", a.slist_free_all) && take(lib, "curl_url", a.url) &&
                   take(lib, "curl_url_dup", a.url_dup) && take(lib, "curl_url_cleanup", a.url_cleanup) &&
                   take(lib, "curl_url_set", a.url_set) && take(lib, "curl_url_get", a.url_get) &&
                   take(lib, "curl_free", a.free);
  return all ? &a : nullptr;
}

}  // namespace

const Api* api() {
  static const Api* const loaded = load();
  return loaded;
}

}  // namespace pl::curl_lib
