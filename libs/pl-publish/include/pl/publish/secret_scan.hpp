#pragma once
// What a file about to leave for a server holds that must not go, and what
// it holds that a person should see before saying yes. The shapes are one
// table, each row a name, a test and the words a refusal or a note uses, in
// two tiers: a certain find (key material in any written form, a token of a
// published format, a connection string with its key, a password in a
// server's settings file, a file named like a secret inside an archive)
// stops the publish; an uncertain one (a secret-looking name set to a literal
// in source, bytes shaped like a key inside a program, a long base64 text
// that is no key, an archive of a kind not looked into) is named in the plan.
// Every find is a whole shape, never a word alone, and a placeholder (an
// all-capital word, "${…}", "<…>", "xxxx", "your…", a documented example
// key) is none. ZIP, tar and gzip archives are looked into member by member,
// within bounds a crafted archive cannot pass.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"

namespace pl::crypto {
class FileHasher;
}

namespace pl::publish::secret_scan {

namespace fs = std::filesystem;

// A certain find stops the publish; an uncertain one is told in the plan.
enum class Tier : uint8_t { certain, uncertain };
// How a find is said of its file: it "holds" what its bytes hold, it "looks
// like" what its name says, or it "is" what keeps it from being looked into
// (a damaged archive, an archive of a kind not read).
enum class Said : uint8_t { holds, named, is };

struct Finding {
  // Inside the file: empty for the file itself, else a member's path, an
  // archive's inside an archive's joined by ":" ("old.zip:.env").
  std::string where;
  std::string why;  // "a private key", "an environment file", "`jwtSecret` is set to a literal"
  Tier tier = Tier::certain;
  Said said = Said::holds;
  friend bool operator==(const Finding&, const Finding&) = default;
};

// One read of one file: its digest, its size and what it holds.
struct Scanned {
  std::string sha256;
  uint64_t size = 0;
  std::vector<Finding> found;
  // False when the file changed while it was read (its size, times or
  // identity, or fewer bytes than its size): what was read is not the file.
  bool steady = true;
};

// Reads files one after another, each once: every block goes to SHA-256 and
// to the scan, from one descriptor opened without following a link and
// checked to be a plain file (a pipe swapped in never blocks it), so the
// digest a request keeps is of exactly the bytes scanned. `name` is the
// file's name, which decides the rules of its kind (a settings file, source
// code, an archive); `stored` are the stored keys' values worth looking for.
// A file that cannot be read is the error. One thread at a time.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  Result<Scanned> scan(const fs::path& file, std::string_view name, const std::vector<std::string>& stored);

 private:
  std::unique_ptr<crypto::FileHasher> hasher_;
};

// Every find in bytes in memory, read as one file named `name`.
std::vector<Finding> findings(std::string_view bytes, std::string_view name,
                              const std::vector<std::string>& stored = {});
// The first certain find's words, or nothing.
std::optional<std::string> scan_text(std::string_view bytes, std::string_view name,
                                     const std::vector<std::string>& stored = {});

// The name without what backups and editors add ("~", ".bak", ".old",
// ".orig", ".save", ".swp", "-old", "_bak", ".1", "#…#"), repeated.
std::string_view undecorated(std::string_view name);
// Why a file's name says it holds a secret (".env", "credentials.json",
// "*.pem", "id_rsa", their backups), or nothing.
std::optional<std::string_view> secret_name(std::string_view name);

// For tests: called after each block a Reader reads, with the file and the
// bytes read of it so far; nothing once reset.
void set_read_hook(std::function<void(const fs::path&, uint64_t)> hook);

}  // namespace pl::publish::secret_scan
