// The window's yes proves the person first: the terminal's PAM owner check,
// its questions asked in the window's own dialog, never in the page. A
// click in the page can come from any program that sends the display input
// or drives the page; the login password only from the person.
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "parts.hpp"
#include "pl/base/crypto.hpp"
#include "pl/base/process.hpp"
#include "pl/flow/owner.hpp"
#include "pl/library/context.hpp"

namespace pl::desktop::gtk {

namespace {

constexpr std::string_view kApprove = "Approve";
constexpr std::string_view kOneAtATime = "Another approval is waiting for your password: answer it first.";

std::atomic<bool> g_checking{false};

// PAM's questions as questions of the window's own. Called on the check's
// thread; each question is drawn on the window's thread and waited for.
class WindowAsker final : public flow::owner::Asker {
 public:
  WindowAsker(Host& host, GtkWindow* parent) : host_(host), parent_(parent) {}

  // The primary line is the window's own, with the request id and the escaped
  // title; the terminal's reason is used only when none was given.
  void begin(std::string_view reason) override {
    if (reason_.empty()) reason_ = reason;
  }
  void show_as(std::string primary) { reason_ = std::move(primary); }

  std::optional<std::string> ask(std::string_view intro, std::string_view prompt, bool echo) override {
    Question q;
    q.primary = reason_;
    q.lines = std::exchange(told_, {});
    if (!intro.empty()) q.lines.emplace_back(intro);
    std::string label(prompt);
    while (!label.empty() && label.back() == ' ') label.pop_back();
    q.entry = label;
    q.hidden = !echo;
    q.buttons = {"Cancel", std::string(kApprove)};
    q.default_button = 1;
    auto answered = std::make_shared<std::promise<Response>>();
    auto response = answered->get_future();
    host_.post_to_main([parent = parent_, q = std::move(q), answered] {
      gtk::ask(parent, q, [answered](Response r) { answered->set_value(std::move(r)); });
    });
    Response r = response.get();
    if (r.button != std::optional<size_t>(1)) {
      crypto::memzero(r.typed);
      return std::nullopt;
    }
    return std::move(r.typed);
  }

  // PAM's own notes (an expiring password) come with the next question.
  void tell(std::string_view text, bool) override { told_.emplace_back(text); }

 private:
  Host& host_;
  GtkWindow* parent_;
  std::string reason_;
  std::vector<std::string> told_;
};

}  // namespace

std::optional<Yes> yes_of(const Invocation& call) {
  if (call.cmd != "decide_approval") return std::nullopt;
  const json::Object* o = call.args.as_object();
  const json::Value* id = o ? o->find("id") : nullptr;
  const json::Value* approve = o ? o->find("approve") : nullptr;
  if (!id || !id->as_string() || !approve || !approve->as_bool() || !*approve->as_bool()) return std::nullopt;
  Yes yes{*id->as_string(), std::nullopt};
  const json::Value* shown = o->find("shown");
  if (shown && shown->as_string()) yes.shown = *shown->as_string();
  return yes;
}

void mark_shown(Invocation& call, const std::string& seal) {
  if (json::Object* o = call.args.as_object(); o && !seal.empty()) (*o)["shown"] = seal;
}

void check_owner(GtkWindow* parent, Host& host, const App& app, Yes yes, std::function<void(Result<std::string>)> then) {
  // Without a library there is nothing to approve: the command says why.
  if (!app.core().is_open()) return then(std::string());
  if (g_checking.exchange(true)) return then(std::unexpected(msg(std::string(kOneAtATime))));
  std::shared_ptr<Context> ctx = app.core().ctx();
  auto finished = [&host, then](Result<std::string> s) {
    g_checking.store(false);
    host.post_to_main([then, s = std::move(s)] { then(s); });
  };
  try {
    std::thread([&host, parent, ctx, yes = std::move(yes), finished] {
      Result<std::string> outcome = std::string();
      std::string crash = catch_all([&] {
        WindowAsker asker(host, parent);
        flow::owner::PamOwnerAuth pam(asker, flow::owner::Decider::window, flow::owner::kWindowTries);
        // A request changed since it was filed, or since the page showed it,
        // and a build whose folder is gone are said before the password, not
        // after it.
        auto request = flow::owner::pending_request(ctx->approvals, yes.id, yes.shown);
        if (request) asker.show_as(flow::owner::window_reason(*request));
        Status passed = request ? flow::owner::work_can_start(ctx->store, *request) : Status(std::unexpected(request.error()));
        if (passed) passed = flow::owner::confirm_owner(ctx->approvals, *request, pam);
        // The decision seals exactly the request this question showed.
        if (passed) outcome = request->filed ? request->filed->seal : std::string();
        else outcome = std::unexpected(std::move(passed.error()));
      });
      if (!crash.empty()) outcome = std::unexpected(msg(crash));
      finished(std::move(outcome));
    }).detach();
  } catch (const std::system_error& e) {
    g_checking.store(false);
    then(std::unexpected(msg(std::string("internal error: ") + e.what())));
  }
}

}  // namespace pl::desktop::gtk
