// pl-probe eco report ...: problem reports built, cleaned, written as text,
// saved, posted and put into a mail draft. The store is PORTLARK_HOME.
#include "pl/base/text.hpp"
#include "pl/eco/report/build.hpp"
#include "pl/eco/report/deliver.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/runner/redact.hpp"
#include "pl/store/names.hpp"
#include "probe.hpp"

namespace {

namespace report = pl::eco::report;

// The context of the store, without the keyring and without trimming jobs.
pl::Result<pl::Context> open_context() {
  return pl::Context::open_with(pl::store::default_root(), pl::secrets::Secrets::memory(),
                                pl::Context::Opening{.online = true, .prune = false});
}

pl::runner::Redactor known(probe::Args a) {
  std::vector<std::string> values;
  for (const auto& v : probe::options(a, "--known"))
    for (auto& part : pl::runner::secret_parts(v)) values.push_back(std::move(part));
  return pl::runner::Redactor::for_report(std::move(values));
}

std::string home(probe::Args a) { return probe::option(a, "--home").value_or(pl::store::home_dir().string()); }

int facts_verb(probe::Args a) {
  if (a.size() != 1) return probe::usage("eco");
  auto draft = pl::json::from_text<report::Draft>(a[0]);
  if (!draft) return probe::fail(draft.error());
  auto ctx = open_context();
  if (!ctx) return probe::fail(ctx.error());
  return probe::println(pl::json::to_compact(report::facts(*ctx, *draft)));
}

int build_verb(probe::Args a) {
  const auto pos = probe::positional(a, {"--facts", "--home", "--known", "--id", "--created"});
  if (pos.size() != 1) return probe::usage("eco");
  auto draft = pl::json::from_text<report::Draft>(pos[0]);
  if (!draft) return probe::fail(draft.error());
  report::Facts facts;
  if (auto given = probe::option(a, "--facts")) {
    auto read = pl::json::from_text<report::Facts>(*given);
    if (!read) return probe::fail(read.error());
    facts = std::move(*read);
  } else {
    auto ctx = open_context();
    if (!ctx) return probe::fail(ctx.error());
    facts = report::facts(*ctx, *draft);
  }
  const report::Report r = report::build(*draft, facts, home(a), known(a),
                                         probe::option(a, "--id").value_or(report::new_id()),
                                         probe::option(a, "--created").value_or(pl::store::now_rfc3339()));
  return probe::println(pl::json::to_compact(r));
}

int clamp_verb(probe::Args a) {
  const auto pos = probe::positional(a, {"--home", "--known"});
  if (pos.size() != 1) return probe::usage("eco");
  auto r = pl::json::from_text<report::Report>(pos[0]);
  if (!r) return probe::fail(r.error());
  return probe::println(pl::json::to_compact(report::clamp(std::move(*r), home(a), known(a))));
}

// The delivery of the store, with the folder, address or opener given.
pl::Result<report::Delivery> delivery(probe::Args a) {
  report::Delivery d;
  if (auto folder = probe::option(a, "--folder")) {
    d.folder = *folder;
    d.endpoint = report::endpoint();
  } else {
    auto ctx = PL_TRY(open_context());
    d = report::Delivery::real(ctx);
  }
  if (auto url = probe::option(a, "--endpoint")) d.endpoint = report::endpoint_from(*url, "");
  if (auto opener = probe::option(a, "--opener")) {
    d.opener = *opener;
    d.reveal_folder = false;
  }
  return d;
}

int deliver_verb(std::string_view verb, probe::Args a) {
  const auto pos = probe::positional(a, {"--folder", "--endpoint", "--opener"});
  if (pos.size() != 1 || (verb == "draft" && !probe::option(a, "--opener"))) return probe::usage("eco");
  auto r = pl::json::from_text<report::Report>(pos[0]);
  if (!r) return probe::fail(r.error());
  auto d = delivery(a);
  if (!d) return probe::fail(d.error());
  if (verb == "post") {
    auto posted = report::post_report(*r, *d);
    if (!posted) return probe::fail(pl::json::to_compact(posted.error()));
    return probe::println(*posted);
  }
  auto drafted = report::draft(*r, *d);
  if (!drafted) return probe::fail(drafted.error());
  const pl::json::Value how = pl::json::to_value(drafted->how);
  return probe::println(*how.as_string() + " " + drafted->file);
}

int run(std::string_view, probe::Args a) {
  if (a.empty()) return probe::usage("eco");
  const std::string_view verb = a[0];
  const probe::Args rest = a.subspan(1);
  if (verb == "facts") return facts_verb(rest);
  if (verb == "build") return build_verb(rest);
  if (verb == "clamp") return clamp_verb(rest);
  if (verb == "post" || verb == "draft") return deliver_verb(verb, rest);
  if ((verb == "text" && rest.size() == 1) || (verb == "save" && rest.size() == 2) ||
      (verb == "mailto" && rest.size() == 2)) {
    auto r = pl::json::from_text<report::Report>(rest[0]);
    if (!r) return probe::fail(r.error());
    if (verb == "text") return probe::print(report::to_text(*r));
    if (verb == "mailto") {
      const report::Mailto m = report::mailto(*r, rest[1]);
      probe::println(m.url);
      return probe::println(m.shortened ? "shortened" : "whole");
    }
    auto saved = report::save(*r, rest[1]);
    if (!saved) return probe::fail(saved.error());
    return probe::println(saved->string());
  }
  if (verb == "pct" && rest.size() == 1) return probe::println(report::pct(rest[0]));
  if (verb == "endpoint" && rest.empty()) return probe::println(report::endpoint().value_or("none"));
  if (verb == "model-ok" && rest.size() == 1) return probe::println(report::model_ok(rest[0]) ? "true" : "false");
  if (verb == "clip" && rest.size() == 2) {
    const auto n = pl::text::read_u64(rest[1]);
    if (!n) return probe::usage("eco");
    return probe::println(report::clip(rest[0], *n));
  }
  if (verb == "new-id" && rest.empty()) return probe::println(report::new_id());
  return probe::usage("eco");
}

PL_PROBE_VERBS("eco", "report", run,
               "eco report facts DRAFT_JSON | "
               "eco report build DRAFT_JSON [--facts FACTS_JSON] [--home H] [--known V]... [--id ID] [--created TIME] | "
               "eco report clamp REPORT_JSON [--home H] [--known V]... | eco report text REPORT_JSON | "
               "eco report save REPORT_JSON FOLDER | eco report post REPORT_JSON [--folder F] [--endpoint URL] | "
               "eco report draft REPORT_JSON --opener PROGRAM [--folder F] | eco report mailto REPORT_JSON FILE_NAME | "
               "eco report pct TEXT | eco report endpoint | eco report model-ok TEXT | eco report clip TEXT N | "
               "eco report new-id");

}  // namespace
