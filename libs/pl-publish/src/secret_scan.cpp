#include "pl/publish/secret_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>

#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"

namespace pl::publish::secret_scan {

namespace {

constexpr size_t kChunk = 1 << 20;
// What is kept of one piece for the next, so a key, a token or a pair that
// stands across the cut is still found whole: more than the largest DER key
// (an RSA key of 8192 bits is under 5 KiB) and a service account's file.
constexpr size_t kCarried = 16 << 10;
// How near an AWS secret access key stands to its key id to count as its pair.
constexpr size_t kPairReach = 1024;

// ---------------------------------------------------------------- armour

// The endings of the armour lines that begin a private key: PEM's and
// OpenSSH's "-----BEGIN ... PRIVATE KEY-----" and OpenPGP's
// "-----BEGIN PGP PRIVATE KEY BLOCK-----".
constexpr std::string_view kKeyTails[] = {"PRIVATE KEY-----", "PRIVATE KEY BLOCK-----"};
// Armour headers ("Version: …", PEM's "Proc-Type: …") at most before the key.
constexpr size_t kArmourHeaders = 16;
// Key material after the armour: a shorter run is a placeholder or a heading.
constexpr size_t kMaterial = 40;

// The length of a line end at text[i]: a real one ("\n", "\r\n") or one
// written inside a string of JSON, YAML, an environment file or source code
// ("\n", "\r\n" escaped, their backslashes doubled or not), or 0.
size_t line_end_at(std::string_view t, size_t i) {
  const std::string_view rest = t.substr(std::min(i, t.size()));
  if (rest.starts_with("\r\n")) return 2;
  if (rest.starts_with("\n")) return 1;
  size_t slashes = 0;
  while (slashes < rest.size() && slashes < 2 && rest[slashes] == '\\') ++slashes;
  if (slashes == 0 || slashes >= rest.size()) return 0;
  if (rest[slashes] == 'n') return slashes + 1;
  if (rest[slashes] != 'r') return 0;
  const std::string_view after = rest.substr(slashes + 1);
  if (after.size() > slashes && after.substr(0, slashes) == rest.substr(0, slashes) && after[slashes] == 'n')
    return 2 * slashes + 2;
  return 0;
}

// Where the next line end at or after `i` starts, and its length.
std::pair<size_t, size_t> next_line_end(std::string_view t, size_t i) {
  for (size_t k = i; k < t.size(); ++k)
    if (t[k] == '\n' || t[k] == '\r' || t[k] == '\\')
      if (const size_t n = line_end_at(t, k)) return {k, n};
  return {std::string_view::npos, 0};
}

bool base64_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; }

// Whether the armour line whose ending `tail` stands at `at` begins a key:
// "-----BEGIN" earlier on the same line, then on the next lines (real or
// escaped), after any "Name: value" headers and the blank line that ends
// them, a line of key material. The heading alone, as crypto libraries carry
// it, is no key.
bool private_key_at(std::string_view text, size_t at, std::string_view tail) {
  const size_t begin = text.rfind("-----BEGIN", at);
  if (begin == std::string_view::npos || text.find('\n', begin) < at) return false;
  size_t i = at + tail.size();
  const size_t first = line_end_at(text, i);
  if (first == 0) return false;
  i += first;
  for (size_t headers = 0; headers < kArmourHeaders; ++headers) {
    const auto [eol, len] = next_line_end(text, i);
    if (eol == std::string_view::npos) break;  // the key's last line, or cut where a piece ends
    const std::string_view line = text.substr(i, eol - i);
    if (line.empty()) {
      i = eol + len;
      break;
    }
    if (line.find(": ") == std::string_view::npos) break;
    i = eol + len;
  }
  size_t run = 0;
  while (i < text.size()) {
    // JSON may write "/" as "\/".
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '/') {
      i += 2;
      ++run;
      continue;
    }
    if (!base64_char(text[i])) break;
    ++run;
    ++i;
  }
  return run >= kMaterial;
}

bool armoured_key(std::string_view text) {
  for (std::string_view tail : kKeyTails)
    for (size_t at = text.find(tail); at != std::string_view::npos; at = text.find(tail, at + 1))
      if (private_key_at(text, at, tail)) return true;
  return false;
}

// ---------------------------------------------------------------- DER

