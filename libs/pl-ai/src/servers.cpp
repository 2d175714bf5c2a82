// Looking for model servers on this machine. Every probe has its own client
// (never through a proxy) and thread, so the search takes as long as the
// slowest probe, at most 700 ms.
#include "pl/ai/servers.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "pl/ai/byok.hpp"
#include "pl/ai/models.hpp"
#include "pl/ai/ollama.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/json/document.hpp"
#include "pl/net/http.hpp"

namespace pl::ai::servers {

namespace {

constexpr std::string_view kLoopback = "127.0.0.1";

std::string known_url(const KnownServer& k) {
  return fmt::format("http://{}:{}{}", kLoopback, k.port, k.api == ServerApi::openai ? "/v1" : "");
}

}  // namespace

bool is_loopback(std::string_view address) {
  const std::string_view t = text::trim_unicode(address);
  std::string_view rest;
  if (t.starts_with("http://")) rest = t.substr(7);
  else if (t.starts_with("https://")) rest = t.substr(8);
  if (rest.empty()) return false;
  std::string_view host;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    host = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    host = rest.substr(0, rest.find_first_of("/:"));
  }
  const std::string h = text::to_ascii_lower(host);
  return h == "localhost" || h == kLoopback || h == "::1" || h == "0.0.0.0";
}

std::string norm(std::string_view address) {
  std::string t(byok::without_trailing_slashes(text::trim_unicode(address)));
  const std::string from = "://localhost";
  const std::string to = fmt::format("://{}", kLoopback);
  for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size())) t.replace(at, from.size(), to);
  return text::to_ascii_lower(t);
}

std::vector<Candidate> candidates(const AiSettings& settings) {
  std::vector<Candidate> out;
  for (const auto& k : kKnown) out.push_back({std::string(k.name), known_url(k), k.api});
  auto add = [&](Candidate c) {
    const std::string n = norm(c.url);
    if (std::ranges::none_of(out, [&](const Candidate& o) { return norm(o.url) == n; })) out.push_back(std::move(c));
  };
  if (auto base = ollama::base(settings); !base.empty()) add({"Ollama", std::move(base), ServerApi::ollama});
  if (is_loopback(settings.custom_url))
    if (auto base = byok::custom_base(settings.custom_url)) add({"Local server", std::move(*base), ServerApi::openai});
  return out;
}

std::optional<LocalServer> probe(const Candidate& candidate, std::chrono::milliseconds limit) {
  auto client = byok::plain_client(limit, true);
  if (!client) return std::nullopt;
  const std::string url(byok::without_trailing_slashes(candidate.url));
  http::Request r;
  r.url = url + (candidate.api == ServerApi::openai ? "/models" : "/api/tags");
  auto answer = client->send(r);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto value = byok::answer_json(*answer);
  if (!value || !value->as_object()) return std::nullopt;
  LocalServer server{candidate.name, candidate.api, url, {}};
  if (candidate.api == ServerApi::openai) {
    const auto* data = value->as_object()->find("data");
    if (!data || !data->as_array()) return std::nullopt;
    for (const auto& m : models::parse_openai(*value, false)) server.models.push_back(m.id);
  } else {
    const auto* list = value->as_object()->find("models");
    if (!list || !list->as_array()) return std::nullopt;
    server.models = ollama::model_names(*value);
  }
  return server;
}

std::vector<LocalServer> find(const AiSettings& settings) {
  const auto list = candidates(settings);
  std::vector<std::optional<LocalServer>> found(list.size());
  std::vector<std::thread> threads;
  threads.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i)
    threads.emplace_back([&, i] { pl::catch_all([&] { found[i] = probe(list[i], kProbeLimit); }); });
  for (auto& t : threads) t.join();
  std::vector<LocalServer> out;
  for (auto& f : found)
    if (f) out.push_back(std::move(*f));
  return out;
}

}  // namespace pl::ai::servers
