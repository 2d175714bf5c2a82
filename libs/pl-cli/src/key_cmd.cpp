#include "pl/cli/key_cmd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/text.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/feeds.hpp"
#include "pl/flow/products.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/release/sparkle.hpp"
#include "pl/model/host.hpp"

#include "handlers.hpp"

namespace pl::cli::key_cmd {

namespace {

// Generous for a 44-character key with a line end; anything larger is some other file.
constexpr uint64_t kKeyFileLimit = 4096;

std::string shown(const fs::path& path) { return text::from_utf8_lossy(path.native()); }
// The system's words for an I/O error, else the error's sentence.
std::string system_text(const Error& e) {
  const auto* io = e.get_if<error::Io>();
  return io != nullptr && io->errnum != 0 ? std::strerror(io->errnum) : e.display();
}

std::string file_name(const fs::path& path) { return text::from_utf8_lossy(path.filename().native()); }

Result<std::optional<std::string>> kept_public(Context& ctx, const model::Product& product) {
  return sparkle::sparkle_public_key(ctx.secrets, product.id);
}

// The key file's text; refused unless it is a plain file (no link followed)
// of at most 4096 bytes of text.
Result<std::string> key_file_text(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return std::unexpected(msg(fmt::format("{} could not be read ({}).", shown(path), std::strerror(errno))));
  const std::string not_key = fmt::format("{} is not a Sparkle key file (a short base64 text from generate_keys -x).", shown(path));
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kKeyFileLimit) return std::unexpected(msg(not_key));
  auto bytes = fsx::read_project_file(path, kKeyFileLimit);
  if (!bytes) {
    const auto* io = bytes.error().get_if<error::Io>();
    if (io != nullptr && io->errnum == 0) return std::unexpected(msg(not_key));  // replaced by a link or grown meanwhile
    return std::unexpected(msg(fmt::format("{} could not be read ({}).", shown(path), system_text(bytes.error()))));
  }
  if (!text::is_utf8(*bytes)) {
    crypto::memzero(*bytes);
    return std::unexpected(msg(fmt::format("{} is not text, so it is not a Sparkle key file.", shown(path))));
  }
  return std::move(*bytes);
}

}  // namespace

Status sparkle_only(const model::Product& product, std::optional<std::string_view> kind) {
  const std::string k = PL_TRY(flow::feeds::key_kind(product, kind));
  if (k == "sparkle") return ok();
  if (k == "tauri")
    return std::unexpected(msg(model::app_here()
                                   ? "--import and --export are for the Sparkle key. A Tauri key is imported in the "
                                     "Portlark app, in Releases (its file has a password)."
                                   : "--import and --export are for the Sparkle key. A Tauri key file has a password "
                                     "and is not imported here: build with TAURI_SIGNING_PRIVATE_KEY and "
                                     "TAURI_SIGNING_PRIVATE_KEY_PASSWORD set instead."));
  return std::unexpected(msg(fmt::format("{} is not an update key kind: use tauri or sparkle", k)));
}

std::string backup_note(std::string_view product_id) {
  return fmt::format(
      "This key exists only in the {store} of {here}. If {there} is lost, installed copies of the app accept "
      "updates from no one else. Back it up now: portlark update-key {} --export <file>, and keep the file private.",
      product_id, fmt::arg("here", model::this_computer()), fmt::arg("there", model::the_computer()),
      fmt::arg("store", model::keychain()));
}

Status write_private(const fs::path& path, std::string_view bytes) {
  auto refused = [&](std::string why) { return std::unexpected(msg(fmt::format("cannot write {}: {}", shown(path), why))); };
  // O_EXCL with O_NOFOLLOW: nothing already there (a file or a planted link)
  // is ever written over or through, whatever appeared since it was checked.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return refused(std::strerror(errno));
  fsx::File file(fd);
  std::optional<std::string> problem;
  // The mode given to open passes through the umask; owner-only is settled here.
  if (::fchmod(fd, 0600) != 0) problem = std::strerror(errno);
  if (auto w = problem ? ok() : fsx::write_all(fd, bytes); !w) problem = system_text(w.error());
  if (auto synced = problem ? ok() : fsx::full_sync(fd); !synced) problem = system_text(synced.error());
  if (!problem) return ok();
  ::unlink(path.c_str());  // never leave half a key behind
  return refused(*problem);
}

Status export_sparkle_key(Context& ctx, const model::Product& product, std::optional<std::string_view> kind,
                          const fs::path& path, OwnerAuth& auth, const Confirm& confirm) {
  PL_TRY(sparkle_only(product, kind));
  if (!PL_TRY(kept_public(ctx, product)))
    return std::unexpected(msg(fmt::format(
        "Portlark has no Sparkle key for {} to export. Make one with portlark update-key {}.", product.name, product.id)));
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0)
    return std::unexpected(
        msg(fmt::format("{} is already there. Portlark never writes a key over a file: pick a new name.", shown(path))));
  if (const fs::path parent = path.parent_path(); !parent.empty() && !fsx::is_dir(parent))
    return std::unexpected(msg(fmt::format("The folder of {} does not exist.", shown(path))));
  PL_TRY(confirm("Type export to write the private key to a file: ", "export"));
  PL_TRY(auth.authenticate(fmt::format("Export the Sparkle update key of {} to {}", product.name, file_name(path))));
  std::string key = PL_TRY(sparkle::sparkle_export(ctx.secrets, product.id));
  key += '\n';
  auto written = write_private(path, key);
  crypto::memzero(key);
  return written;
}

