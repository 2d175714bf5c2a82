// pl-probe sparkle VERB ...: Sparkle signing keys.
#include <iostream>
#include <iterator>

#include "pl/release/sparkle.hpp"
#include "probe.hpp"

namespace {

int run(std::string_view verb, probe::Args a) {
  if (verb == "decode-key" && a.empty()) {
    std::string stored((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto key = pl::sparkle::decode_key(stored);
    if (!key) return probe::fail(key.error());
    return probe::println(pl::sparkle::public_key_text(*key));
  }
  return probe::usage("sparkle");
}

PL_PROBE_AREA("sparkle", run, "sparkle decode-key < STORED");

}  // namespace