struct Element {
  size_t header = 0;  // tag and length bytes
  size_t length = 0;  // content bytes
  size_t end(size_t at) const { return at + header + length; }
};

// The DER element with `tag` at b[at] whose content lies inside `b`, or none:
// a definite length in its shortest form.
std::optional<Element> element(std::string_view b, size_t at, unsigned char tag) {
  if (at + 2 > b.size() || static_cast<unsigned char>(b[at]) != tag) return std::nullopt;
  const auto first = static_cast<unsigned char>(b[at + 1]);
  Element e;
  if (first < 0x80) {
    e = {2, first};
  } else {
    const size_t n = first & 0x7f;
    if (n == 0 || n > 3 || at + 2 + n > b.size() || b[at + 2] == 0) return std::nullopt;
    size_t length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | static_cast<unsigned char>(b[at + 2 + i]);
    if (length < 0x80) return std::nullopt;
    e = {2 + n, length};
  }
  if (e.end(at) > b.size()) return std::nullopt;
  return e;
}

// The algorithms a PKCS#8 key names (the OIDs' content bytes): RSA, RSA-PSS,
// DSA, EC, X25519, X448, Ed25519, Ed448, and PBES2 of an encrypted key.
constexpr std::string_view kKeyAlgorithms[] = {
    "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a",
    "\x2a\x86\x48\xce\x38\x04\x01",         "\x2a\x86\x48\xce\x3d\x02\x01",
    "\x2b\x65\x6e",                         "\x2b\x65\x6f",
    "\x2b\x65\x70",                         "\x2b\x65\x71",
    "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d"};

// The algorithm identifier at b[at] (a SEQUENCE starting with a known OID),
// or none.
std::optional<Element> algorithm(std::string_view b, size_t at) {
  const auto seq = element(b, at, 0x30);
  if (!seq || seq->length > 128) return std::nullopt;
  const size_t oid_at = at + seq->header;
  const auto oid = element(b, oid_at, 0x06);
  if (!oid || oid->end(oid_at) > seq->end(at)) return std::nullopt;
  const std::string_view bytes = b.substr(oid_at + oid->header, oid->length);
  if (std::ranges::find(kKeyAlgorithms, bytes) == std::end(kKeyAlgorithms)) return std::nullopt;
  return seq;
}

// Whether a private key's DER bytes begin at b[at] (a SEQUENCE): PKCS#1's
// version 0 and three integers of an RSA key, PKCS#8's version, a known
// algorithm and the key's octets (or an encrypted key's), or SEC1's version 1,
// the EC key's octets and its tagged parameters or public key.
bool der_key_at(std::string_view b, size_t at) {
  const auto outer = element(b, at, 0x30);
  if (!outer || outer->length < 40) return false;
  const size_t end = outer->end(at);
  size_t i = at + outer->header;
  // An encrypted PKCS#8 key: the algorithm, then the encrypted octets.
  if (const auto alg = algorithm(b, i)) {
    const size_t octets_at = alg->end(i);
    const auto octets = element(b, octets_at, 0x04);
    return octets && octets->length >= 32 && octets->end(octets_at) == end;
  }
  const auto version = element(b, i, 0x02);
  if (!version || version->length != 1) return false;
  const auto v = static_cast<unsigned char>(b[i + 2]);
  i = version->end(i);
  if (v == 0) {
    if (const auto alg = algorithm(b, i)) {
      const size_t octets_at = alg->end(i);
      const auto octets = element(b, octets_at, 0x04);
      return octets && octets->length >= 32 && octets->end(octets_at) <= end;
    }
    // The modulus, the public exponent and the private exponent.
    const auto n = element(b, i, 0x02);
    if (!n || n->length < 64) return false;
    i = n->end(i);
    const auto e = element(b, i, 0x02);
    if (!e || e->length > 8) return false;
    i = e->end(i);
    const auto d = element(b, i, 0x02);
    return d && d->length >= 64 && d->end(i) <= end;
  }
  if (v == 1) {
    const auto key = element(b, i, 0x04);
    if (!key || key->length < 16 || key->length > 66) return false;
    i = key->end(i);
    return i < end && (static_cast<unsigned char>(b[i]) == 0xa0 || static_cast<unsigned char>(b[i]) == 0xa1);
  }
  return false;
}

