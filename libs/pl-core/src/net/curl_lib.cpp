/*
 * Fills one table of function pointers from the shared libcurl on the first call of api(), which
 * the inline wrappers in the header go through.
 */
#include "curl_lib.hpp"

#include "pl/base/shared_lib.hpp"

namespace pl::curl_lib {

namespace {

const Api* load() {
  shared_lib::Symbols lib("libcurl.so.4");
  static Api a;
  lib.take("curl_global_init", a.global_init);
  lib.take("curl_easy_init", a.easy_init);
  lib.take("curl_easy_setopt", a.easy_setopt);
  lib.take("curl_easy_perform", a.easy_perform);
  lib.take("curl_easy_reset", a.easy_reset);
  lib.take("curl_easy_cleanup", a.easy_cleanup);
  lib.take("curl_easy_strerror", a.easy_strerror);
  lib.take("curl_slist_append", a.slist_append);
  lib.take("curl_slist_free_all", a.slist_free_all);
  lib.take("curl_url", a.url);
  lib.take("curl_url_dup", a.url_dup);
  lib.take("curl_url_cleanup", a.url_cleanup);
  lib.take("curl_url_set", a.url_set);
  lib.take("curl_url_get", a.url_get);
  lib.take("curl_free", a.free);
  // The table is handed out only when complete() holds; otherwise callers get null.
  return lib.complete() ? &a : nullptr;
}

}  // namespace

const Api* api() {
  // A failed load is remembered too: load() runs once, even when several threads call first.
  static const Api* const loaded = load();
  return loaded;
}

}  // namespace pl::curl_lib
