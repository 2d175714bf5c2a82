// pl-probe setup VERB ...: the project setup file. ID names a product of the
// store at PORTLARK_HOME (secrets in memory with PORTLARK_SECRETS=memory).
#include "pl/flow/project_setup.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace setup = pl::flow::project_setup;
namespace json = pl::json;

// Runs the functions of the project setup file one at a time. The verbs parse, sanitize, read and
// the path conversions work on the text or folder given, while build, save and status first open
// the store and look the product up by ID. Results are printed as text or compact JSON, and
// failures go through probe::fail. The verb is matched with an exact argument count, except join,
// which takes any number of words.
template <class T>
int print_result(const pl::Result<T>& r) {
  return r ? probe::println(json::to_compact(*r)) : probe::fail(r.error());
}

// fn is a plain function pointer, so the lambdas passed in cannot capture; they get all they need
// as arguments. The context and the product live in this call, so fn must not keep references to
// them.
int with_product(const std::string& id, int (*fn)(pl::Context&, const pl::model::Product&)) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  auto product = ctx->store.product(id);
  if (!product) return probe::fail(product.error());
  return fn(*ctx, *product);
}

int read(const std::string& root, bool noted) {
  if (noted) {
    auto r = setup::read_noted(root);
    if (!r) return probe::fail(r.error());
    // Two layers: the outer result says whether reading failed, the inner one whether there was
    // anything to read. Nothing there prints "none" and is no failure.
    return *r ? probe::println(json::to_compact(**r)) : probe::println("none");
  }
  auto r = setup::read_inner(root);
  // read_inner answers with a variant; whatever is neither a failure nor a Noted value counts as
  // "none", so a new alternative would print that too.
  if (const auto* failure = std::get_if<setup::ReadFailure>(&r)) return probe::fail(failure->message);
  if (const auto* got = std::get_if<setup::Noted>(&r)) return probe::println(json::to_compact(*got));
  return probe::println("none");
}

int run(std::string_view verb, probe::Args a) {
  const std::vector<std::string> p = probe::positional(a, {});
  if (verb == "join") return probe::println(setup::join_words(p));
  if (verb == "parse" && p.size() == 1) {
    auto s = setup::parse(p[0]);
    return s ? probe::print(setup::file_text(*s)) : probe::fail(s.error());
  }
  // to_rel gives no reason when it has no answer, so that prints "none", while from-rel can fail
  // with an error.
  if (verb == "to-rel" && p.size() == 2) return probe::println(setup::to_rel(p[0], p[1]).value_or("none"));
  if (verb == "from-rel" && p.size() == 2) {
    auto full = setup::from_rel(p[0], p[1]);
    return full ? probe::println(full->string()) : probe::fail(full.error());
  }
  if (verb == "sanitize" && p.size() == 2) {
    auto s = setup::parse(p[1]);
    if (!s) return probe::fail(s.error());
    // The setup is put in out first, so sanitize is handed the same object that is then printed,
    // with its notes beside it.
    setup::Noted out{*s, {}};
    out.notes = setup::sanitize(p[0], out.setup);
    return probe::println(json::to_compact(out));
  }
  if (verb == "read" && p.size() == 1) return read(p[0], probe::flag(a, "--noted"));
  if (verb == "build" && p.size() == 1)
    return with_product(p[0], [](pl::Context& c, const pl::model::Product& pr) {
      return print_result(setup::from_library(c, pr));
    });
  if (verb == "save" && p.size() == 1)
    return with_product(p[0], [](pl::Context& c, const pl::model::Product& pr) { return print_result(setup::save(c, pr)); });
  if (verb == "status" && p.size() == 1)
    return with_product(p[0], [](pl::Context& c, const pl::model::Product& pr) {
      return print_result(setup::status(c, pr));
    });
  return probe::usage("setup");
}

PL_PROBE_AREA("setup", run,
              "setup parse TEXT | build ID | sanitize ROOT SETUP_JSON | to-rel ROOT PATH | from-rel ROOT REL |\n"
              "      read ROOT [--noted] | save ID | status ID | join WORD...");

}  // namespace
