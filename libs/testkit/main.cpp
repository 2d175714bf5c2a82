// The main of every test program: GoogleTest's, with two rules about skips
// and a data folder under each case's own home.
// Under CI (CI=true, as .ci/run sets) a case that skips fails, with its reason:
// a missing tool there would otherwise pass as green. Anywhere, a skip is
// written as one line to the file PL_SKIPPED_LOG names (./test counts them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool under_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view v(ci);
  return !v.empty() && v != "0" && v != "false" && v != "no";
}

std::string skip_reason(const testing::TestResult& result) {
  for (int i = 0; i < result.total_part_count(); ++i) {
    const auto& part = result.GetTestPartResult(i);
    if (part.skipped()) return part.message();
  }
  return "no reason given";
}

void log_skip(const std::string& line) {
  const char* path = std::getenv("PL_SKIPPED_LOG");
  if (path == nullptr || *path == '\0') return;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());  // one write: lines of shards running at once never interleave
  ::close(fd);
}

class Skips : public testing::EmptyTestEventListener {
 public:
  explicit Skips(std::string program) : program_(std::move(program)) {}

 private:
  void OnTestEnd(const testing::TestInfo& info) override {
    if (!info.result()->Skipped()) return;
    std::string why = skip_reason(*info.result());
    while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
    const std::string name = std::string(info.test_suite_name()) + "." + info.name();
    log_skip(program_ + ": " + name + ": " + why + "\n");
    if (under_ci()) ADD_FAILURE() << "skipped under CI, where every test must run: " << why;
  }
  std::string program_;
};

}  // namespace

int main(int argc, char** argv) {
  // The keyring wrapper's XDG_DATA_HOME is its daemon's folder, one for every
  // test of a run: data folders follow each case's own HOME instead, and a
  // case about XDG_DATA_HOME sets it itself.
  ::unsetenv("XDG_DATA_HOME");
  testing::InitGoogleTest(&argc, argv);
  std::string program = argc > 0 ? argv[0] : "tests";
  if (const auto slash = program.rfind('/'); slash != std::string::npos) program.erase(0, slash + 1);
  // Appended after the printer: the end of a case reaches listeners last to
  // first, so the failure is in before the printer reports the case.
  testing::UnitTest::GetInstance()->listeners().Append(new Skips(program));
  return RUN_ALL_TESTS();
}
