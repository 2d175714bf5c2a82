#pragma once
// Signing in to Google in the browser for the Chrome Web Store: the person's
// own "Desktop app" OAuth client (stored in Accounts), the authorization-code
// flow with a redirect to a listener on 127.0.0.1 and PKCE (S256), and the
// refresh token stored as "chrome:refresh_token". The program holds no client
// of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/value.hpp"

namespace pl::secrets {
class Secrets;
}
namespace pl::runner {
class CancelToken;
}

namespace pl::publish::google_oauth {

inline constexpr std::string_view kScope = "https://www.googleapis.com/auth/chromewebstore";
inline constexpr std::string_view kPermissionsPage = "https://myaccount.google.com/permissions";
inline constexpr std::chrono::seconds kReadLimit{3};

struct Endpoints {
  std::string auth;   // the authorization endpoint
  std::string token;  // the token endpoint
  static Endpoints defaults();
};

struct ClientCredentials {
  std::string id;
  std::string secret;
};

// One sign-in in progress; owns the listening socket.
struct Pending {
  int listener = -1;
  uint16_t port = 0;
  std::string state;
  std::string verifier;
  ClientCredentials client;
  Endpoints endpoints;

  Pending() = default;
  Pending(Pending&& other) noexcept;
  Pending& operator=(Pending&& other) noexcept;
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending();
  void close_listener();

  std::string redirect_uri() const;  // "http://127.0.0.1:{port}"
  std::string auth_url() const;
};

// What one browser request brought.
struct Redirect {
  enum class Kind { nothing, wrong_state, error, code } kind = Kind::nothing;
  std::string value;  // the code or the error word
  friend bool operator==(const Redirect&, const Redirect&) = default;
};

using Opener = std::function<Status(const std::string& address)>;

// The whole sign-in, blocking: gives the success sentence.
Result<std::string> sign_in(const Endpoints& endpoints, std::chrono::seconds limit, secrets::Secrets& secrets,
                            const runner::CancelToken& cancel, std::optional<std::string> profile,
                            const Opener& open);
// The same with limits in milliseconds and the per-connection read limit, for tests.
Result<std::string> sign_in(const Endpoints& endpoints, std::chrono::milliseconds limit,
                            std::chrono::milliseconds read_limit, secrets::Secrets& secrets,
                            const runner::CancelToken& cancel, std::optional<std::string> profile,
                            const Opener& open);

Result<ClientCredentials> client_credentials(secrets::Secrets& secrets, std::optional<std::string_view> profile);
// n random bytes in base64url without padding.
Result<std::string> random_string(size_t bytes);
Result<std::string> new_verifier();
std::string code_challenge(std::string_view verifier);
std::string auth_url(std::string_view endpoint, std::string_view client_id, std::string_view redirect_uri,
                     std::string_view challenge, std::string_view state);
Redirect parse_redirect(std::string_view first_line, std::string_view expected_state);
std::vector<std::pair<std::string, std::string>> exchange_body(std::string_view client_id,
                                                               std::string_view client_secret, std::string_view code,
                                                               std::string_view verifier,
                                                               std::string_view redirect_uri);
// The refresh token of the token endpoint's answer, or the sentence for the person.
Result<std::string> refresh_token_from(uint16_t status, const json::Value& answer);
// Writes one HTTP answer on the connection and shuts down its writing side.
void respond(int connection, std::string_view status, std::string_view body);
// The page with the sentence.
std::string page(std::string_view sentence);

}  // namespace pl::publish::google_oauth
