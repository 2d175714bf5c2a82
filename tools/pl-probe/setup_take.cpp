// pl-probe setup VERB ... (taking the file) and feeds VERB ... (update keys):
// ID names a product of the store at PORTLARK_HOME (secrets in memory with
// PORTLARK_SECRETS=memory, filled by --secret ACCOUNT=VALUE).
#include "pl/flow/feeds.hpp"
#include "pl/flow/project_setup.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "given_secrets.hpp"
#include "probe.hpp"

namespace {

namespace setup = pl::flow::project_setup;
namespace feeds = pl::flow::feeds;
namespace json = pl::json;
using pl::model::Product;

// Runs the setup verbs that take a project's file into the library, and the feeds verbs that look
// at a product's update key. Apart from key-hosts, they go through one path: open the context, put
// the given secrets in its secret store, find the product, then run the verb's body. The secrets
// have to go in before the body, since bodies such as guard and update-key read ctx.secrets or the
// whole context. The first failure on that path ends the command.
template <class F>
int with_product(probe::Args a, const std::string& id, F&& body) {
  auto ctx = probe::open_context();
  if (!ctx) return probe::fail(ctx.error());
  probe::GivenSecrets given(a, ctx->secrets);
  if (given.status() != 0) return given.status();
  auto product = ctx->store.product(id);
  if (!product) return probe::fail(product.error());
  return body(*ctx, *product);
}

int notes(const setup::Notes& n) { return probe::println(json::to_compact(n)); }

int take(std::string_view verb, probe::Args a) {
  // --secret is named here because it takes a value; the ACCOUNT=VALUE after it must not count as
  // a positional argument.
  const auto p = probe::positional(a, {"--secret"});
  // Handled before with_product, because p[0] is a JSON list of destinations here and not a
  // product ID; no store is opened.
  if (verb == "key-hosts" && p.size() == 1) {
    auto list = json::from_text<std::vector<setup::SetupDestination>>(p[0]);
    return list ? notes(setup::key_host_notes(*list)) : probe::fail(list.error());
  }
  // Guards the p[0] below, which would be out of range on an empty list.
  if (p.empty()) return probe::usage("setup");
  return with_product(a, p[0], [&](pl::Context& ctx, const Product& product) {
    if (verb == "load" && p.size() == 1) {
      auto out = setup::load(ctx, product);
      return out ? probe::println(json::to_compact(*out)) : probe::fail(out.error());
    }
    if (verb == "merge" && p.size() == 1) {
      auto m = setup::merge_on_add(ctx, product, probe::flag(a, "--new"));
      // The doubled braces are fmt's escape for literal ones. With took true and notes printing as
      // [], the line is {"took":true,"notes":[]}.
      return probe::println(fmt::format(R"({{"took":{},"notes":{}}})", m.took, json::to_compact(m.notes)));
    }
    if (verb == "relink-notes" && p.size() == 1) return notes(setup::apply_on_relink(ctx, product));
    if (verb == "this-mac" && p.size() == 1) {
      auto read = setup::read_noted(product.root);
      if (!read) return probe::fail(read.error());
      // With no setup read from the product's root, an empty ProjectSetup stands in, so the notes
      // are still worked out.
      return notes(setup::this_mac_notes_sync(ctx, product, *read ? (*read)->setup : setup::ProjectSetup{}));
    }
    if (verb == "guard" && p.size() == 2) {
      auto ok = setup::guard_new_update_key(ctx.secrets, product, p[1]);
      return ok ? probe::println("ok") : probe::fail(ok.error());
    }
    if (verb == "key-detail" && p.size() == 1)
      return probe::println(setup::update_key_missing_detail(ctx, product).value_or("none"));
    // Reached for a wrong argument count too, but only after the context and product were found:
    // "load ID extra" with an unknown ID reports the product's error, not the usage.
    return probe::usage("setup");
  });
}

int keys(std::string_view verb, probe::Args a) {
  const auto p = probe::positional(a, {"--secret"});
  if (p.empty() || p.size() > 2) return probe::usage("feeds");
  // A view into p[1], with no copy made. It holds because p stays unchanged until the body has
  // returned. Without a KIND the choice is left to the feeds functions.
  const std::optional<std::string_view> kind = p.size() == 2 ? std::optional<std::string_view>(p[1]) : std::nullopt;
  return with_product(a, p[0], [&](pl::Context& ctx, const Product& product) {
    if (verb == "key-kind") {
      auto k = feeds::key_kind(product, kind);
      return k ? probe::println(*k) : probe::fail(k.error());
    }
    if (verb == "has-update-key") return probe::println(feeds::has_update_key(ctx.secrets, product, kind) ? "true" : "false");
    // No test of the verb: whatever is neither key-kind nor has-update-key lands here, so a new
    // verb in the registration needs its own branch above.
    auto key = feeds::update_key(ctx, product, kind);
    return key ? probe::println(*key) : probe::fail(key.error());
  });
}

PL_PROBE_VERBS("setup", "load merge relink-notes key-hosts this-mac guard key-detail", take,
               "load ID | merge ID [--new] | relink-notes ID | key-hosts DESTINATIONS_JSON | this-mac ID |\n"
               "      guard ID KIND | key-detail ID   (each with [--secret ACCOUNT=VALUE]...)");
PL_PROBE_VERBS("feeds", "key-kind has-update-key update-key", keys,
               "key-kind ID [KIND] | has-update-key ID [KIND] | update-key ID [KIND] [--secret ACCOUNT=VALUE]...");

}  // namespace
