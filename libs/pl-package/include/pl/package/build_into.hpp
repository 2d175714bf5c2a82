#pragma once
// Partial files: every package is written under a hidden, unique name in its
// own folder and renamed onto its name only when the work has finished and
// the file is really there. A half-written or failed package never stands
// under its final name, and two runs never write the same file.

#include <filesystem>
#include <type_traits>
#include <utility>

#include "pl/base/error.hpp"

namespace pl::package {

namespace fs = std::filesystem;

namespace partial {

// Makes the target's folder and answers the partial path beside the target:
// ".{stem}.{8 hex digits}.partial{extension}". Refuses a target without a
// folder ("no folder for {}") and one that is a folder ("{} is a folder, not
// a file name").
Result<fs::path> prepare(const fs::path& target);
// Renames a partial file that was written onto the target ("{} was not
// written" when it is not a regular file, which is then removed).
Status finish(const fs::path& partial, const fs::path& target);
// Removes whatever the work left at the partial path; errors are ignored.
void discard(const fs::path& partial);

}  // namespace partial

// Runs work(partial path) and, when it succeeds, renames its file onto the
// target and answers the work's value. The work's own error comes back
// unchanged once the partial file is gone.
template <class Work>
  requires std::is_invocable_v<Work&, const fs::path&>
auto build_into(const fs::path& target, Work&& work) -> std::invoke_result_t<Work&, const fs::path&> {
  const fs::path file = PL_TRY(partial::prepare(target));
  auto result = work(file);
  if (!result) {
    partial::discard(file);
    return result;
  }
  PL_TRY(partial::finish(file, target));
  return result;
}

}  // namespace pl::package
