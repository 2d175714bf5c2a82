// Product commands: adding a product, what a chosen path holds, moved
// folders, the version set by hand, and the pictures and checks the other
// product commands share.
#include "pl/desktop/ship.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/encoding.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/detect/artifact.hpp"
#include "pl/detect/detect.hpp"
#include "pl/detect/import.hpp"
#include "pl/flow/products.hpp"
#include "pl/flow/release.hpp"
#include "pl/json/json.hpp"
#include "pl/model/host.hpp"
#include "pl/store/store.hpp"

namespace pl::desktop {

namespace {

struct PictureType {
  std::string_view extension;
  std::string_view mime;
};
constexpr std::array<PictureType, 6> kPictureTypes = {{{"png", "image/png"},
                                                       {"jpg", "image/jpeg"},
                                                       {"jpeg", "image/jpeg"},
                                                       {"gif", "image/gif"},
                                                       {"tif", "image/tiff"},
                                                       {"tiff", "image/tiff"}}};

std::optional<std::string_view> picture_mime(const fs::path& path) {
  const std::string extension = path.extension().native();
  if (extension.size() < 2 || !text::is_utf8(extension)) return std::nullopt;
  const std::string lower = text::to_ascii_lower(std::string_view(extension).substr(1));
  for (const auto& type : kPictureTypes)
    if (type.extension == lower) return type.mime;
  return std::nullopt;
}

}  // namespace

std::string png_url_with(std::string_view mime, std::span<const uint8_t> bytes) {
  return fmt::format("data:{};base64,{}", mime, base64::encode(bytes));
}

std::optional<std::string> picture_data_url(const fs::path& path) {
  const auto mime = picture_mime(path);
  if (!mime) return std::nullopt;
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMostPictureBytes) return std::nullopt;
  auto bytes = fsx::read_all(path);
  // A file that grew after it was measured is not sent either.
  if (!bytes || bytes->size() > kMostPictureBytes) return std::nullopt;
  return png_url_with(*mime, crypto::as_bytes(*bytes));
}

Result<model::Product> product_in_place(const store::Store& store, std::string_view id) {
  model::Product product = PL_TRY(store.product(id));
  if (auto gone = product.folder_not_found(kLocateHint)) return std::unexpected(msg(std::move(*gone)));
  return product;
}

Result<detect::source::ImportInput> ImportRequest::into_input() const {
  using detect::source::ImportInput;
  if (const auto* folder = std::get_if<Folder>(&value)) return ImportInput{ImportInput::Local{folder->path}};
  if (const auto* artifact = std::get_if<Artifact>(&value)) return ImportInput{ImportInput::Artifact{artifact->path}};
  const auto& repo = std::get<GitHub>(value);
  std::optional<std::string> branch;
  if (repo.branch) {
    std::string trimmed(text::trim_unicode(*repo.branch));
    if (!trimmed.empty()) branch = std::move(trimmed);
  }
  ImportInput input = PL_TRY(detect::source::parse_source(repo.url, std::move(branch)));
  if (input.get_if<ImportInput::GitHub>() || input.get_if<ImportInput::Git>()) return input;
  return std::unexpected(msg(fmt::format("{} is a folder or file on {}, not a repository. Use the Folder way for it, "
                                         "or give a repository link: {}.",
                                         text::trim_unicode(repo.url), model::this_computer(),
                                         detect::source::addable())));
}

namespace {

// The answer of detect_preview's blocking part: the preview, or the sentence.
Answer preview(const std::string& path) {
  auto checked = check_reveal(path);
  if (!checked) return Answer::failure(std::move(checked.error()));
  const fs::path given(path);
  const std::string name = detect::last_name(given);
  const std::string lower = text::to_ascii_lower(name);
  if (fsx::is_dir(given) && !lower.ends_with(".app") && !lower.ends_with(".xcarchive")) {
    const detect::Detection detection = detect::detect(given);
    std::optional<std::string> icon;
    if (detection.icon) icon = picture_data_url(given / *detection.icon);
    json::Object out;
    out["kind"] = json::Value("folder");
    out["detection"] = json::to_value(detection);
    out["icon"] = icon ? json::Value(std::move(*icon)) : json::Value();
    return Answer::success(json::Value(std::move(out)));
  }
  auto artifact = detect::artifact::identify_artifact(given);
  if (!artifact) {
    std::string endings;
    for (auto ending : detect::import::kReadyMadeEndings) {
      if (!endings.empty()) endings += ' ';
      endings += ending;
    }
    return Answer::failure(fmt::format(
        "{} is a file, not a project folder or a ready-made build. Choose the project folder, or a file ending in {}.",
        name, endings));
  }
  json::Object out;
  out["kind"] = json::Value("artifact");
  out["artifact"] = json::to_value(*artifact);
  return Answer::success(json::Value(std::move(out)));
}

}  // namespace

