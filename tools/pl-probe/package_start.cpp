// pl-probe's package preparation, packaging starts and notarize requests, on
// the store at PORTLARK_HOME (secrets in memory with --secret ACCOUNT=VALUE):
//   package prepare PRODUCT_ID REQUEST_JSON [--wording app|cli|mcp]
//       {"input","out_dir","output","version","bundle_id","version_note"}
//   package ensure-built PRODUCT_ID REQUEST_JSON WORDING     "ok" or the refusal
//   package nothing PRODUCT_ID WORDING                       the sentence
//   package start PRODUCT_ID REQUEST_JSON [--vendor DIR]
//       the job's lines, then "state {state}" and "summary {...}" or "error {...}"
//   package file-notarize PRODUCT_ID REQUEST_JSON [--requester R] [--scenario-job JOB_ID]
//       {"id","reused"}, then the payload
//   package identity-problem|identity-check PRODUCT_ID REQUESTER [IDENTITY]
//   package clear-leftovers OUT_DIR                          each removed path
//   formats default PRODUCT_ID | formats needs-no-package PRODUCT_ID
//   jobs record-build PRODUCT_ID TARGET_ID succeeded|failed [ARTIFACTS_JSON]
//       a finished build job of the landed form; prints its id
#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "given_secrets.hpp"
#include "pl/build/start.hpp"
#include "pl/cli/frame.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/package/formats.hpp"
#include "pl/package/notary/run.hpp"
#include "pl/package/start/notarize.hpp"
#include "pl/package/start/package.hpp"
#include "pl/package/start/prepare.hpp"
#include "pl/package/vendor.hpp"
#include "probe.hpp"

namespace {

namespace fs = std::filesystem;
namespace start = pl::package::start;
namespace formats = pl::package::formats;
namespace ap = pl::approvals;

// What `package prepare` prints, keys in this order.
struct PreparedView {
  fs::path input;
  fs::path out_dir;
  fs::path output;
  std::string version;
  std::optional<std::string> bundle_id;
  std::optional<std::string> version_note;
};

}  // namespace

template <>
struct pl::json::Record<PreparedView> {
  using T = PreparedView;
  static constexpr std::string_view name = "PreparedView";
  static constexpr auto fields = std::make_tuple(
      Field<&T::input>{"input", Need::Required}, Field<&T::out_dir>{"out_dir", Need::Required},
      Field<&T::output>{"output", Need::Required}, Field<&T::version>{"version", Need::Required},
      Field<&T::bundle_id>{"bundle_id", Need::Optional, Emit::NullIfAbsent},
      Field<&T::version_note>{"version_note", Need::Optional, Emit::NullIfAbsent});
};

