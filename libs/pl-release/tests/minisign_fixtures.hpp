#pragma once
// Key files, signatures and Tauri projects for the updater-key tests, made by
// the minisign program (the outside judge) wherever it can make them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pl/base/encoding.hpp"
#include "pl/model/product.hpp"
#include "testkit/testkit.hpp"

namespace minisign_fixtures {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline testkit::RunResult minisign(const std::vector<std::string>& args,
                                   const std::optional<std::string>& input = std::nullopt) {
  return testkit::run_program("minisign", args, {}, input);
}

// The second line of a minisign file: its base64 key or signature line.
inline std::string line2(const fs::path& file) {
  std::string text = testkit::read_file(file);
  size_t a = text.find('\n') + 1;
  return text.substr(a, text.find('\n', a) - a);
}

inline Bytes key_bytes(const fs::path& key_file) { return pl::base64::decode(line2(key_file)).value_or(Bytes{}); }

inline void write_key_bytes(const fs::path& key_file, const Bytes& raw) {
  testkit::write_file(key_file, "untrusted comment: minisign secret key\n" + pl::base64::encode(pl::crypto::Bytes(raw)) +
                                    "\n");
}

inline uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline void put_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Writes the key block's checksum (BLAKE2b-256 of "Ed", key id, seed and
// public key) with b2sum: `minisign -G -W` leaves it zero.
inline void write_checksum(Bytes& raw) {
  std::string summed = "Ed" + std::string(raw.begin() + 54, raw.begin() + 54 + 72);
  auto r = testkit::run_program("b2sum", {"-l", "256"}, {}, summed);
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < 32; ++i) raw[54 + 72 + i] = static_cast<uint8_t>(std::stoi(r.out.substr(2 * i, 2), nullptr, 16));
}

// An unencrypted pair "<name>.pub" and "<name>.key" in dir, with its checksum written.
inline void plain_pair(const fs::path& dir, const std::string& name) {
  auto r = minisign({"-G", "-W", "-p", (dir / (name + ".pub")).string(), "-s", (dir / (name + ".key")).string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Bytes raw = key_bytes(dir / (name + ".key"));
  ASSERT_EQ(raw.size(), 158u);
  write_checksum(raw);
  write_key_bytes(dir / (name + ".key"), raw);
  // minisign writes the key id in the comment without leading zeros; Portlark
  // writes all 16 digits. Both name the same key, and the tests compare texts.
  const fs::path pub = dir / (name + ".pub");
  std::string text = testkit::read_file(pub);
  const std::string prefix = "untrusted comment: minisign public key ";
  auto nl = text.find('\n');
  ASSERT_TRUE(text.starts_with(prefix) && nl != std::string::npos) << text;
  std::string id = text.substr(prefix.size(), nl - prefix.size());
  if (id.size() < 16) testkit::write_file(pub, prefix + std::string(16 - id.size(), '0') + id + text.substr(nl));
}

// A project at dir/project whose tauri.conf.json trusts the public key file
// (in configuration form, at plugins.updater.pubkey).
inline pl::model::Product project(const fs::path& dir, const fs::path& pub_file) {
  pl::model::Product p;
  p.id = "demo";
  p.name = "Demo";
  p.root = dir / "project";
  std::string form = pl::base64::encode(testkit::read_file(pub_file));
  testkit::write_file(p.root / "src-tauri" / "tauri.conf.json",
                      R"({"plugins": {"updater": {"pubkey": ")" + form + R"(", "endpoints": []}}})");
  return p;
}

inline std::string config_path(const pl::model::Product& p) { return (p.root / "src-tauri" / "tauri.conf.json").string(); }

}  // namespace minisign_fixtures
