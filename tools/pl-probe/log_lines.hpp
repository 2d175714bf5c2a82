#pragma once
// The log-file form the build verbs read: one log line per file line;
// "info\t", "stdout\t" or "stderr\t" names the stream, any other line is
// standard output.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pl/runner/run.hpp"

namespace probe {

inline std::vector<pl::runner::LogLine> read_log_lines(std::string_view text) {
  using pl::runner::Stream;
  std::vector<pl::runner::LogLine> log;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    pl::runner::LogLine l{Stream::out, std::string(line)};
    for (auto [word, stream] :
         {std::pair{"info\t", Stream::info}, std::pair{"stdout\t", Stream::out}, std::pair{"stderr\t", Stream::err}}) {
      std::string_view w(word);
      if (line.starts_with(w)) {
        l = {stream, std::string(line.substr(w.size()))};
        break;
      }
    }
    log.push_back(std::move(l));
  }
  return log;
}

}  // namespace probe