namespace body {

Answer import_product(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto input = call.arg<ImportRequest>(0).into_input();
  if (!input) return Answer::failure(text(input.error()));
  auto record =
      detect::import::import_product_with(**ctx, std::move(*input), flow::products::import_options(std::nullopt));
  if (!record) return Answer::failure(text(record.error()));
  return Answer::success(json::to_value(*record));
}

Answer detect_preview(Call& call) {
  std::string path = call.arg<std::string>(0);
  Answer answer = blocking([path] { return preview(path); });
  if (!answer.ok || *answer.value.as_object()->find("kind")->as_string() != "artifact") return answer;
  // The disk-image check may wait for hdiutil: off the blocking pool.
  answer.value.as_object()->set("notes", json::to_value(detect::artifact::artifact_warnings(path)));
  return answer;
}

Answer missing_product_folders(Call& call) {
  return blocking(call.app().core(), [](const std::shared_ptr<Context>& ctx) {
    auto products = ctx->store.products();
    if (!products) return Answer::failure(text(products.error()));
    json::Array out;
    for (const model::Product& product : *products) {
      auto missing = product.missing_path();
      if (!missing) continue;
      json::Object one;
      one["product_id"] = json::Value(product.id);
      one["path"] = json::Value(text::from_utf8_lossy(missing->native()));
      one["message"] = json::Value(product.folder_not_found(kLocateHint).value_or(""));
      out.push_back(json::Value(std::move(one)));
    }
    return Answer::success(json::Value(std::move(out)));
  });
}

Answer locate_product_folder(Call& call) {
  std::string id = call.arg<std::string>(0);
  std::string path = call.arg<std::string>(1);
  return blocking(call.app().core(), [id, path](const std::shared_ptr<Context>& ctx) {
    auto relinked = flow::products::relink_id(*ctx, id, fs::path(path));
    if (!relinked) return Answer::failure(text(relinked.error()));
    // Read again: taking the setup file may have changed it.
    auto product = ctx->store.product(id);
    if (!product) return Answer::failure(text(product.error()));
    json::Value out = json::to_value(*product);
    out.as_object()->set("notes", json::to_value(relinked->notes));
    return Answer::success(std::move(out));
  });
}

Answer set_product_version(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  auto prepared = flow::release::set_release(**ctx, call.arg<std::string>(0), call.arg<std::string>(1), false);
  if (!prepared) return Answer::failure(text(prepared.error()));
  json::Object out;
  out["previous"] = json::Value(prepared->previous);
  out["version"] = json::Value(prepared->release.version);
  out["files"] = json::to_value(prepared->files);
  out["messages"] = json::to_value(prepared->messages);
  return Answer::success(json::Value(std::move(out)));
}

}  // namespace body

}  // namespace pl::desktop

namespace pl::json {

Status Codec<desktop::ImportRequest>::read(In in, desktop::ImportRequest& out) {
  using R = desktop::ImportRequest;
  // Named as the page's record, whatever its tag would be.
  if (in.kind() != Kind::Object) return std::unexpected(in.type_error("struct ImportRequest"));
  size_t i = PL_TRY(read_union_tag(in, "kind", kinds, "ImportRequest"));
  In body = in.pinned_after();
  switch (i) {
    case 0:
      return read_tagged<R::Folder>(body, out.value);
    case 1:
      return read_tagged<R::GitHub>(body, out.value);
    default:
      return read_tagged<R::Artifact>(body, out.value);
  }
}

void Codec<desktop::ImportRequest>::write(Writer& w, const desktop::ImportRequest& v) {
  std::visit([&](const auto& alt) { write_tagged(w, "kind", kinds[v.value.index()], alt); }, v.value);
}

Value Codec<desktop::ImportRequest>::to_value(const desktop::ImportRequest& v) {
  return std::visit([&](const auto& alt) { return tagged_to_value("kind", kinds[v.value.index()], alt); }, v.value);
}

}  // namespace pl::json
