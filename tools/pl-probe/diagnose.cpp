// pl-probe diagnose LINE [LINE...]: the diagnostics of a few log lines given
// on the command line (each argument one or more lines, all standard output);
// `pl-probe diagnose -` reads the lines from standard input instead, and
// `pl-probe diagnose --patterns` lists the diagnosis patterns, one a line.
#include <iostream>
#include <iterator>

#include <fmt/format.h>

#include "pl/build/diagnose.hpp"
#include "pl/build/pattern.hpp"
#include "pl/json/json.hpp"
#include "pl/base/text.hpp"
#include "probe.hpp"

namespace {

namespace build = pl::build;
namespace runner = pl::runner;

void add_lines(std::vector<runner::LogLine>& log, std::string_view text) {
  while (true) {
    auto nl = text.find('\n');
    log.push_back({runner::Stream::out, std::string(text.substr(0, nl))});
    if (nl == std::string_view::npos) return;
    text.remove_prefix(nl + 1);
    if (text.empty()) return;  // a final line feed ends the last line
  }
}

int run(std::string_view first, probe::Args rest) {
  if (first == "--patterns" && rest.empty()) {
    std::string out;
    for (const auto& p : build::registry()) out += fmt::format("{}\t{}\n", p.name, p.pattern->source());
    return probe::print(out);
  }
  std::vector<runner::LogLine> log;
  if (first == "-" && rest.empty()) {
    std::string input(std::istreambuf_iterator<char>(std::cin), {});
    if (!input.empty()) add_lines(log, pl::text::from_utf8_lossy(input));
  } else {
    add_lines(log, pl::text::from_utf8_lossy(first));
    for (const auto& a : rest) add_lines(log, pl::text::from_utf8_lossy(a));
  }
  return probe::println(pl::json::to_compact(build::diagnose(log)));
}

PL_PROBE_AREA("diagnose", run, "diagnose LINE [LINE...] | - (lines on standard input) | --patterns");

}  // namespace
