#include "product_json.hpp"

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"

namespace probe {

namespace json = pl::json;

pl::Result<pl::model::Product> product_from_json(const std::string& text_or_file) {
  std::string text = text_or_file.starts_with("{") ? text_or_file : PL_TRY(pl::fsx::read_all(text_or_file));
  auto value = PL_TRY(json::parse_value(text));
  if (auto* o = value.as_object()) {
    auto fill = [](json::Object& obj, std::string_view key, json::Value v) {
      if (!obj.contains(key)) obj.set(std::string(key), std::move(v));
    };
    fill(*o, "id", "product");
    fill(*o, "root", "/");
    fill(*o, "source", json::Value::object({{"kind", "local"}}));
    fill(*o, "added", "1970-01-01T00:00:00Z");
    if (auto* targets = o->find("targets"); targets && targets->as_array())
      for (auto& t : *targets->as_array())
        if (auto* to = t.as_object()) {
          if (const auto* id = to->find("id")) fill(*to, "name", *id);
          fill(*to, "build", json::Value(json::Array{}));
        }
    if (auto* dests = o->find("destinations"); dests && dests->as_array())
      for (auto& d : *dests->as_array())
        if (auto* dobj = d.as_object())
          if (const auto* kind = dobj->find("kind")) fill(*dobj, "label", *kind);
  }
  return json::from_value<pl::model::Product>(value);
}

}  // namespace probe