bool der_key(std::string_view b) {
  for (size_t at = b.find('\x30'); at != std::string_view::npos; at = b.find('\x30', at + 1))
    if (der_key_at(b, at)) return true;
  return false;
}

// ---------------------------------------------------------------- shapes

struct Shape {
  std::string_view why;
  std::optional<regex::Regex> re;
};

regex::Options bounded() {
  regex::Options o;
  o.match_invalid_utf = true;  // binary files are read too
  o.match_limit = 1'000'000;
  o.depth_limit = 10'000;
  return o;
}

// Tokens by their fixed prefixes, lengths and alphabets; a token inside a
// longer word is no token.
const std::vector<Shape>& tokens() {
  static const auto* shapes = new std::vector<Shape>{
      {"a GitHub token",
       regex::Regex::compile(R"re((?<![A-Za-z0-9_])(?:gh[pousr]_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9]{22}_[A-Za-z0-9]{59})(?![A-Za-z0-9_]))re",
                             bounded())},
      {"a GitLab token", regex::Regex::compile(R"re((?<![A-Za-z0-9_-])glpat-[A-Za-z0-9_-]{20,}(?![A-Za-z0-9_-]))re", bounded())},
      {"an npm token", regex::Regex::compile(R"re((?<![A-Za-z0-9_])npm_[A-Za-z0-9]{36}(?![A-Za-z0-9_]))re", bounded())},
      {"a Slack token",
       regex::Regex::compile(R"re((?<![A-Za-z0-9_-])xox[abposr]-(?:[0-9]{6,}-){1,3}[A-Za-z0-9]{24,}(?![A-Za-z0-9_-]))re", bounded())},
      {"a Stripe live key", regex::Regex::compile(R"re((?<![A-Za-z0-9_])[sr]k_live_[A-Za-z0-9]{24,}(?![A-Za-z0-9_]))re", bounded())},
      // An npm settings file's token, not a variable npm fills in ("${NPM_TOKEN}").
      {"a registry token",
       regex::Regex::compile(R"re((?<![A-Za-z0-9_])_authToken[ \t]*=[ \t]*["']?(?![$"'])[^\s"'${}]{8,})re", bounded())},
      {"a registry token",
       regex::Regex::compile(R"re((?<![A-Za-z0-9])_(?:auth|password)[ \t]*=[ \t]*["']?(?![$"'])[A-Za-z0-9+/=]{8,})re", bounded())},
      {"a private key",
       regex::Regex::compile(
           R"re(PuTTY-User-Key-File-[0-9]+:[^\r\n]*[\s\S]{0,8192}?Private-Lines:[ \t]*[0-9]+(?:\s|\\{1,2}[rn])+[A-Za-z0-9+/=]{40,})re",
           bounded())},
  };
  return *shapes;
}

const regex::Regex* aws_id() {
  static const auto* re = new std::optional<regex::Regex>(
      regex::Regex::compile(R"re((?<![A-Za-z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9]))re", bounded()));
  return *re ? &**re : nullptr;
}

// Forty characters of base64's alphabet with both cases in them (a hex
// digest has one), standing alone.
const regex::Regex* aws_secret() {
  static const auto* re = new std::optional<regex::Regex>(regex::Regex::compile(
      R"re((?<![A-Za-z0-9/+])(?=[A-Za-z0-9/+]*[a-z])(?=[A-Za-z0-9/+]*[A-Z])[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=]))re", bounded()));
  return *re ? &**re : nullptr;
}

bool aws_pair(std::string_view text) {
  const auto* id = aws_id();
  const auto* secret = aws_secret();
  if (!id || !secret) return false;
  for (const auto& m : id->find_all(text)) {
    const size_t from = m[0]->begin > kPairReach ? m[0]->begin - kPairReach : 0;
    const size_t to = std::min(text.size(), m[0]->end + kPairReach);
    if (secret->find(text.substr(from, to - from))) return true;
  }
  return false;
}

