// Finding and running the connector program and reading what it answers.
#include "pl/eco/agents/connector.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "collect.hpp"
#include "pl/eco/agents/clients.hpp"
#include "pl/base/text.hpp"
#include "pl/json/json.hpp"

namespace pl::agents::connector {

namespace {

constexpr std::string_view kUnreadable = "The part that connects agents answered something unreadable: {}";
constexpr std::string_view kTooLong = "The part that connects agents took too long to answer.";
constexpr std::string_view kCouldNot = "The part that connects agents could not do it.";
constexpr std::string_view kMissing =
    "The part that connects agents (tovik-connect) is missing from this copy of Portlark. Install Portlark again.";

}  // namespace

Checked<Connector> Connector::locate(const fs::path& home) {
  if (const char* set = std::getenv("PORTLARK_CONNECT"); set != nullptr && *set != '\0')
    return Connector{fs::path(set), home};
  // The kernel's link names the program's file; resolving it once more makes
  // a command-line program linked into another folder find its own copy.
  std::error_code ec;
  fs::path self = fs::canonical("/proc/self/exe", ec);
  if (ec)
    return std::unexpected(
        fmt::format("Cannot find the program that connects agents: {}", io_error(ec.value()).display()));
  fs::path beside = self.parent_path() / kProgramName;
  if (!fs::is_regular_file(beside, ec)) return std::unexpected(std::string(kMissing));
  return Connector{std::move(beside), home};
}

template <class T>
Checked<T> Connector::call(std::span<const std::string> words, std::chrono::milliseconds limit) const {
  model::CommandSpec cmd(text::from_utf8_lossy(program.native()), {words.begin(), words.end()});
  cmd.env["HOME"] = text::from_utf8_lossy(home.native());
  if (cli && text::is_utf8(cli->native())) cmd.env["PORTLARK_CLI"] = cli->native();
  exec::Collected a = PL_TRY(exec::collect(cmd, "/", limit));
  if (a.outcome.timed_out) return std::unexpected(std::string(kTooLong));
  if (a.outcome.code == 0) {
    auto read = json::from_text<T>(a.output.stdout);
    if (!read) return std::unexpected(fmt::format(kUnreadable, read.error().display()));
    return std::move(*read);
  }
  std::string_view said = text::trim_unicode(a.output.stderr);
  if (said.empty()) return std::unexpected(std::string(kCouldNot));
  return std::unexpected(std::string(said));
}

template Checked<Found> Connector::call<Found>(std::span<const std::string>, std::chrono::milliseconds) const;
template Checked<Done> Connector::call<Done>(std::span<const std::string>, std::chrono::milliseconds) const;

Checked<Found> Connector::status(std::chrono::milliseconds limit) const {
  const std::string words[] = {"status"};
  return call<Found>(words, limit);
}

Checked<Found> Connector::detect(std::chrono::milliseconds limit) const {
  const std::string words[] = {"detect"};
  return call<Found>(words, limit);
}

std::vector<std::string> connect_words(const std::optional<std::string>& agent, bool replace) {
  std::vector<std::string> words{"connect"};
  if (agent) words.insert(words.end(), {"--agent", *agent});
  if (replace) words.emplace_back("--replace");
  return words;
}

std::vector<std::string> disconnect_words(const std::optional<std::string>& agent) {
  std::vector<std::string> words{"disconnect"};
  if (agent) words.insert(words.end(), {"--agent", *agent});
  return words;
}

Checked<Done> Connector::connect(const std::optional<std::string>& agent, bool replace,
                                 std::chrono::milliseconds limit) const {
  return call<Done>(connect_words(agent, replace), limit);
}

Checked<Done> Connector::disconnect(const std::optional<std::string>& agent, std::chrono::milliseconds limit) const {
  return call<Done>(disconnect_words(agent), limit);
}

std::string said(const Outcome& outcome) {
  if (outcome.message) return *outcome.message;
  if (outcome.result == "failed") return "Could not connect.";
  return {};
}

std::optional<std::string> resolve_id(std::string_view text, std::span<const Row> rows) {
  for (const auto& row : rows)
    if (row.id == text) return row.id;
  std::string key = clients::words(text);
  if (key == "claude") key = "claudecode";
  if (!key.empty())
    for (const auto& row : rows)
      if (clients::words(row.id) == key || clients::words(row.name) == key) return row.id;
  if (auto known = clients::client(text))
    for (const auto& row : rows)
      if (row.id == known->id) return row.id;
  return std::nullopt;
}

std::string table_id(std::string_view text) {
  std::string id;
  for (const auto& word : clients::word_list(text::trim_unicode(text))) {
    if (!id.empty()) id += '_';
    id += word;
  }
  if (id == "claude") return "claude_code";
  return id;
}

std::string saved_edit_line(const fs::path& path) {
  return fmt::format("You had changed this agent's plugin file. Your version is saved here: {}", path.string());
}

}  // namespace pl::agents::connector
