// pl-probe run [OPTIONS] -- PROGRAM ARGS...: runs a command through the runner,
// printing each line as "<stream> <text>" and then "outcome {json}".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "pl/base/sink.hpp"
#include "pl/model/command.hpp"
#include "pl/runner/run.hpp"
#include "probe.hpp"

namespace {

using std::chrono::milliseconds;

struct Parsed {
  pl::model::CommandSpec cmd;
  pl::runner::RunOptions opts;
  std::optional<milliseconds> cancel_after;
  bool ok = false;
};

std::optional<std::pair<std::string, std::string>> split_kv(const std::string& s) {
  auto eq = s.find('=');
  if (eq == std::string::npos) return std::nullopt;
  return std::make_pair(s.substr(0, eq), s.substr(eq + 1));
}

// Options up to "--", then the program and its arguments.
Parsed parse(std::vector<std::string> all) {
  Parsed p;
  size_t i = 0;
  auto ms = [](const std::string& v) { return milliseconds(std::strtoull(v.c_str(), nullptr, 10)); };
  for (; i < all.size() && all[i] != "--"; ++i) {
    const std::string& o = all[i];
    if (i + 1 >= all.size()) return p;
    const std::string& v = all[++i];
    if (o == "--idle-ms") {
      p.opts.idle = ms(v);
    } else if (o == "--timeout-ms") {
      p.opts.timeout = ms(v);
    } else if (o == "--cancel-after-ms") {
      p.cancel_after = ms(v);
    } else if (o == "--input") {
      p.opts.input = v;
    } else if (o == "--cwd") {
      p.cmd.cwd = v;
    } else if (o == "--secret") {
      p.opts.redactor.add(v);
    } else if (o == "--env" || o == "--cmd-env") {
      auto kv = split_kv(v);
      if (!kv) return p;
      if (o == "--env")
        p.opts.env.push_back(*kv);
      else
        p.cmd.env[kv->first] = kv->second;
    } else {
      return p;
    }
  }
  if (i + 1 >= all.size()) return p;
  p.cmd.program = all[i + 1];
  p.cmd.args.assign(all.begin() + static_cast<long>(i) + 2, all.end());
  p.ok = true;
  return p;
}

std::vector<std::string> joined(std::string_view verb, probe::Args a) {
  std::vector<std::string> all{std::string(verb)};
  all.insert(all.end(), a.begin(), a.end());
  return all;
}

}  // namespace

int probe::area::run(std::string_view verb, probe::Args a) {
  Parsed p = parse(joined(verb, a));
  if (!p.ok) return probe::usage("run");
  std::jthread canceller;
  if (p.cancel_after)
    canceller = std::jthread([token = p.opts.cancel, after = *p.cancel_after] {
      std::this_thread::sleep_for(after);
      token.cancel();
    });
  // Lines are gathered into one large piece and written with one call, as
  // the sink shows them: the masking benchmark times this verb with every
  // line printed. On a terminal each line goes out as it comes.
  const bool tty = ::isatty(STDOUT_FILENO) == 1;
  constexpr size_t kSize = 1 << 18;
  std::unique_ptr<char[]> buf(new char[kSize]);
  size_t used = 0;
  auto flush = [&] {
    if (used > 0) (void)pl::sink::write(pl::sink::To::out, std::string_view(buf.get(), used));
    used = 0;
  };
  auto outcome = pl::runner::run(p.cmd, std::filesystem::current_path(), std::move(p.opts),
                                 [&](const pl::runner::LogLine& l) {
                                   const auto name = pl::runner::stream_name(l.stream);
                                   const size_t need = name.size() + l.text.size() + 2;
                                   if (used + need > kSize) flush();
                                   if (need > kSize) {
                                     (void)pl::sink::write(pl::sink::To::out, fmt::format("{} {}\n", name, l.text));
                                     return;
                                   }
                                   char* w = buf.get() + used;
                                   std::memcpy(w, name.data(), name.size());
                                   w[name.size()] = ' ';
                                   std::memcpy(w + name.size() + 1, l.text.data(), l.text.size());
                                   w[need - 1] = '\n';
                                   used += need;
                                   if (tty) flush();
                                 });
  flush();
  if (canceller.joinable()) canceller.detach();
  if (!outcome) return probe::fail(outcome.error());
  const auto& o = *outcome;
  return probe::println(fmt::format(
      R"(outcome {{"code":{},"cancelled":{},"timed_out":{},"went_idle":{},"elapsed_ms":{}}})",
      o.code ? std::to_string(*o.code) : "null", o.cancelled, o.timed_out, o.went_idle, o.elapsed_ms));
}