// A Google service account's key: its "type" and its "private_key" member.
const regex::Regex* service_type() {
  static const auto* re =
      new std::optional<regex::Regex>(regex::Regex::compile(R"re("type"\s*:\s*"service_account")re", bounded()));
  return *re ? &**re : nullptr;
}
const regex::Regex* private_key_member() {
  static const auto* re =
      new std::optional<regex::Regex>(regex::Regex::compile(R"re("private_key"\s*:\s*"[^"]{40,})re", bounded()));
  return *re ? &**re : nullptr;
}

// The endings of the settings files of a server's language, where a password
// written in is a password: PHP's, INI files and their kin, Java properties,
// TOML, Terraform's variables and state.
constexpr std::string_view kSettingsEndings[] = {".php",  ".inc",        ".ini",    ".cfg",     ".conf",
                                                 ".cnf",  ".properties", ".toml",   ".tfvars",  ".tfstate",
                                                 ".tfstate.backup", ".tfvars.json"};

bool settings_file(std::string_view name) {
  const std::string lower = text::to_ascii_lower(name);
  return std::ranges::any_of(kSettingsEndings, [&](std::string_view e) { return std::string_view(lower).ends_with(e); });
}

// A password or secret given a value: "DB_PASSWORD" defined in PHP, a key
// ending in password or secret set in an INI-like file or in JSON; never one
// left empty or taken from a variable ("${DB_PASS}", "getenv(...)").
const std::vector<Shape>& assignments() {
  static const auto* shapes = new std::vector<Shape>{
      {"a password",
       regex::Regex::compile(
           R"re((?i)\bdefine\s*\(\s*["'][a-z0-9_]*(?:password|passwd|secret)[a-z0-9_]*["']\s*,\s*["'][^"'\s]+["'])re", bounded())},
      {"a password",
       regex::Regex::compile(R"re((?i)\$[a-z0-9_]*(?:password|passwd|secret)\s*=\s*["'][^"'\s]+["'])re", bounded())},
      {"a password",
       regex::Regex::compile(
           R"re((?im)^[ \t]*["']?(?:[a-z0-9_.-]*[._-])?(?:password|passwd|pwd|secret|secret_key|secret_access_key|client_secret)["']?[ \t]*[=:][ \t]*(?![$%<{]|getenv|env\()["']?[^\s"'#;]{4,})re",
           bounded())},
      {"a password",
       regex::Regex::compile(
           R"re((?i)"(?:[a-z0-9_]*_)?(?:password|passwd|secret|secret_key|secret_access_key|client_secret)"\s*:\s*"(?![$%<{])[^"\s]{4,}")re",
           bounded())},
  };
  return *shapes;
}

// What one file's bytes hold, looked at piece by piece: each piece comes with
// what was carried over from the one before.
struct Scanner {
  bool settings = false;
  const std::vector<std::string>* stored = nullptr;
  bool service = false, private_member = false;

  std::optional<std::string_view> look(std::string_view window) {
    for (const auto& value : *stored)
      if (window.find(value) != std::string_view::npos) return "one of your stored keys";
    // A service account's key says so before the key inside it does.
    if (service_type() && service_type()->find(window)) service = true;
    if (private_key_member() && private_key_member()->find(window)) private_member = true;
    if (service && private_member) return "a service account key";
    if (armoured_key(window) || der_key(window)) return "a private key";
    for (const Shape& s : tokens())
      if (s.re && s.re->find(window)) return s.why;
    if (aws_pair(window)) return "an AWS key";
    if (settings)
      for (const Shape& s : assignments())
        if (s.re && s.re->find(window)) return s.why;
    return std::nullopt;
  }
};

}  // namespace

Result<std::optional<std::string_view>> scan(const std::filesystem::path& file, std::string_view name,
                                             const std::vector<std::string>& stored) {
  size_t carried = kCarried;
  for (const auto& v : stored) carried = std::max(carried, v.size());
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_os_error());
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const Error e = last_os_error();
    ::close(fd);
    return std::unexpected(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(msg("it is not a plain file"));
  }
  Scanner scanner{settings_file(name), &stored};
  std::string window;
  std::string piece(kChunk, '\0');
  std::optional<std::string_view> found;
  while (!found) {
    const ssize_t n = ::read(fd, piece.data(), piece.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const Error e = last_os_error();
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    window.append(piece.data(), static_cast<size_t>(n));
    found = scanner.look(window);
    if (window.size() > carried) window.erase(0, window.size() - carried);
  }
  ::close(fd);
  return found;
}

std::optional<std::string_view> scan_text(std::string_view bytes, std::string_view name,
                                          const std::vector<std::string>& stored) {
  Scanner scanner{settings_file(name), &stored};
  return scanner.look(bytes);
}

}  // namespace pl::publish::secret_scan
