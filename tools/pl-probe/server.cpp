// pl-probe server VERB CONFIG ...: the own-server destination's connection
// test, host key scan and trust, run with the test's HOME (its SSH files).
// CONFIG is a DestinationConfig as JSON text.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/publish/input.hpp"
#include "pl/publish/kinds/server.hpp"
#include "pl/publish/kinds/server_ssh.hpp"
#include "json_args.hpp"
#include "probe.hpp"

namespace {

namespace json = pl::json;
namespace server = pl::publish::server;
using Config = pl::model::DestinationConfig;

// Reads a destination's configuration from JSON text and hands it to one of three server calls:
// the connection test, the trust of a host key, or the host key scan. with_json does the reading
// and passes the parsed configuration to the lambda, whose return value becomes the exit code.
// Test and trust print compact JSON, and scan prints plain lines.
int print_lines(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += item + "\n";
  return probe::print(out);
}

int run(std::string_view verb, probe::Args a) {
  if (verb == "test" && a.size() == 1)
    return probe::with_json<Config>(a[0], [](const Config& c) {
      // The result is not tested for failure here, so what the test found is to be read from the
      // JSON and not from the exit code.
      return probe::println(json::to_compact(server::test_connection(c)));
    });
  if (verb == "trust" && a.size() == 2)
    return probe::with_json<Config>(a[0], [&](const Config& c) {
      auto report = server::trust(c, a[1]);
      return report ? probe::println(json::to_compact(*report)) : probe::fail(report.error());
    });
  if (verb == "scan" && a.size() == 1)
    return probe::with_json<Config>(a[0], [](const Config& c) {
      auto keys = server::scan_host(c);
      if (!keys) return probe::fail(keys.error());
      std::vector<std::string> lines;
      // One line per key, the kind first, then one space and the fingerprint; an empty list prints
      // empty text.
      for (const auto& key : *keys) lines.push_back(key.fingerprint.kind + " " + key.fingerprint.fingerprint);
      return print_lines(lines);
    });
  return probe::usage("server");
}

PL_PROBE_AREA("server", run,
              "server test CONFIG | trust CONFIG FINGERPRINT | scan CONFIG");

}  // namespace
