// The window's AI commands: settings and provider checks, AI texts, model
// lists and local servers, and the built-in model's download. Each reads its
// arguments and the library and hands them to pl-ai.
#include "pl/desktop/cmd_eco.hpp"

#include "pl/ai/dispatch.hpp"
#include "pl/ai/failed_job.hpp"
#include "pl/ai/local.hpp"
#include "pl/ai/models.hpp"
#include "pl/ai/presets.hpp"
#include "pl/ai/servers.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/unicode.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop {

namespace {

// Upper limit, in characters, on the README text handed to the AI for a store copy; what comes
// after the first 12,000 is dropped.
constexpr size_t kReadmeChars = 12'000;

using Ctx = std::shared_ptr<Context>;

// The same shape as the helper for the agent commands, but for library errors, which `text` turns
// into the sentence shown.
template <class T>
Answer answer(const Result<T>& r) {
  if (!r) return Answer::failure(text(r.error()));
  return Answer::success(json::to_value(*r));
}

// The library's settings, or the failure the command answers.
Result<ai::AiSettings> settings_of(const Ctx& ctx) { return ai::AiSettings::load(ctx->store); }

// Runs `f` with the opened library; a library that did not open answers its sentence.
template <class F>
Answer with_library(Call& call, F&& f) {
  // The pointer is held in this frame while `f` runs, and `f` runs before the return. That is why
  // the commands below may capture their arguments and the host by reference.
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  return f(*ctx);
}

}  // namespace

std::optional<std::string> cmd_eco::readme_of(const std::filesystem::path& folder) {
  // The spellings are tried in this order and the first that can be read wins; one that cannot is
  // passed over without an error. The shortened text is copied into a string because `body` ends
  // with the `if`.
  for (const char* name : {"README.md", "readme.md", "Readme.md", "README"})
    if (auto body = fsx::read_project_string(folder / name))
      return std::string(text::first_chars(*body, kReadmeChars));
  return std::nullopt;
}

