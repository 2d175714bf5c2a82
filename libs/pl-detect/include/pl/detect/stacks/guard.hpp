#pragma once
// The one guard of the folder walk: every recogniser and reader runs inside
// it, so a project's files can cost a note but never the detection. What a
// step throws, and each file it finds there but cannot read, becomes a note
// naming the file ("Portlark could not read Makefile: …; the rest of the
// folder was read."), and the walk goes on with the next step.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pl::detect::stacks {

namespace fs = std::filesystem;

struct Acc;

// One guarded step, on this thread. Steps nest; the readers report to the
// innermost one.
class Guard {
 public:
  // `folder`: the folder the step looks at, named when it read no file.
  Guard(Acc& acc, fs::path folder);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

  // The step threw: one note naming the file it read last.
  void threw(std::string_view what);

 private:
  friend void reading(const fs::path& path);
  friend void unreadable(const fs::path& path, std::string why);
  Acc& acc_;
  fs::path folder_;
  fs::path last_;                                         // the file read last
  std::vector<std::pair<fs::path, std::string>> failed_;  // files there that did not read, and why
  Guard* outer_;
};

// Readers call these: the file they are about to read, and a file that is
// there but could not be read. Outside a guarded step they do nothing.
void reading(const fs::path& path);
void unreadable(const fs::path& path, std::string why);

// Runs `step` inside a guard; false when it threw.
template <class Step>
bool guarded(Acc& acc, const fs::path& folder, Step&& step) {
  Guard guard(acc, folder);
  try {
    std::forward<Step>(step)();
    return true;
  } catch (const std::exception& e) {
    guard.threw(e.what());
  } catch (...) {
    guard.threw("an error of no known kind");
  }
  return false;
}

}  // namespace pl::detect::stacks
