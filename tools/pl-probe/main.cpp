#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pl/base/process.hpp"
#include "pl/base/sink.hpp"
#include "pl/base/text.hpp"
#include "pl/net/http.hpp"
#include "pl/publish/testing.hpp"
#include "probe.hpp"

namespace probe {

namespace {

// One row of verbs.def: an area's own handler (no `verbs`), or the handler of
// the listed verbs of an area.
struct Row {
  std::string_view area;
  std::string_view verbs;  // space-separated; empty for the area's own row
  Handler handler;
  std::string_view usage;
};

#define PL_PROBE_AREA(name, handler, usage) Row{name, {}, &::probe::area::handler, usage},
#define PL_PROBE_VERBS(name, verbs, handler, usage) Row{name, verbs, &::probe::area::handler, usage},
constexpr Row kRows[] = {
#include "verbs.def"
};
#undef PL_PROBE_AREA
#undef PL_PROBE_VERBS

bool lists(std::string_view verbs, std::string_view verb) {
  while (!verbs.empty()) {
    const auto space = std::min(verbs.find(' '), verbs.size());
    if (verbs.substr(0, space) == verb) return true;
    verbs.remove_prefix(std::min(space + 1, verbs.size()));
  }
  return false;
}

// The handler of AREA VERB: the row listing the verb first, then the area's own.
Handler handler_of(std::string_view area, std::string_view verb) {
  Handler own = nullptr;
  for (const Row& r : kRows) {
    if (r.area != area) continue;
    if (lists(r.verbs, verb)) return r.handler;
    if (r.verbs.empty()) own = r.handler;
  }
  return own;
}

bool known(std::string_view area) {
  return std::ranges::any_of(kRows, [&](const Row& r) { return r.area == area; });
}

}  // namespace

int fail(const pl::Error& e) { return fail(e.display()); }
int fail(std::string_view text) {
  pl::sink::write(pl::sink::To::err, std::string(text) + "\n");
  return 1;
}
int print(std::string_view text) {
  pl::sink::write(pl::sink::To::out, text);
  return 0;
}
int println(std::string_view text) { return print(std::string(text) + "\n"); }
int usage(std::string_view area) {
  // The area's own usage first, then its further verbs'.
  std::string text;
  for (bool own : {true, false})
    for (const Row& r : kRows)
      if (r.area == area && r.verbs.empty() == own) text += fmt::format("{}{}", text.empty() ? "" : " | ", r.usage);
  if (text.empty()) text = area;
  pl::sink::write(pl::sink::To::err, fmt::format("usage: pl-probe {}\n", text));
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
    pl::sink::write(pl::sink::To::err, "pl-probe: --base takes SERVICE=URL\n");
    pl::exit_now(2);
  }
  args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(globals));
  if (args.size() < 2) {
    std::string text = "usage: pl-probe AREA VERB [ARGS...]\nareas:";
    // verbs.def keeps an area's rows together.
    std::string_view last;
    for (const auto& r : probe::kRows) {
      if (r.area == last) continue;
      last = r.area;
      text += fmt::format(" {}", last);
    }
    pl::sink::write(pl::sink::To::err, text + "\n");
    pl::exit_now(2);
  }
  const probe::Handler handler = probe::handler_of(args[0], args[1]);
  if (!handler && probe::known(args[0])) pl::exit_now(probe::usage(args[0]));
  if (!handler) {
    pl::sink::write(pl::sink::To::err, fmt::format("pl-probe: unknown area {}\n", args[0]));
    pl::exit_now(2);
  }
  int code = 1;
  std::string crash = pl::catch_all([&] { code = handler(args[1], std::span<const std::string>(args).subspan(2)); });
  if (!crash.empty()) code = probe::fail(crash);
  pl::exit_now(code);
}
