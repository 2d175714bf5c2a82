#pragma once
// libcurl, loaded the first time a request or an address needs it instead of
// with every process: it brings some thirty libraries of its own, which were
// half of the dynamic loader's work at every start-up. The functions keep
// libcurl's names without the "curl_" prefix. When the library cannot be
// loaded, global_init fails, easy_init and url answer null, and the clean-up
// functions accept null; the rest are only reached through a handle.

#include <curl/curl.h>

namespace pl::curl_lib {

struct Api {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_perform) easy_perform;
  decltype(&::curl_easy_reset) easy_reset;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_url) url;
  decltype(&::curl_url_dup) url_dup;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_free) free;
};

// The library's functions, loaded once; null when it cannot be loaded.
const Api* api();

inline CURLcode global_init(long flags) { return api() ? api()->global_init(flags) : CURLE_FAILED_INIT; }
inline CURL* easy_init() { return api() ? api()->easy_init() : nullptr; }
template <class T>
CURLcode easy_setopt(CURL* curl, CURLoption option, T value) {
  return api()->easy_setopt(curl, option, value);
}
inline CURLcode easy_perform(CURL* curl) { return api()->easy_perform(curl); }
inline void easy_reset(CURL* curl) { api()->easy_reset(curl); }
inline void easy_cleanup(CURL* curl) {
  if (curl) api()->easy_cleanup(curl);
}
inline const char* easy_strerror(CURLcode code) { return api() ? api()->easy_strerror(code) : "libcurl is missing"; }
inline curl_slist* slist_append(curl_slist* list, const char* text) { return api()->slist_append(list, text); }
inline void slist_free_all(curl_slist* list) {
  if (list) api()->slist_free_all(list);
}
inline CURLU* url() { return api() ? api()->url() : nullptr; }
inline CURLU* url_dup(CURLU* from) { return from ? api()->url_dup(from) : nullptr; }
inline void url_cleanup(CURLU* u) {
  if (u) api()->url_cleanup(u);
}
inline CURLUcode url_set(CURLU* u, CURLUPart part, const char* text, unsigned flags) {
  return api()->url_set(u, part, text, flags);
}
inline CURLUcode url_get(CURLU* u, CURLUPart part, char** out, unsigned flags) {
  return api()->url_get(u, part, out, flags);
}
inline void free(void* p) {
  if (p) api()->free(p);
}

}  // namespace pl::curl_lib