namespace {

template <class E>
std::optional<E> word_of(std::string_view word) {
  auto v = pl::json::from_value<E>(pl::json::Value(std::string(word)));
  return v ? std::optional<E>(*v) : std::nullopt;
}

const std::initializer_list<std::string_view> kValued = {"--secret", "--wording", "--requester", "--scenario-job",
                                                         "--vendor"};

// The context with the given secrets in it, then the verb's body.
int with_context(probe::Args a, const std::function<int(pl::Context&, const std::vector<std::string>&)>& body) {
  auto pos = probe::positional(a, kValued);
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  return body(*ctx, pos);
}

int prepare(pl::Context& ctx, const std::vector<std::string>& pos, probe::Args a) {
  if (pos.size() != 2) return probe::usage("package");
  auto wording = word_of<start::Wording>(probe::option(a, "--wording").value_or("app"));
  auto request = pl::json::from_text<start::PackageRequest>(pos[1]);
  if (!wording) return probe::usage("package");
  if (!request) return probe::fail(request.error());
  auto p = start::prepare(ctx, pos[0], *request, *wording);
  if (!p) return probe::fail(p.error());
  return probe::println(pl::json::to_compact(
      PreparedView{p->input, p->out_dir, p->output, p->version, p->bundle_id, p->version_note}));
}

int start_job(pl::Context& ctx, const std::vector<std::string>& pos, probe::Args a) {
  if (pos.size() != 2) return probe::usage("package");
  if (auto dir = probe::option(a, "--vendor")) pl::package::set_vendor_dir_for_tests(*dir);
  auto request = pl::json::from_text<start::PackageRequest>(pos[1]);
  if (!request) return probe::fail(request.error());
  auto followed = pl::cli::follow_until(
      ctx, [&] { return start::start_package(ctx, pos[0], std::move(*request)); },
      [](const pl::runner::LogLine& l) { probe::println(fmt::format("{} {}", pl::runner::stream_name(l.stream), l.text)); },
      [] { return false; });
  if (!followed) return probe::fail(followed.error());
  const auto& record = followed->record;
  probe::println(fmt::format("state {}", pl::jobs::state_word(record.state)));
  if (record.state == pl::jobs::JobState::succeeded) return probe::println("summary " + record.summary.value_or(""));
  probe::println("error " + record.error.value_or(""));
  return 1;
}

int file_notarize(pl::Context& ctx, const std::vector<std::string>& pos, probe::Args a) {
  if (pos.size() != 2) return probe::usage("package");
  auto requester = word_of<ap::Requester>(probe::option(a, "--requester").value_or("app"));
  if (!requester) return probe::usage("package");
  auto request = pl::json::from_text<start::PackageRequest>(pos[1]);
  if (!request) return probe::fail(request.error());
  auto filed = start::file_notarize(ctx, pos[0], *request, *requester, probe::option(a, "--scenario-job"));
  if (!filed) return probe::fail(filed.error());
  probe::println(pl::json::to_compact(
      pl::json::Value::object({{"id", filed->request.id}, {"reused", filed->reused}})));
  return probe::println(pl::json::to_compact(filed->request.payload));
}

int identity(std::string_view verb, pl::Context& ctx, const std::vector<std::string>& pos) {
  if (pos.size() != 2 && pos.size() != 3) return probe::usage("package");
  auto requester = word_of<ap::Requester>(pos[1]);
  if (!requester) return probe::usage("package");
  auto product = ctx.store.product(pos[0]);
  if (!product) return probe::fail(product.error());
  std::optional<std::string> given;
  if (pos.size() == 3) given = pos[2];
  auto problem = verb == "identity-check" ? start::notarize_identity_check(given, *product, *requester)
                                          : start::notarize_identity_problem(given, *product, *requester);
  return problem ? probe::println(*problem) : 0;
}

int package(std::string_view verb, probe::Args a) {
  if (verb == "clear-leftovers") {
    if (a.size() != 1) return probe::usage("package");
    auto ctx = pl::cli::open_context();
    if (!ctx) return probe::fail(ctx.error());
    std::string out;
    for (const auto& p : start::clear_leftovers(*ctx->jobs, a[0], pl::package::notary::system_temp())) out += p.string() + "\n";
    return probe::print(out);
  }
  return with_context(a, [&](pl::Context& ctx, const std::vector<std::string>& pos) {
    if (verb == "prepare") return prepare(ctx, pos, a);
    if (verb == "start") return start_job(ctx, pos, a);
    if (verb == "file-notarize") return file_notarize(ctx, pos, a);
    if (verb == "identity-problem" || verb == "identity-check") return identity(verb, ctx, pos);
    if (verb == "ensure-built") {
      if (pos.size() != 3) return probe::usage("package");
      auto wording = word_of<start::Wording>(pos[2]);
      auto request = pl::json::from_text<start::PackageRequest>(pos[1]);
      if (!wording) return probe::usage("package");
      if (!request) return probe::fail(request.error());
      auto done = start::ensure_built(ctx, pos[0], *request, *wording);
      return done ? probe::println("ok") : probe::fail(done.error());
    }
    if (verb == "nothing") {
      if (pos.size() != 2) return probe::usage("package");
      auto wording = word_of<start::Wording>(pos[1]);
      if (!wording) return probe::usage("package");
      auto product = ctx.store.product(pos[0]);
      if (!product) return probe::fail(product.error());
      return probe::println(start::nothing_to_package(*product, *wording).display());
    }
    return probe::usage("package");
  });
}

int formats_of(std::string_view verb, probe::Args a) {
  if (a.size() != 1) return probe::usage("formats");
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(a[0]);
  if (!product) return probe::fail(product.error());
  if (verb == "needs-no-package") {
    auto why = formats::needs_no_package(*product);
    return why ? probe::println(*why) : 0;
  }
  auto row = formats::default_format(*product);
  if (!row) return probe::fail(row.error());
  return probe::println(pl::json::to_compact(*row));
}

// A build job of the form real builds leave: its target at the start, the
// target again when it ends, the given artifacts or B5's failure sentence.
int record_build(std::string_view, probe::Args a) {
  if (a.size() != 3 && a.size() != 4) return probe::usage("jobs");
  if (a[2] != "succeeded" && a[2] != "failed") return probe::usage("jobs");
  std::vector<pl::model::Artifact> artifacts;
  if (a.size() == 4) {
    auto read = pl::json::from_text<std::vector<pl::model::Artifact>>(a[3]);
    if (!read) return probe::fail(read.error());
    artifacts = std::move(*read);
  }
  auto ctx = pl::cli::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(a[0]);
  if (!product) return probe::fail(product.error());
  const std::string target = a[1];
  auto found = std::ranges::find(product->targets, target, &pl::model::Target::id);
  const std::string title = pl::build::build_title(product->name, found != product->targets.end() ? found->name : target);
  const bool ok = a[2] == "succeeded";
  auto end_data = [target] {
    return pl::json::Value::object({{"target", target}, {"target_id", target}, {"env", pl::json::Value()}});
  };
  auto record = ctx->jobs->spawn_with(
      product->id, pl::jobs::JobKind::build, title, true,
      pl::json::Value::object({{"target_id", target}, {"env", pl::json::Value()}}),
      [=](pl::jobs::JobCtx) -> pl::Result<pl::jobs::JobOutput> {
        if (!ok) return std::unexpected(pl::with_data("Build failed: see the log", end_data()));
        return pl::jobs::JobOutput{"Built", artifacts, end_data()};
      });
  if (!record) return probe::fail(record.error());
  auto end = ctx->jobs->wait(record->id);
  if (!end) return probe::fail(fmt::format("job {} has not ended.", record->id));
  return probe::println(record->id);
}

PL_PROBE_VERBS("package", "prepare ensure-built nothing start file-notarize identity-problem identity-check clear-leftovers",
               package,
               "package prepare PRODUCT_ID REQUEST_JSON [--wording app|cli|mcp] | package ensure-built PRODUCT_ID "
               "REQUEST_JSON WORDING | package nothing PRODUCT_ID WORDING | package start PRODUCT_ID REQUEST_JSON "
               "[--vendor DIR] | package file-notarize PRODUCT_ID REQUEST_JSON [--requester R] [--scenario-job ID] | "
               "package identity-problem|identity-check PRODUCT_ID REQUESTER [IDENTITY] | package clear-leftovers "
               "OUT_DIR (secrets: --secret ACCOUNT=VALUE)");
PL_PROBE_VERBS("formats", "default needs-no-package", formats_of,
               "formats default PRODUCT_ID | formats needs-no-package PRODUCT_ID");
PL_PROBE_VERBS("jobs", "record-build", record_build,
               "jobs record-build PRODUCT_ID TARGET_ID succeeded|failed [ARTIFACTS_JSON]");

}  // namespace
