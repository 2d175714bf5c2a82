// The Google sign-in for the Chrome Web Store in the person's browser, one at
// a time, and its cancel.
#include <chrono>

#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/library/context.hpp"
#include "pl/publish/google_oauth.hpp"
#include "pl/store/secrets.hpp"

namespace pl::desktop::body {

namespace {

constexpr std::chrono::seconds kSignInLimit{300};

// Empties the sign-in slot however the sign-in ends.
struct Ending {
  SignInState& state;
  ~Ending() { state.end(); }
};

}  // namespace

Answer chrome_sign_in(Call& call) {
  auto profile = secrets::parse_profile(call.arg<std::string>(0));
  if (!profile) return Answer::failure(text(profile.error()));
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  SignInState& state = call.app().sign_in();
  auto cancel = state.begin();
  if (!cancel) return Answer::failure(std::move(cancel.error()));
  Ending ending{state};
  auto signed_in = publish::google_oauth::sign_in(publish::google_oauth::Endpoints::defaults(), kSignInLimit,
                                                  (*ctx)->secrets, *cancel, std::move(*profile),
                                                  [](const std::string& address) { return open_in_browser(address); });
  return signed_in ? Answer::success(json::Value(std::move(*signed_in))) : Answer::failure(text(signed_in.error()));
}

Answer chrome_sign_in_cancel(Call& call) { return Answer::success(call.app().sign_in().cancel()); }

}  // namespace pl::desktop::body
