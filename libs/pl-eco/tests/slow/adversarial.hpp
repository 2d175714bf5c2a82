#pragma once
// A 30,000-character text made to make the redaction rules backtrack: long
// CamelCase and underscore chains against the word-built skip forms of the
// `long-token` and `token-word` rules, and 4,096-character tokens. Shared by
// the slow test and the benchmark.
#include <string>

namespace eco_adversarial {

inline std::string text() {
  std::string camel, under, mixed;
  while (camel.size() < 4000) camel += "AbcTo";
  camel += "9Q!";
  while (under.size() < 4000) under += "_ab";
  under += "9~";
  while (mixed.size() < 4096) mixed += "a1B_";
  mixed.resize(4096);
  std::string out;
  while (out.size() < 30000) out += camel + "\n" + under + "\n" + mixed + "\n";
  out.resize(30000);
  return out;
}

}  // namespace eco_adversarial
