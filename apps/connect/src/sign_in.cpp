// Asking an agent's own program whether someone is signed in.
#include <algorithm>

#include "pl/json/json.hpp"
#include "tovik/detect.hpp"
#include "tovik/programs.hpp"

namespace tovik::detect {

namespace {

// A short word the program reports, or none when it looks like anything else.
std::optional<std::string> word(const pl::json::Value* v) {
  if (!v || !v->as_string()) return std::nullopt;
  const std::string_view s = *v->as_string();
  if (s.size() > 24) return std::nullopt;
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  return plain ? std::optional<std::string>(s) : std::nullopt;
}

std::optional<SignIn> from_claude(std::string_view out) {
  const size_t brace = out.find('{');
  if (brace == std::string_view::npos) return std::nullopt;
  auto v = pl::json::parse_leading(out.substr(brace));
  if (!v) return std::nullopt;
  const auto* in = v->find("loggedIn");
  if (!in || !in->as_bool()) return std::nullopt;
  SignIn s;
  s.signedIn = *in->as_bool();
  if (s.signedIn) {
    s.method = word(v->find("authMethod"));
    s.plan = word(v->find("subscriptionType"));
  }
  return s;
}

std::optional<SignIn> from_codex(std::string_view out) {
  if (out.find("Not logged in") != std::string_view::npos) return SignIn{};
  constexpr std::string_view phrase = "Logged in using ";
  const size_t at = out.find(phrase);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = out.substr(at + phrase.size());
  rest = rest.substr(0, rest.find(phrase));
  return SignIn{true, rest.starts_with("ChatGPT") ? "ChatGPT" : "API key", std::nullopt};
}

}  // namespace

pl::json::Value to_value(const SignIn& s) {
  auto text = [](const std::optional<std::string>& t) { return t ? pl::json::Value(*t) : pl::json::Value(); };
  pl::json::Object o;
  o.set("signedIn", s.signedIn);
  o.set("method", text(s.method));
  o.set("plan", text(s.plan));
  return pl::json::Value(std::move(o));
}

std::optional<SignIn> sign_in(const Env& env, const table::Agent& agent) {
  if (!agent.signIn || agent.bins.empty()) return std::nullopt;
  const bool claude = *agent.signIn == "claude";
  const auto& line = claude ? programs::claude_sign_in() : programs::codex_sign_in();
  const auto program = env.find(agent.bins.front());
  if (!program) return std::nullopt;
  auto ran = run(Command{*program, line.args, env.child_env()}, line.limit);
  if (!ran) return std::nullopt;
  return claude ? from_claude(ran->output) : from_codex(ran->output);
}

}  // namespace tovik::detect
