// The owner check on Linux: PAM's service "portlark" asks for the login
// password of the user the process runs as. Without /etc/pam.d/portlark PAM
// uses the system's "other" rules (on Debian common-auth and common-account,
// where pam_unix checks the person's own password without root).
#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "pl/base/crypto.hpp"
#include "pl/base/shared_lib.hpp"
#include "pl/flow/owner.hpp"

namespace pl::flow::owner {

namespace {

struct Conversation {
  Asker& asker;
  bool cancelled = false;
  std::string intro;  // said once, with the first hidden question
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

// PAM's questions go to the front end's asker; a question whose answer does
// not come ends the talk as a cancelled check.
int converse(int count, const pam_message** messages, pam_response** answer, void* data) {
  auto* talk = static_cast<Conversation*>(data);
  if (count <= 0 || count > PAM_MAX_NUM_MSG || messages == nullptr || answer == nullptr) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const pam_message* m = messages[i];
    const char* text = m->msg != nullptr ? m->msg : "";
    switch (m->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON: {
        const bool echo = m->msg_style == PAM_PROMPT_ECHO_ON;
        std::string intro = echo ? std::string() : std::exchange(talk->intro, std::string());
        std::optional<std::string> typed = talk->asker.ask(intro, text, echo);
        if (!typed) {
          talk->cancelled = true;
          free_replies(replies, count);
          return PAM_CONV_ERR;
        }
        replies[i].resp = strndup(typed->data(), typed->size());
        crypto::memzero(*typed);
        if (replies[i].resp == nullptr) {
          free_replies(replies, count);
          return PAM_BUF_ERR;
        }
        break;
      }
      case PAM_ERROR_MSG:
        talk->asker.tell(text, true);
        break;
      case PAM_TEXT_INFO:
        talk->asker.tell(text, false);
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
    return never_matches(shadow->sp_pwdp != nullptr ? shadow->sp_pwdp : "");
  std::vector<char> buf(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwnam_r(user.c_str(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr) return false;
  const std::string_view field = found->pw_passwd != nullptr ? found->pw_passwd : "";
  // "x": the password is in the shadow file, which this user cannot read.
  if (field == "x") return false;
  return never_matches(field);
}

// Linux-PAM, loaded for the check rather than at every start-up (it brings
// two libraries of its own). Found as a linked library's functions would be,
// so a preloaded stand-in (pam_wrapper in the tests) still answers.
struct Pam {
  decltype(&::pam_start) start;
  decltype(&::pam_strerror) strerror;
  decltype(&::pam_end) end;
  decltype(&::pam_set_item) set_item;
  decltype(&::pam_authenticate) authenticate;
  decltype(&::pam_acct_mgmt) acct_mgmt;
};

const Pam* pam() {
  static const Pam* const loaded = [] () -> const Pam* {
    shared_lib::Symbols lib("libpam.so.0", shared_lib::Symbols::Scope::global);
    static Pam p;
    lib.take("pam_start", p.start);
    lib.take("pam_strerror", p.strerror);
    lib.take("pam_end", p.end);
    lib.take("pam_set_item", p.set_item);
    lib.take("pam_authenticate", p.authenticate);
    lib.take("pam_acct_mgmt", p.acct_mgmt);
    return lib.complete() ? &p : nullptr;
  }();
  return loaded;
}

}  // namespace

Status PamOwnerAuth::can_pass() {
  if (model::this_host() == model::Host::mac) return ok();
  const std::optional<std::string> user = own_user_name();
  // With the system's rules a locked or empty password fails whatever is
  // typed: say so before asking. A rule of the service's own decides alone.
  if (user && !own_rules() && no_login_password(*user)) return std::unexpected(no_password(*user));
  return ok();
}

Status PamOwnerAuth::authenticate(std::string_view reason) {
  PL_TRY(can_pass());
  asker_.begin(reason);
  const std::optional<std::string> user = own_user_name();
  if (!user)
    return std::unexpected(
        failure_message(PAM_SYSTEM_ERR, false, fmt::format("no account has user id {}", ::getuid()), where_));
  const Pam* lib = pam();
  if (!lib)
    return std::unexpected(failure_message(PAM_SYSTEM_ERR, false,
                                           "libpam.so.0 could not be loaded (Debian's libpam0g)", where_));
  const unsigned tries = std::max(tries_, 1u);
  for (unsigned attempt = 1;; ++attempt) {
    Conversation talk{asker_, false, {}};
    if (model::this_host() != model::Host::mac) talk.intro = password_request(*user);
    const pam_conv conv{converse, &talk};
    pam_handle_t* handle = nullptr;
    int result = lib->start("portlark", user->c_str(), &conv, &handle);
    if (result != PAM_SUCCESS) {
      const std::string description = lib->strerror(handle, result);
      if (handle != nullptr) lib->end(handle, result);
      return std::unexpected(failure_message(result, false, description, where_));
    }
    // At the terminal PAM learns which one; the window has none.
    if (where_ == Decider::terminal)
      if (const char* tty = ::ttyname(STDIN_FILENO)) (void)lib->set_item(handle, PAM_TTY, tty);
    // An account without a password never approves.
    result = lib->authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    if (result == PAM_SUCCESS) result = lib->acct_mgmt(handle, PAM_DISALLOW_NULL_AUTHTOK);
    const std::string description = lib->strerror(handle, result);
    lib->end(handle, result);
    if (result == PAM_SUCCESS && !talk.cancelled) return ok();
    // A typo costs a question, not the whole approval: asked again, and said so.
    const bool mistyped = result == PAM_AUTH_ERR && !talk.cancelled;
    if (mistyped && attempt < tries) {
      asker_.tell(kTryAgain, true);
      continue;
    }
    if (mistyped && tries > 1)
      return std::unexpected(refusal(fmt::format("the password did not match {} times", tries), where_));
    return std::unexpected(failure_message(result, talk.cancelled, description, where_));
  }
}

}  // namespace pl::flow::owner
