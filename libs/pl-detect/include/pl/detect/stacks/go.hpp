#pragma once
// Which .go files a plain `go build` takes on this machine: the file-name
// suffixes for other systems and processors, test files, and the build
// constraints in a file's header (`//go:build`, the older `// +build`). Read
// by hand, as the Go tool itself reads them, without running it.

#include <optional>
#include <string>
#include <string_view>

namespace pl::detect::stacks::go {

// The system and processor a plain build is for, in Go's words.
struct Platform {
  std::string os;    // "linux", "darwin"
  std::string arch;  // "amd64", "arm64"
};
// This machine's.
Platform this_platform();

// Whether a plain build takes a file of this name: not a test file, not one
// Go ignores ("_x.go", ".x.go"), and no "_GOOS", "_GOARCH" or
// "_GOOS_GOARCH" suffix of another platform.
bool name_builds(std::string_view file_name, const Platform& platform);

// What a file's header says: its package and whether its build constraints
// hold for a plain build (no tags given). An expression Go would refuse
// counts as not holding.
struct Header {
  std::optional<std::string> package;  // none without a package clause
  bool builds = true;
};
Header read_header(std::string_view source, const Platform& platform);

// Whether a constraint expression (what follows "//go:build") holds when
// only the platform's own tags are set.
bool constraint_holds(std::string_view expression, const Platform& platform);

}  // namespace pl::detect::stacks::go
