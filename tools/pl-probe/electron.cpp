// pl-probe electron VERB ...: electron-updater feeds.
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "pl/release/electron.hpp"
#include "probe.hpp"

namespace {

namespace el = pl::release::electron;

int run(std::string_view verb, probe::Args a) {
  if (verb == "yml" && a.size() >= 2 && (a.size() - 2) % 3 == 0) {
    std::vector<el::FeedFile> files;
    for (size_t i = 2; i < a.size(); i += 3) {
      char* end = nullptr;
      uint64_t size = std::strtoull(a[i + 2].c_str(), &end, 10);
      if (a[i + 2].empty() || *end != '\0' || a[i + 2].front() == '-')
        return probe::fail(fmt::format("not a size: {}", a[i + 2]));
      files.push_back({a[i], a[i + 1], size});
    }
    return probe::print(el::electron_latest_yml(a[0], files, a[1]));
  }
  if (verb == "scalar" && a.size() == 1) return probe::println(el::scalar(a[0]));
  if (verb == "sha512" && a.size() == 1) {
    auto digest = el::sha512_base64(a[0]);
    if (!digest) return probe::fail(digest.error());
    return probe::println(*digest);
  }
  if (verb == "publish" && a.size() == 1) {
    auto p = el::electron_publish(a[0]);
    if (!p) return probe::println("none");
    if (auto* g = std::get_if<el::ElectronPublish::Generic>(&p->value)) return probe::println("generic " + g->url);
    if (auto* h = std::get_if<el::ElectronPublish::GitHub>(&p->value))
      return probe::println(fmt::format("github {}/{}", h->owner, h->repo));
    return probe::println("other " + std::get<el::ElectronPublish::Other>(p->value).provider);
  }
  if (verb == "slug" && a.size() == 1) {
    auto s = el::github_slug(a[0]);
    return probe::println(s ? fmt::format("{}/{}", s->first, s->second) : "none");
  }
  return probe::usage("electron");
}

PL_PROBE_AREA("electron", run,
              "electron yml VERSION DATE [URL SHA512 SIZE]... | scalar TEXT | sha512 FILE | publish DIR | slug TEXT");

}  // namespace