namespace body {

Answer get_ai_settings(Call& call) {
  return with_library(call, [](const Ctx& ctx) { return answer(settings_of(ctx)); });
}

// Load, merge, save, in that order: the page's values are applied to the stored settings instead
// of replacing them outright, and a refused merge leaves the store untouched. The answer is the
// merged settings, so the window shows what was saved and not what it sent.
Answer set_ai_settings(Call& call) {
  const auto& page = call.arg<ai::AiSettings>(0);
  return with_library(call, [&](const Ctx& ctx) -> Answer {
    auto current = settings_of(ctx);
    if (!current) return Answer::failure(text(current.error()));
    auto merged = current->merged(page);
    // The merge already fails with a sentence, so its error is moved out as it is; the load and
    // save errors go through `text`.
    if (!merged) return Answer::failure(std::move(merged.error()));
    if (auto saved = merged->save(ctx->store); !saved) return Answer::failure(text(saved.error()));
    return Answer::success(json::to_value(*merged));
  });
}

// The presets do not depend on the library, so this command answers even when the library cannot
// be opened.
Answer ai_presets(Call&) {
  json::Array out;
  for (const ai::byok::Preset& p : ai::byok::presets()) out.push_back(json::to_value(p));
  return Answer::success(json::Value(std::move(out)));
}

Answer ai_statuses(Call& call) {
  return with_library(call, [](const Ctx& ctx) -> Answer {
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    return Answer::success(json::to_value(ai::statuses(*settings, ctx->secrets)));
  });
}

Answer ai_check(Call& call) {
  const auto kind = call.arg<ai::ProviderKind>(0);
  return with_library(call, [&](const Ctx& ctx) -> Answer {
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    return Answer::success(json::to_value(ai::check(*settings, kind, ctx->secrets)));
  });
}

// The product is looked up before the settings, so an unknown id is the failure reported when both
// would fail. Once both are there, whatever `store_copy` returns goes out as a success.
Answer store_copy(Call& call) {
  const auto& id = call.arg<std::string>(0);
  const auto& store = call.arg<std::string>(1);
  return with_library(call, [&](const Ctx& ctx) -> Answer {
    auto product = ctx->store.product(id);
    if (!product) return Answer::failure(text(product.error()));
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    const auto readme = cmd_eco::readme_of(product->root);
    // `given` only views the text owned by `readme`, which therefore has to stay alive until
    // `store_copy` returns. A project without a README passes an absent value, not an empty text.
    std::optional<std::string_view> given;
    if (readme) given = *readme;
    return Answer::success(json::to_value(ai::store_copy(*settings, ctx->secrets, *product, given, store)));
  });
}

Answer explain_failure(Call& call) {
  const auto& id = call.arg<std::string>(0);
  // The whole context is handed over, so unlike its neighbours this command does not load the
  // settings itself.
  return with_library(call, [&](const Ctx& ctx) { return answer(ai::explain_failed_job(*ctx, id)); });
}

Answer polish_changelog(Call& call) {
  const auto& markdown = call.arg<std::string>(0);
  return with_library(call, [&](const Ctx& ctx) -> Answer {
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    auto polished = ai::polish_changelog(*settings, markdown, ctx->secrets);
    if (!polished) return Answer::failure(text(polished.error()));
    // Provider and label are taken from the same settings the text was polished with, so the
    // window names the provider that was configured for this call.
    return Answer::success(json::Value::object({{"text", std::move(*polished)},
                                                {"provider", json::to_value(settings->provider)},
                                                {"label", std::string(ai::label(settings->provider))}}));
  });
}

Answer ai_models(Call& call) {
  const auto kind = call.arg<ai::ProviderKind>(0);
  // Leaving the argument out means no refresh.
  const bool refresh = call.arg<std::optional<bool>>(1).value_or(false);
  return with_library(call, [&](const Ctx& ctx) -> Answer {
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    return answer(ai::models::list(ctx->store, ctx->secrets, *settings, kind, refresh));
  });
}

Answer ai_local_servers(Call& call) {
  return with_library(call, [](const Ctx& ctx) -> Answer {
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    return Answer::success(json::to_value(ai::servers::find(*settings)));
  });
}

Answer local_model_status(Call& call) {
  return with_library(call, [](const Ctx& ctx) -> Answer {
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    return answer(ai::local::view(*settings));
  });
}

// Answers only after `download_model` returns; until then the window follows the download through
// `local-model` events. The view is built from the settings the download hands back, not from ones
// loaded before it.
Answer local_model_download(Call& call) {
  Host& host = call.app().host();
  return with_library(call, [&](const Ctx& ctx) -> Answer {
    const std::string id(ai::local::entry().id);
    auto settings = ai::local::download_model(ctx->store, [&](const ai::local::Progress& p) {
      // Each event carries the model's id, so a listener can tell which model the progress belongs
      // to, and the percentage next to the raw progress, so the window need not work it out.
      host.emit("local-model", json::Value::object({{"id", id},
                                                    {"progress", json::to_value(p)},
                                                    {"percent", ai::local::percent_of(p.done, p.total)}}));
    });
    if (!settings) return Answer::failure(text(settings.error()));
    return answer(ai::local::view(*settings));
  });
}

Answer local_model_cancel(Call& call) {
  return with_library(call, [](const Ctx& ctx) -> Answer {
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    // Uses the id of the same entry that local_model_download reports on, which is how the cancel
    // finds the running download.
    return Answer::success(ai::local::downloads().cancel(ai::local::entry().id));
  });
}

Answer local_model_delete(Call& call) {
  return with_library(call, [](const Ctx& ctx) -> Answer {
    auto settings = settings_of(ctx);
    if (!settings) return Answer::failure(text(settings.error()));
    // The deletion comes before the view, so the answer can reflect the model being gone; a failed
    // deletion is answered instead of a view.
    if (auto removed = ai::local::delete_model(*settings); !removed) return Answer::failure(text(removed.error()));
    return answer(ai::local::view(*settings));
  });
}

}  // namespace body

}  // namespace pl::desktop
