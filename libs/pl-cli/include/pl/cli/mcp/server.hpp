#pragma once
// The MCP server of `portlark mcp`: JSON-RPC 2.0 over standard input and
// output, one compact message per line. One reader answers the handshake,
// pings, the tool list and every error itself; each tool call runs on a thread
// of its own, so answers may come out of order. Nothing but protocol messages
// ever reaches standard output.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "pl/base/clock.hpp"
#include "pl/base/error.hpp"
#include "pl/cli/mcp/catalogue.hpp"
#include "pl/json/value.hpp"

namespace pl {
class Context;
}

namespace pl::cli::mcp {

// The five protocol versions this server knows, oldest first.
inline constexpr std::string_view kVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25",
                                                 "2026-07-28"};
// What an initialize asking for anything but the four older versions gets.
inline constexpr std::string_view kSettledVersion = "2025-11-25";
inline constexpr std::string_view kServerName = "Portlark";
inline constexpr std::string_view kServerVersion = "0.1.0";
// Tool calls refresh the agent's usage record at most this often.
inline constexpr std::chrono::seconds kUseEvery{30};

// The text every client reads at initialize (954 bytes).
extern const std::string_view kInstructions;

// The version an initialize settles on for the one the client asked for.
std::string_view negotiate(std::string_view asked);

// The body of the initialize answer: capabilities, instructions, the
// protocol version and serverInfo.
json::Value server_info(std::string_view version);

// The handler every request of a connection shares: the library, the
// catalogue and when this process last wrote the agent's usage record.
class PortlarkMcp {
 public:
  explicit PortlarkMcp(Context& context);  // the catalogue is built here

  Context& context() const { return context_; }
  const Catalogue& catalogue() const { return catalogue_; }
  Catalogue& catalogue() { return catalogue_; }

  // Writes the acting agent's usage record: always when forced, else only
  // when 30 seconds have passed since the last write. A failed write is
  // ignored. The lock is held across the check and the write.
  void note_use(bool force);

  // The requests this server withdrew (a withdrawn request's file is gone),
  // so asking again answers "already withdrawn" rather than "not found".
  void remember_withdrawn(std::string id);
  bool withdrew(std::string_view id) const;

 private:
  Context& context_;
  Catalogue catalogue_;
  std::mutex use_mutex_;
  std::optional<clock::SteadyTime> last_use_;
  mutable std::mutex withdrawn_mutex_;
  std::set<std::string, std::less<>> withdrawn_;
};

// Serves one connection on the two descriptors until the input ends, `stop_fd`
// turns readable (-1: never) or the output closes. Then every call still
// running is cancelled, `after_stop` runs (stopping the jobs those calls may
// follow) and the calls are waited for; no answer is written after the stop.
// The failure of a connection that ended before initialize: "connection
// closed: initialize request".
Status serve(PortlarkMcp& handler, int in_fd, int out_fd, int stop_fd, const std::function<void()>& after_stop = {});

// `portlark mcp`: serves standard input and output until their end or SIGINT,
// SIGTERM or SIGHUP, then stops every job of the process (5 seconds' grace),
// on every path.
Status serve_stdio(Context& context);

}  // namespace pl::cli::mcp
