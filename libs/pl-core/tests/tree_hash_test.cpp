#include <gtest/gtest.h>

#include <string>

#include "pl/base/crypto.hpp"
#include "pl/base/tree_hash.hpp"
#include "testkit/testkit.hpp"

namespace {

// Folders of more files than one worker takes at a time, and of none, nested:
// the digest is the stream in order, however the files were shared out.
TEST(TreeHash, ManyFilesAFolderInOrder) {
  testkit::TempDir t;
  std::string stream;
  for (int d = 0; d < 3; ++d) {
    const std::string dir = "d" + std::to_string(d);
    stream += dir + std::string("\0dir\0", 5);
    for (int i = 0; i < 50 * d; ++i) {
      const std::string name = dir + "/f" + std::to_string(1000 + i);
      const std::string body(static_cast<size_t>(i * 97 % 3000), static_cast<char>('a' + i % 26));
      testkit::write_file(t / "top" / name, body);
      stream += name + std::string("\0file\0", 6) + pl::crypto::sha256_hex(body) + "\n";
    }
    if (d == 0) std::filesystem::create_directories(t / "top" / dir);
    stream += "\n";
  }
  EXPECT_EQ(pl::tree_hash::sha256_dir(t / "top").value(), pl::crypto::sha256_hex(stream));
}

}  // namespace
