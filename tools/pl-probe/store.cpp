// pl-probe store VERB ...: the store at PORTLARK_HOME (or the default root).
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "pl/base/dates.hpp"
#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/store/store.hpp"
#include "probe.hpp"

namespace {

namespace store = pl::store;
namespace json = pl::json;
using pl::model::Product;

uint64_t count_arg(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); }

std::string writer_summary(const std::string& name) {
  std::string summary;
  for (int k = 0; k < 4000; ++k) summary += name + ' ';
  return summary;
}

// Saves the library over and over; the reliability harness kills it at random.
// The summary repeats the round number, so a reader can tell a whole record
// from a torn one.
int writer_loop(const store::Store& st, uint64_t rounds) {
  Product p;
  p.id = "writer";
  p.root = "/writer";
  p.added = "2024-01-01T00:00:00Z";
  for (uint64_t i = 0; rounds == 0 || i < rounds; ++i) {
    p.name = std::to_string(i);
    p.summary = writer_summary(p.name);
    if (auto r = st.save_product(p); !r) return probe::fail(r.error());
  }
  return 0;
}

// "ok" when the file holds one whole writer record; the harness runs it after each kill.
int check_writer(const std::string& file) {
  auto lib = store::read_json<store::Library>(file);
  if (!lib) return probe::fail(lib.error());
  if (!*lib) return probe::fail(file + " is missing");
  const auto& ps = (*lib)->products;
  if (ps.size() != 1 || ps[0].summary != writer_summary(ps[0].name)) return probe::fail(file + " holds a torn record");
  return probe::println("ok");
}

}  // namespace

int probe::area::store(std::string_view verb, probe::Args a) {
  if (verb == "check-writer" && a.size() == 1) return check_writer(a[0]);

  auto opened = store::Store::open(store::default_root());
  if (!opened) return probe::fail(opened.error());
  const store::Store& st = *opened;

  if (verb == "save-product" && a.size() == 1) {
    auto text = pl::fsx::read_all(a[0]);
    if (!text) return probe::fail(text.error());
    auto product = json::from_text<Product>(*text);
    if (!product) return probe::fail(product.error());
    if (auto r = st.save_product(*product); !r) return probe::fail(r.error());
    return 0;
  }
  if (verb == "products" && a.empty()) {
    auto ps = st.products();
    if (!ps) return probe::fail(ps.error());
    return probe::println(json::to_pretty(*ps));
  }
  if (verb == "product" && a.size() == 1) {
    auto p = st.product(a[0]);
    if (!p) return probe::fail(p.error());
    return probe::println(json::to_pretty(*p));
  }
  if (verb == "remove-product" && a.size() == 1) {
    if (auto r = st.remove_product(a[0]); !r) return probe::fail(r.error());
    return 0;
  }
  if (verb == "append-doc" && (a.size() == 3 || a.size() == 4)) {
    // Appends COUNT entries ("{TAG}-{n}") to the document's list, one locked change each.
    std::string tag = a.size() == 4 ? a[3] : "entry";
    for (uint64_t n = 0; n < count_arg(a[2]); ++n) {
      auto r = st.update_doc<json::Value>(a[0], a[1], [&](json::Value& v) {
        if (!v.as_array()) v = json::Array{};
        v.as_array()->push_back(json::Value(fmt::format("{}-{}", tag, n)));
      });
      if (!r) return probe::fail(r.error());
    }
    return 0;
  }
  if (verb == "bump-product" && a.size() == 2) {
    // Adds one to the product's version COUNT times, one locked change each.
    for (uint64_t n = 0; n < count_arg(a[1]); ++n) {
      auto r = st.update_product(a[0], [](Product& p) {
        p.version = std::to_string(count_arg(p.version.value_or("0")) + 1);
      });
      if (!r) return probe::fail(r.error());
    }
    return 0;
  }
  if (verb == "writer-loop" && a.size() <= 1) return writer_loop(st, a.empty() ? 0 : count_arg(a[0]));
  return probe::usage("store");
}
