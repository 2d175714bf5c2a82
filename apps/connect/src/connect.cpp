#include "tovik/connect.hpp"

#include <fmt/format.h>

namespace tovik::connect {

Outcome outcome(const table::Agent& agent, std::string result, std::optional<std::string> message,
                std::vector<std::string> kept) {
  return Outcome{agent.id, agent.name, std::move(result), std::move(message), std::move(kept), {}};
}

pl::json::Value to_value(const Outcome& o) {
  auto texts = [](const std::vector<std::string>& list) {
    pl::json::Array a;
    for (const auto& s : list) a.emplace_back(s);
    return pl::json::Value(std::move(a));
  };
  pl::json::Object out;
  out.set("id", o.id);
  out.set("name", o.name);
  out.set("result", o.result);
  out.set("message", o.message ? pl::json::Value(*o.message) : pl::json::Value());
  out.set("kept", texts(o.kept));
  out.set("files", texts(o.files));
  return pl::json::Value(std::move(out));
}

namespace {
pl::Error not_built(std::string_view word) { return pl::msg(fmt::format("tovik-connect {} is not built yet.", word)); }
}  // namespace

pl::Result<std::vector<Outcome>> connect(const detect::Env&, std::span<const std::string>, bool) {
  return std::unexpected(not_built("connect"));
}

pl::Result<std::vector<Outcome>> disconnect(const detect::Env&, std::span<const std::string>) {
  return std::unexpected(not_built("disconnect"));
}

}  // namespace tovik::connect
