// pl-probe import VERB ...: the add-a-product job on the store at PORTLARK_HOME
// (secrets in memory). `add` runs one job to its end and prints its log
// lines as "<stream> <text>", then its final record as pretty JSON.
// --hint gives the as-is hint; --after NOTE (repeatable) and --from PATH make
// an after-saved step that returns them.
#include <memory>

#include "pl/library/context.hpp"
#include "pl/detect/import.hpp"
#include "pl/detect/source.hpp"
#include "pl/json/json.hpp"
#include "pl/store/names.hpp"
#include "probe.hpp"

namespace {

namespace import = pl::detect::import;

int add(probe::Args a) {
  auto pos = probe::positional(a, {"--branch", "--hint", "--after", "--from"});
  if (pos.size() != 1) return probe::usage("import");
  auto input = pl::detect::source::parse_source(pos[0], probe::option(a, "--branch"));
  if (!input) return probe::fail(input.error());
  import::ImportOptions options;
  options.as_is_hint = probe::option(a, "--hint");
  auto notes = probe::options(a, "--after");
  auto from = probe::option(a, "--from");
  if (!notes.empty() || from) {
    options.after_saved = std::make_shared<const import::AfterSavedStep>(
        [notes, from](pl::Context&, const pl::model::Product&, bool) {
          import::AfterSaved after;
          after.notes = notes;
          if (from) after.from = *from;
          return after;
        });
  }
  auto ctx = pl::Context::open_for_tests(pl::store::default_root());
  if (!ctx) return probe::fail(ctx.error());
  auto started = import::import_product_with(*ctx, std::move(*input), std::move(options));
  if (!started) return probe::fail(started.error());
  auto record = ctx->jobs->wait(started->id);
  if (!record) return probe::fail("the job left no record");
  std::string out;
  for (const auto& line : ctx->jobs->log(record->id, 10000)) {
    out += pl::runner::stream_name(line.stream);
    out += ' ';
    out += line.text;
    out += '\n';
  }
  out += pl::json::to_pretty(*record);
  return probe::println(out);
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "add") return add(a);
  return probe::usage("import");
}

PL_PROBE_AREA("import", run,
              "import add SOURCE [--branch B] [--hint TEXT] [--after NOTE]... [--from PATH]");

}  // namespace
