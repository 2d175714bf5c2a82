// Ollama over its own API: "/api/tags" for the models, "/api/chat" for one answer.
#include "pl/ai/ollama.hpp"

#include <fmt/format.h>

#include "pl/ai/byok.hpp"
#include "pl/base/text.hpp"
#include "pl/json/codec.hpp"
#include "pl/json/document.hpp"
#include "pl/net/http.hpp"

namespace pl::ai::ollama {

namespace {

Result<http::Client> client(std::chrono::milliseconds limit) {
  auto c = byok::plain_client(limit);
  if (!c) return std::unexpected(msg(std::move(c.error())));
  return std::move(*c);
}

}  // namespace

std::string base(const AiSettings& settings) {
  return std::string(byok::without_trailing_slashes(text::trim_unicode(settings.ollama_url)));
}

Error not_running(const AiSettings& settings) {
  return msg(fmt::format("Ollama is not running at {}. Open the Ollama app or run `ollama serve`.", base(settings)));
}

std::vector<std::string> model_names(const json::Value& body) {
  std::vector<std::string> out;
  const auto* o = body.as_object();
  const auto* list = o ? o->find("models") : nullptr;
  if (!list || !list->as_array()) return out;
  for (const auto& m : *list->as_array()) {
    const auto* mo = m.as_object();
    if (!mo) continue;
    const auto* name = mo->find("name");
    if (!name || !name->as_string()) name = mo->find("model");
    if (name && name->as_string()) out.push_back(*name->as_string());
  }
  return out;
}

Result<std::vector<std::string>> models(const AiSettings& settings) {
  auto c = PL_TRY(client(kListLimit));
  http::Request r;
  r.url = base(settings) + "/api/tags";
  auto answer = c.send(r);
  if (!answer) return std::unexpected(not_running(settings));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(msg(fmt::format("Ollama answered {} at {}.", answer->status, base(settings))));
  auto value = byok::answer_json(*answer);
  if (!value) return std::unexpected(msg("Ollama sent a model list Portlark cannot read."));
  return model_names(*value);
}

Result<std::string> pick_model(const AiSettings& settings) {
  auto list = PL_TRY(models(settings));
  if (list.empty()) return std::unexpected(msg("Ollama has no models. Install one, for example `ollama pull llama3.2`."));
  const std::string chosen(text::trim_unicode(settings.ollama_model.value_or("")));
  if (chosen.empty()) return list.front();
  for (const auto& name : list)
    if (name == chosen || name == chosen + ":latest") return name;
  return std::unexpected(msg(fmt::format("Ollama does not have {}. Run `ollama pull {}`.", chosen, chosen)));
}

Result<std::string> complete(const AiSettings& settings, std::string_view system, std::string_view prompt) {
  const std::string model = PL_TRY(pick_model(settings));
  auto c = PL_TRY(client(kChatLimit));
  http::Request r;
  r.method = http::Method::post;
  r.url = base(settings) + "/api/chat";
  r.headers = {{"content-type", "application/json"}};
  std::string body;
  {
    json::Writer w(body);
    w.begin_object();
    w.key("model");
    w.string(model);
    w.key("stream");
    w.boolean(false);
    byok::write_chat_messages(w, system, prompt);
    w.end_object();
  }
  r.body = std::move(body);
  auto answer = c.send(r);
  if (!answer) {
    if (answer.error().kind == http::Failure::Kind::timeout)
      return std::unexpected(msg(fmt::format("Ollama took longer than {} seconds.", kChatLimit.count())));
    return std::unexpected(not_running(settings));
  }
  const json::Value value = byok::answer_json(*answer).value_or(json::Value());
  const auto* o = value.as_object();
  if (answer->status < 200 || answer->status > 299) {
    const auto* error = o ? o->find("error") : nullptr;
    return std::unexpected(msg(fmt::format("Ollama could not answer ({}): {}", answer->status,
                                           error && error->as_string() ? *error->as_string() : "no details")));
  }
  const auto* message = o ? o->find("message") : nullptr;
  const auto* mo = message ? message->as_object() : nullptr;
  const auto* content = mo ? mo->find("content") : nullptr;
  if (content && content->as_string() && !text::trim_unicode(*content->as_string()).empty()) return *content->as_string();
  return std::unexpected(msg("Ollama gave an empty answer."));
}

ProviderStatus status(const AiSettings& settings) {
  auto model = pick_model(settings);
  if (!model) return {ProviderKind::ollama, false, model.error().display()};
  return {ProviderKind::ollama, true, fmt::format("Ollama is running. Model {}.", *model)};
}

}  // namespace pl::ai::ollama
