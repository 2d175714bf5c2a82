// pl-probe clone VERB ...: cloning repositories into "repos" under the store
// root (PORTLARK_HOME) and switching branches, with the small rules around them.
// The running verbs print each line as "<stream> <text>" and, on success, the
// clone folder last; --limit-ms (default 900 s), --probe-limit-ms (the gh
// sign-in probe) and --cancel-after-ms shorten their waits.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "pl/detect/clone.hpp"
#include "pl/store/names.hpp"
#include "pl/base/text.hpp"
#include "probe.hpp"

namespace {

namespace import = pl::detect::import;
using std::chrono::milliseconds;

std::optional<milliseconds> ms_option(probe::Args a, std::string_view name) {
  auto v = probe::option(a, name);
  if (!v) return std::nullopt;
  return milliseconds(std::strtoull(v->c_str(), nullptr, 10));
}

void print_line(const pl::runner::LogLine& l) {
  std::string s(pl::runner::stream_name(l.stream));
  s += ' ';
  s += l.text;
  s += '\n';
  probe::print(s);
}

template <class Body>
int running(probe::Args a, Body body) {
  pl::runner::RunOptions opts;
  opts.timeout = ms_option(a, "--limit-ms").value_or(milliseconds(import::kCloneLimit));
  const milliseconds probe_limit = ms_option(a, "--probe-limit-ms").value_or(milliseconds(import::kGhProbeLimit));
  std::jthread canceller;
  if (auto after = ms_option(a, "--cancel-after-ms"))
    canceller = std::jthread([token = opts.cancel, after = *after] {
      std::this_thread::sleep_for(after);
      token.cancel();
    });
  auto result = body(std::move(opts), probe_limit);
  if (canceller.joinable()) canceller.detach();
  if (!result) return probe::fail(result.error());
  if constexpr (!std::is_void_v<typename decltype(result)::value_type>)
    return probe::println(pl::text::from_utf8_lossy(result->native()));
  return 0;
}

int clone(std::string_view verb, probe::Args a) {
  auto pos = probe::positional(a, {"--branch", "--limit-ms", "--probe-limit-ms", "--cancel-after-ms"});
  const auto branch = probe::option(a, "--branch");
  const auto base = pl::store::default_root() / "repos";
  if (verb == "check-branch" && a.size() == 1) {
    auto r = import::check_branch(a[0]);
    return r ? 0 : probe::fail(r.error());
  }
  if (verb == "same-url" && a.size() == 2) return probe::println(import::same_git_url(a[0], a[1]) ? "true" : "false");
  if (verb == "free-dir" && a.size() == 2)
    return probe::println(pl::text::from_utf8_lossy(import::free_dir(a[0], a[1]).native()));
  if (verb == "github" && pos.size() == 1)
    return running(a, [&](pl::runner::RunOptions opts, milliseconds probe_limit) {
      return import::clone_github(pos[0], branch, base, std::move(opts), print_line, probe_limit);
    });
  if (verb == "git" && pos.size() == 1)
    return running(a, [&](pl::runner::RunOptions opts, milliseconds) {
      return import::clone_git(pos[0], branch, base, std::move(opts), print_line);
    });
  if (verb == "switch" && pos.size() == 2)
    return running(a, [&](pl::runner::RunOptions opts, milliseconds) {
      return import::switch_branch(pos[0], pos[1], opts, print_line);
    });
  return probe::usage("clone");
}

PL_PROBE_AREA("clone", clone,
              "clone check-branch NAME | same-url A B | free-dir DIR NAME | "
              "github TEXT [--branch B] | git TEXT [--branch B] | switch FOLDER BRANCH "
              "(running verbs: [--limit-ms N] [--probe-limit-ms N] [--cancel-after-ms N])");

}  // namespace
