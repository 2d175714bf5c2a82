#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/testing.hpp"
#include "probe.hpp"

namespace probe {

namespace {

struct Area {
  std::string_view name;
  Handler handler;
  std::string_view usage;
};
struct Verbs {
  std::string_view area;
  std::string_view verbs;  // space-separated
  Handler handler;
  std::string_view usage;  // added to the area's
};

#define PL_PROBE_AREA(name, handler, usage) Area{name, &::probe::area::handler, usage},
#define PL_PROBE_VERBS(area, verbs, handler, usage)
constexpr Area kAreas[] = {
#include "verbs.def"
};
#undef PL_PROBE_AREA
#undef PL_PROBE_VERBS

#define PL_PROBE_AREA(area, handler, usage)
#define PL_PROBE_VERBS(name, verbs, handler, usage) Verbs{name, verbs, &::probe::area::handler, usage},
constexpr Verbs kVerbs[] = {
#include "verbs.def"
};
#undef PL_PROBE_AREA
#undef PL_PROBE_VERBS

const Area* area_named(std::string_view name) {
  for (const auto& a : kAreas)
    if (a.name == name) return &a;
  return nullptr;
}

bool lists(std::string_view verbs, std::string_view verb) {
  while (!verbs.empty()) {
    const auto space = std::min(verbs.find(' '), verbs.size());
    if (verbs.substr(0, space) == verb) return true;
    verbs.remove_prefix(std::min(space + 1, verbs.size()));
  }
  return false;
}

bool has_verbs(std::string_view area) {
  for (const auto& v : kVerbs)
    if (v.area == area) return true;
  return false;
}

// The handler of AREA VERB: a further verb's own first, then the area's.
Handler handler_of(std::string_view area, std::string_view verb) {
  for (const auto& v : kVerbs)
    if (v.area == area && lists(v.verbs, verb)) return v.handler;
  const Area* a = area_named(area);
  return a ? a->handler : nullptr;
}

}  // namespace

int fail(const pl::Error& e) { return fail(e.display()); }
int fail(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  return 1;
}
int print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
int println(std::string_view text) {
  print(text);
  std::fputc('\n', stdout);
  return 0;
}
int usage(std::string_view area) {
  const Area* a = area_named(area);
  std::string text(a ? a->usage : "");
  for (const auto& v : kVerbs)
    if (v.area == area) text += text.empty() ? std::string(v.usage) : fmt::format(" | {}", v.usage);
  if (text.empty()) text = area;
  std::fprintf(stderr, "usage: pl-probe %s\n", text.c_str());
  return 2;
}

std::optional<std::string> option(Args args, std::string_view name) {
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return std::nullopt;
}
std::vector<std::string> options(Args args, std::string_view name) {
  std::vector<std::string> out;
  for (size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == name) out.push_back(args[++i]);
  return out;
}
std::optional<std::chrono::milliseconds> ms_option(Args args, std::string_view name, bool& bad) {
  auto text = option(args, name);
  if (!text) return std::nullopt;
  auto n = pl::text::read_u64(*text);
  if (!n || *n > (uint64_t{1} << 40)) {
    bad = true;
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<int64_t>(*n));
}
bool flag(Args args, std::string_view name) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == name; });
}
std::vector<std::string> positional(Args args, std::initializer_list<std::string_view> valued) {
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto& a = args[i];
    if (std::find(valued.begin(), valued.end(), a) != valued.end()) {
      ++i;
      continue;
    }
    if (a.size() > 2 && a.starts_with("--")) continue;
    out.push_back(a);
  }
  return out;
}

std::optional<pl::model::Host> host_option(Args args) {
  auto word = option(args, "--host");
  if (!word) return pl::model::this_host();
  for (auto host : {pl::model::Host::mac, pl::model::Host::linux, pl::model::Host::windows})
    if (pl::model::host_word(host) == *word) return host;
  return std::nullopt;
}

bool apply_web_options(Args args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--ca" && args[i] != "--base") continue;
    if (i + 1 >= args.size()) return false;
    const std::string& value = args[++i];
    if (args[i - 1] == "--ca") {
      pl::http::set_test_ca(value);
      continue;
    }
    auto eq = value.find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    pl::http::set_base_for_tests(value.substr(0, eq), value.substr(eq + 1));
  }
  return true;
}

}  // namespace probe

int main(int argc, char** argv) {
  pl::process_init(pl::FrontEnd::Probe);
  // Every area sees the scripted destination kind after the built ones.
  pl::publish::testing::install();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Global options stand before AREA, so no area's own options are taken.
  size_t globals = 0;
  while (globals + 1 < args.size() && (args[globals] == "--ca" || args[globals] == "--base")) globals += 2;
  if (!probe::apply_web_options(std::span<const std::string>(args).first(globals))) {
    std::fputs("pl-probe: --base takes SERVICE=URL\n", stderr);
    pl::exit_now(2);
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(globals));
  if (args.size() < 2) {
    std::fputs("usage: pl-probe AREA VERB [ARGS...]\nareas:", stderr);
    std::vector<std::string_view> names;
    for (const auto& a : probe::kAreas) names.push_back(a.name);
    for (const auto& v : probe::kVerbs)
      if (!probe::area_named(v.area)) names.push_back(v.area);
    std::ranges::sort(names);
    const auto [first, last] = std::ranges::unique(names);
    names.erase(first, last);
    for (auto name : names) std::fprintf(stderr, " %.*s", static_cast<int>(name.size()), name.data());
    std::fputc('\n', stderr);
    pl::exit_now(2);
  }
  const probe::Handler handler = probe::handler_of(args[0], args[1]);
  if (!handler && probe::has_verbs(args[0])) pl::exit_now(probe::usage(args[0]));
  if (!handler) {
    std::fprintf(stderr, "pl-probe: unknown area %s\n", args[0].c_str());
    pl::exit_now(2);
  }
  int code = 1;
  std::string crash = pl::catch_all([&] { code = handler(args[1], std::span<const std::string>(args).subspan(2)); });
  if (!crash.empty()) code = probe::fail(crash);
  pl::exit_now(code);
}
