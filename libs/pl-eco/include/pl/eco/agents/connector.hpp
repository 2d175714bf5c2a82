#pragma once
// The conversation with the agent connector program ("tovik-connect"): finding
// it, running it with a few words and reading the one JSON object it prints.
// The libraries never edit an agent's configuration themselves. Every
// operation answers its value or one finished sentence for the person.

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/json/record.hpp"
#include "pl/json/value.hpp"

namespace pl::agents::connector {

namespace fs = std::filesystem;

// One agent as the connector sees it.
struct Row {
  std::string id;
  std::string name;
  bool installed = false;
  std::string way;  // the connector's word for how it connects this agent
  bool connected = false;
  std::optional<json::Value> sign_in;  // carried through as it came
  bool restart = false;
  std::optional<std::string> note;
  std::vector<json::Value> hand_entries;  // carried through as they came
  std::vector<std::string> files;
};

// The answer to "status" and "detect".
struct Found {
  std::vector<Row> agents;
  bool wrong_place = false;  // the application runs from the wrong place
  std::optional<std::string> message;
};

// What a connect or disconnect did to one agent.
struct Outcome {
  std::string id;
  std::string name;
  std::string result;  // only "failed" means anything to this side
  std::optional<std::string> message;
  std::vector<std::string> kept;
  std::vector<std::string> files;
};

// The answer to "connect" and "disconnect".
struct Done {
  std::vector<Outcome> results;
  bool wrong_place = false;
  std::optional<std::string> message;
};

// The longest a connector run may take.
inline constexpr std::chrono::milliseconds kCallLimit{120'000};
// The program's file name beside the running program.
inline constexpr std::string_view kProgramName = "tovik-connect";

// A handle on the connector program; made afresh for each use.
struct Connector {
  fs::path program;
  fs::path home;  // the home folder it works on, handed to it as HOME
  // The command-line program of this Portlark, handed to it as PORTLARK_CLI:
  // off a Mac, the program the agents' Portlark server starts when none lies
  // beside the connector.
  std::optional<fs::path> cli = std::nullopt;

  // PORTLARK_CONNECT when set and not empty (used as given), else
  // "tovik-connect" beside the running program with links resolved.
  static Checked<Connector> locate(const fs::path& home);

  // Runs the program with exactly these words and reads its answer as T
  // (Found or Done). Returns when the child has ended or been stopped.
  template <class T>
  Checked<T> call(std::span<const std::string> words, std::chrono::milliseconds limit = kCallLimit) const;

  Checked<Found> status(std::chrono::milliseconds limit = kCallLimit) const;
  Checked<Found> detect(std::chrono::milliseconds limit = kCallLimit) const;
  Checked<Done> connect(const std::optional<std::string>& agent, bool replace,
                        std::chrono::milliseconds limit = kCallLimit) const;
  Checked<Done> disconnect(const std::optional<std::string>& agent,
                           std::chrono::milliseconds limit = kCallLimit) const;
};

extern template Checked<Found> Connector::call<Found>(std::span<const std::string>, std::chrono::milliseconds) const;
extern template Checked<Done> Connector::call<Done>(std::span<const std::string>, std::chrono::milliseconds) const;

// The word lists the connector is started with.
std::vector<std::string> connect_words(const std::optional<std::string>& agent, bool replace);
std::vector<std::string> disconnect_words(const std::optional<std::string>& agent);

// The sentence to show for one outcome: its message, else "Could not
// connect." for a failed one, else the empty text.
std::string said(const Outcome& outcome);

// The row a person's typed (already trimmed) text names among the connector's
// rows: an exact id; else the first row whose id or name has the text's key
// ("claude" alone meaning Claude Code); else the row with the id of the
// client-table row the text names. None otherwise.
std::optional<std::string> resolve_id(std::string_view text, std::span<const Row> rows);

// The typed text as an id of the client table's form: trimmed, lower case, the
// words joined with "_" ("LM Studio" gives "lm_studio"; "claude" alone
// "claude_code").
std::string table_id(std::string_view text);

// "You had changed this agent's plugin file. Your version is saved here: {}"
std::string saved_edit_line(const fs::path& path);

}  // namespace pl::agents::connector

namespace pl::agents {
using connector::Connector;
using connector::Done;
using connector::Found;
using connector::Outcome;
using connector::Row;
}  // namespace pl::agents

template <>
struct pl::json::Record<pl::agents::connector::Row> {
  using T = pl::agents::connector::Row;
  static constexpr std::string_view name = "Row";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Required},
      Field<&T::installed>{"installed", Need::Default}, Field<&T::way>{"way", Need::Default},
      Field<&T::connected>{"connected", Need::Default}, Field<&T::sign_in>{"signIn", Need::Optional},
      Field<&T::restart>{"restart", Need::Default}, Field<&T::note>{"note", Need::Optional},
      Field<&T::hand_entries>{"handEntries", Need::Default}, Field<&T::files>{"files", Need::Default});
};

template <>
struct pl::json::Record<pl::agents::connector::Found> {
  using T = pl::agents::connector::Found;
  static constexpr std::string_view name = "Found";
  static constexpr auto fields =
      std::make_tuple(Field<&T::agents>{"agents", Need::Default}, Field<&T::wrong_place>{"wrongPlace", Need::Default},
                      Field<&T::message>{"message", Need::Optional});
};

template <>
struct pl::json::Record<pl::agents::connector::Outcome> {
  using T = pl::agents::connector::Outcome;
  static constexpr std::string_view name = "Outcome";
  static constexpr auto fields = std::make_tuple(
      Field<&T::id>{"id", Need::Required}, Field<&T::name>{"name", Need::Default},
      Field<&T::result>{"result", Need::Required}, Field<&T::message>{"message", Need::Optional},
      Field<&T::kept>{"kept", Need::Default}, Field<&T::files>{"files", Need::Default});
};

// Written for the interface with every key: "message" null when absent.
template <>
struct pl::json::Record<pl::agents::connector::Done> {
  using T = pl::agents::connector::Done;
  static constexpr std::string_view name = "Done";
  static constexpr auto fields =
      std::make_tuple(Field<&T::results>{"results", Need::Default},
                      Field<&T::wrong_place>{"wrongPlace", Need::Default}, Field<&T::message>{"message", Need::Optional});
};
