// The owner check on Linux: PAM's service "portlark" asks for the login
// password of the user the process runs as. Without /etc/pam.d/portlark PAM
// uses the system's "other" rules (on Debian common-auth and common-account,
// where pam_unix checks the person's own password without root).
#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "pl/cli/owner_auth.hpp"
#include "pl/base/crypto.hpp"
#include "terminal.hpp"

namespace pl::cli {

namespace {

struct Conversation {
  bool cancelled = false;
  std::string intro;  // said once, before the first hidden question
};

void free_replies(pam_response* replies, int count) {
  if (replies == nullptr) return;
  for (int i = 0; i < count; ++i) {
    if (replies[i].resp == nullptr) continue;
    crypto::memzero(replies[i].resp, std::strlen(replies[i].resp));
    std::free(replies[i].resp);
  }
  std::free(replies);
}

void write_line(std::FILE* to, const char* text) {
  const std::string line = fmt::format("{}\n", text != nullptr ? text : "");
  (void)!std::fwrite(line.data(), 1, line.size(), to);
  std::fflush(to);
}

// PAM's questions go to standard output and the answers come from standard
// input; a question whose answer does not come (end of input, a stop signal,
// a terminal that cannot be read) ends the talk as a cancelled check.
int converse(int count, const pam_message** messages, pam_response** answer, void* data) {
  auto* talk = static_cast<Conversation*>(data);
  if (count <= 0 || count > PAM_MAX_NUM_MSG || messages == nullptr || answer == nullptr) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* m = messages[i];
    switch (m->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON: {
        if (m->msg_style == PAM_PROMPT_ECHO_OFF && !talk->intro.empty()) {
          write_line(stdout, talk->intro.c_str());
          talk->intro.clear();
        }
        terminal::Typed typed =
            terminal::read_typed(m->msg != nullptr ? m->msg : "", m->msg_style == PAM_PROMPT_ECHO_ON);
        if (typed.end != terminal::Typed::End::line) {
          talk->cancelled = true;
          free_replies(replies, count);
          return PAM_CONV_ERR;
        }
        replies[i].resp = strndup(typed.text.data(), typed.text.size());
        crypto::memzero(typed.text);
        if (replies[i].resp == nullptr) {
          free_replies(replies, count);
          return PAM_BUF_ERR;
        }
        break;
      }
      case PAM_ERROR_MSG:
        write_line(stderr, m->msg);
        break;
      case PAM_TEXT_INFO:
        write_line(stdout, m->msg);
        break;
      default:
        free_replies(replies, count);
        return PAM_CONV_ERR;
    }
  }
  *answer = replies;
  return PAM_SUCCESS;
}

// The name of the user the process runs as, from the password database:
// never from the environment, which the caller controls.
std::optional<std::string> own_user_name() {
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  return std::string(found->pw_name);
}

// Whether the service "portlark" has rules of its own; without them PAM uses
// the system's "other" rules, which check the login password.
bool own_rules() {
  std::error_code ec;
  return std::filesystem::exists("/etc/pam.d/portlark", ec) || std::filesystem::exists("/usr/lib/pam.d/portlark", ec);
}

// Whether the user's login password can never match: its shadow entry (or,
// without one, its password entry) is locked or empty. Unknown, as for a
// user who may not read the shadow file, counts as no.
bool no_login_password(const std::string& user) {
  // getspnam, not getspnam_r: the one form test doubles of the shadow file serve.
  if (const spwd* shadow = ::getspnam(user.c_str()); shadow != nullptr)
    return owner_auth::never_matches(shadow->sp_pwdp != nullptr ? shadow->sp_pwdp : "");
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(user.c_str(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  const std::string_view field = found->pw_passwd != nullptr ? found->pw_passwd : "";
  // "x": the password is in the shadow file, which this user cannot read.
  if (field == "x") return false;
  return owner_auth::never_matches(field);
}

}  // namespace

namespace owner_auth::platform {

Status can_pass() {
  if (model::this_host() == model::Host::mac) return ok();
  const std::optional<std::string> user = own_user_name();
  // With the system's rules a locked or empty password fails whatever is
  // typed: say so before asking. A rule of the service's own decides alone.
  if (user && !own_rules() && no_login_password(*user)) return std::unexpected(no_password(*user));
  return ok();
}

Status authenticate(std::string_view reason) {
  PL_TRY(can_pass());
  (void)!terminal::write_out_checked(fmt::format("{}\n", reason));
  const std::optional<std::string> user = own_user_name();
  if (!user)
    return std::unexpected(
        failure_message(PAM_SYSTEM_ERR, false, fmt::format("no account has user id {}", ::getuid())));
  const bool mac = model::this_host() == model::Host::mac;
  Conversation talk;
  if (!mac) talk.intro = password_request(*user);
  const pam_conv conv{converse, &talk};
  pam_handle_t* handle = nullptr;
  int result = ::pam_start("portlark", user->c_str(), &conv, &handle);
  if (result != PAM_SUCCESS) {
    const std::string description = ::pam_strerror(handle, result);
    if (handle != nullptr) ::pam_end(handle, result);
    return std::unexpected(failure_message(result, false, description));
  }
  if (const char* tty = ::ttyname(STDIN_FILENO)) (void)::pam_set_item(handle, PAM_TTY, tty);
  // An account without a password never approves.
  result = ::pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (result == PAM_SUCCESS) result = ::pam_acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
  const std::string description = ::pam_strerror(handle, result);
  ::pam_end(handle, result);
  if (result == PAM_SUCCESS && !talk.cancelled) return ok();
  return std::unexpected(failure_message(result, talk.cancelled, description));
}

}  // namespace owner_auth::platform

Status PamOwnerAuth::authenticate(std::string_view reason) { return owner_auth::platform::authenticate(reason); }

Status PamOwnerAuth::can_pass() { return owner_auth::platform::can_pass(); }

}  // namespace pl::cli
