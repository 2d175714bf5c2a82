// pl-probe github VERB ...: the GitHub Releases kind's own operations on the
// store at PORTLARK_HOME.
#include <fmt/format.h>

#include <limits>

#include "pl/library/context.hpp"
#include "pl/publish/kinds/github.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

// Starts the delete, then prints every line the job logged and its final state.
int delete_test_repo(const std::string& id, probe::Args a) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto started = pl::publish::github::run_approved_delete(*ctx, id);
  if (!started) return probe::fail(started.error());
  auto done = ctx->jobs->wait(started->id);
  if (!done) return probe::fail("the job's record cannot be read");
  for (const auto& line : ctx->jobs->log(done->id, std::numeric_limits<size_t>::max()))
    probe::println(fmt::format("{} {}", pl::runner::stream_name(line.stream), line.text));
  if (done->error) probe::println("error " + *done->error);
  return probe::println(std::string(pl::jobs::state_word(done->state)));
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {"--secret"});
  if (verb == "delete-test-repo" && p.size() == 1) return delete_test_repo(p[0], a);
  return probe::usage("github");
}

PL_PROBE_AREA("github", run, "delete-test-repo REQUEST_ID [--secret ACCOUNT=VALUE]...");

}  // namespace
