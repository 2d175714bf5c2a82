// A loose bound on redacting a text crafted to make the rules backtrack; the
// speed target itself is in bench/report_redact_bench.cpp.
#include <gtest/gtest.h>

#include <chrono>

#include "adversarial.hpp"
#include "pl/eco/report/redact.hpp"

namespace {

TEST(ReportRedactSlow, AnAdversarialTextFinishesInBoundedTime) {
  const std::string text = eco_adversarial::text();
  const auto start = std::chrono::steady_clock::now();
  const std::string out = pl::eco::report::redact_text(text, "/home/ann", pl::runner::Redactor());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(60));  // sanitizers and a shared machine: loose on purpose
  EXPECT_LT(out.size(), text.size());
}

}  // namespace
