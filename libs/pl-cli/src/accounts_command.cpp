// `portlark accounts` and its subcommands: list, set, remove, find, sign-in.
// A failure is never answered in JSON.
#include <fmt/format.h>

#include "pl/base/clock.hpp"
#include "pl/base/crypto.hpp"
#include "pl/cli/accounts_cmd.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/cli/sign_in_cmd.hpp"
#include "pl/store/secrets.hpp"

#include "handlers.hpp"
#include "pl/json/codec.hpp"
#include "pl/model/host.hpp"

namespace pl::cli {

namespace {

int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(clock::now().time_since_epoch()).count();
}

Result<int> list(Context& ctx, const Invocation& inv) {
  const auto rows = accounts_cmd::rows(ctx.secrets);
  // Said once, on standard error, before what the index lists.
  if (rows.unchecked) sink::err(fmt::format("{}\n", *rows.unchecked));
  if (inv.args().flag("json")) {
    print_json(accounts_cmd::rows_json(rows, now_unix()));
    return 0;
  }
  sink::out(accounts_cmd::render(rows, now_unix()));
  return 0;
}

Result<int> set(Context& ctx, const ArgValues& args) {
  if (!args.list("value").empty())
    return std::unexpected(
        msg(fmt::format("A value is never taken as an argument (it would show in the process list and the shell "
                        "history). Leave it out and type it at the prompt, or pipe it in: {} | portlark accounts set "
                        "<key>.",
                        model::clipboard_paste())));
  const std::string& key = args.text("key");
  const auto account = args.get("account");
  std::optional<std::string_view> profile;
  if (account) profile = *account;
  // The name first (a refused one needs no keyring), then the keyring, and
  // only then the prompt.
  const std::string name = PL_TRY(accounts_cmd::account_name(key, profile));
  PL_TRY(ctx.secrets.reachable());
  if (auto file = args.get("file")) {
    sink::out(PL_TRY(accounts_cmd::store_file(ctx.secrets, key, profile, *file)) + "\n");
    return 0;
  }
  PL_TRY(accounts_cmd::refuse_file_key_without_file(name));
  std::string value = PL_TRY(accounts_cmd::read_from_stdin(name));
  auto stored = accounts_cmd::store(ctx.secrets, key, profile, value);
  crypto::memzero(value);
  sink::out(PL_TRY(std::move(stored)) + "\n");
  if (auto note = accounts_cmd::unknown_key_note(ctx.secrets, name)) sink::out(*note + "\n");
  return 0;
}

}  // namespace

Result<int> accounts_command(Context& ctx, const Invocation& inv) {
  if (inv.path.size() < 2) return list(ctx, inv);
  const std::string& sub = inv.path[1];
  const ArgValues& args = inv.args();
  const auto account = args.get("account");
  std::optional<std::string_view> profile;
  if (account) profile = *account;
  if (sub == "set") return set(ctx, args);
  if (sub == "remove") {
    (void)PL_TRY(accounts_cmd::account_name(args.text("key"), profile));
    PL_TRY(ctx.secrets.reachable());
    sink::out(PL_TRY(accounts_cmd::remove(ctx.secrets, args.text("key"), profile)) + "\n");
    return 0;
  }
  if (sub == "find") {
    sink::out(PL_TRY(accounts_cmd::find(ctx.secrets, args.text("service"), profile)));
    return 0;
  }
  if (sub == "sign-in") {
    const std::string& service = args.text("service");
    sink::out(PL_TRY(sign_in_cmd::steps_for(service)) + "\n\n");
    PL_TRY(sign_in_cmd::check_client(ctx.secrets, profile));
    sink::out(
        "Opening Google in your browser. Sign in with the account that owns the extension; waiting up to 5 minutes "
        "(Ctrl-C to stop).\n");
    sink::out(PL_TRY(sign_in_cmd::run(ctx.secrets, service, profile, sign_in_cmd::open_browser)) + "\n");
    return 0;
  }
  throw ReaderError("unknown subcommand: " + sub);
}

}  // namespace pl::cli