Result<Imported> import_sparkle_key(Context& ctx, const model::Product& product, std::optional<std::string_view> kind,
                                    const fs::path& path, bool replace, OwnerAuth& auth, const Confirm& confirm) {
  PL_TRY(sparkle_only(product, kind));
  std::string text = PL_TRY(key_file_text(path));
  auto in_file = sparkle::sparkle_public_of(text);
  if (!in_file) crypto::memzero(text);
  const std::string incoming = PL_TRY(std::move(in_file));
  auto kept = kept_public(ctx, product);
  if (!kept) crypto::memzero(text);
  const std::optional<std::string> old = PL_TRY(std::move(kept));
  if (old == incoming) {
    crypto::memzero(text);
    return Imported{fmt::format("Portlark already has this Sparkle key for {}. Nothing changed. Its public key:", product.name),
                    incoming};
  }
  if (old) {
    Status asked = ok();
    if (!replace)
      asked = std::unexpected(msg(fmt::format(
          "Portlark already has a Sparkle key for {} (public key {}). Every installed copy trusts it, so a different "
          "key would make them refuse your updates. Back it up first: portlark update-key {} --export <file>. To "
          "replace it anyway, run this again with --replace.",
          product.name, *old, product.id)));
    else if (asked = confirm("Type replace to swap the update key (installed copies trust the old one): ", "replace"); asked)
      asked = auth.authenticate(
          fmt::format("Replace the Sparkle update key of {} with the key in {}", product.name, file_name(path)));
    if (!asked) {
      crypto::memzero(text);
      return std::unexpected(asked.error());
    }
  }
  auto stored = sparkle::sparkle_import(ctx.secrets, product.id, text);
  crypto::memzero(text);
  const std::string now = PL_TRY(std::move(stored));
  if (old)
    return Imported{fmt::format("Imported the Sparkle key of {}. It replaces the key Portlark had (public key {}). The "
                                "public key is now:",
                                product.name, *old),
                    now};
  return Imported{fmt::format("Imported the Sparkle key of {}. Its public key:", product.name), now};
}

namespace {

std::optional<std::string_view> kind_of(const ArgValues& args) {
  auto it = args.single.find("kind");
  return it == args.single.end() ? std::nullopt : std::optional<std::string_view>(it->second);
}

Result<int> plain_key(Context& ctx, const model::Product& product, std::optional<std::string_view> kind, bool json) {
  const bool had = flow::feeds::has_update_key(ctx.secrets, product, kind);
  const std::string public_key = PL_TRY(flow::feeds::update_key(ctx, product, kind));
  const std::string word = PL_TRY(flow::feeds::key_kind(product, kind));
  const std::optional<std::string> backup = !had && word == "sparkle" ? std::optional(backup_note(product.id)) : std::nullopt;
  const auto feed = flow::feeds::feed_address(product);
  if (json) {
    json::Object o;
    o["backup"] = backup ? json::Value(*backup) : json::Value();
    o["created"] = !had;
    o["feed_url"] = feed ? json::Value(feed->url) : json::Value();
    o["kind"] = word;
    o["public_key"] = public_key;
    print_json(json::Value(std::move(o)));
    return 0;
  }
  std::string out = fmt::format("Public {} update key of {} (the private key stays in the {}):\n{}\n", word,
                                product.name, model::keychain(), public_key);
  if (feed) out += fmt::format("\nThe app must ask this address for updates (set {}):\n{}\n", feed->place, feed->url);
  if (backup) out += fmt::format("\n{}\n", *backup);
  sink::out(out);
  return 0;
}

Result<int> update_key_command(Context& ctx, const Invocation& inv) {
  const auto& args = inv.args();
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, args.text("product")));
  const auto kind = kind_of(args);
  TerminalOwnerAuth owner;
  // The update keys live where the other keys do: a keyring that does not
  // answer is said before anything is asked or made.
  PL_TRY(ctx.secrets.reachable());
  if (auto file = args.get("import")) {
    const Imported done = PL_TRY(import_sparkle_key(ctx, product, kind, *file, args.flag("replace"), owner, confirm_at_terminal));
    if (args.flag("json")) {
      json::Object o;
      o["kind"] = "sparkle";
      o["public_key"] = done.public_key;
      print_json(json::Value(std::move(o)));
    } else {
      sink::out(fmt::format("{}\n{}\n", done.message, done.public_key));
    }
    return 0;
  }
  if (auto file = args.get("export")) {
    PL_TRY(export_sparkle_key(ctx, product, kind, *file, owner, confirm_at_terminal));
    sink::out(fmt::format("Wrote the Sparkle private key of {} to {} (readable by you only). Keep it private and out of "
                          "the repository: anyone with it can sign updates for your app.\n",
                          product.name, *file));
    return 0;
  }
  return plain_key(ctx, product, kind, args.flag("json"));
}

}  // namespace

}  // namespace pl::cli::key_cmd

namespace pl::cli {

Result<int> update_key_command(Context& ctx, const Invocation& inv) { return key_cmd::update_key_command(ctx, inv); }

}  // namespace pl::cli
