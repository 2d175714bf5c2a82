#include "pl/publish/secret_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <utility>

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

// Past the spaces and tabs that indent a line (a YAML block, a template
// string in code).
size_t indent_end(std::string_view t, size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
  return i;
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
    const size_t from = indent_end(text, i);
    const std::string_view line = text.substr(from, eol - std::min(eol, from));
    if (line.empty()) {
      i = eol + len;
      break;
    }
    if (line.find(": ") == std::string_view::npos) break;
    i = eol + len;
  }
  i = indent_end(text, i);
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

// A keystore at the start of a file: Java's (JKS, JCEKS: the magic number,
// version 1 or 2, at least one entry) or PKCS#12's (version 3, then the
// content of its safe: data or signed data), which hold private keys.
bool keystore(std::string_view b) {
  const auto byte = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0x100u; };
  const auto u32 = [&](size_t i) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) v = (v << 8) | (byte(i + k) & 0xff);
    return v;
  };
  if (b.size() >= 12 && (b.starts_with("\xfe\xed\xfe\xed") || b.starts_with("\xce\xce\xce\xce")) &&
      (u32(4) == 1 || u32(4) == 2) && u32(8) >= 1 && u32(8) < (1u << 20))
    return true;
  // A length's own bytes: BER's indefinite form too, which PKCS#12 files of some tools use.
  const auto header = [&](size_t at) -> size_t {
    const unsigned first = byte(at + 1);
    if (first < 0x80) return 2;
    if (first == 0x80) return 2;
    const size_t n = first & 0x7f;
    return n >= 1 && n <= 3 ? 2 + n : 0;
  };
  if (byte(0) != 0x30) return false;
  size_t i = header(0);
  if (i == 0 || byte(i) != 0x02 || byte(i + 1) != 0x01 || byte(i + 2) != 0x03 || byte(i + 3) != 0x30) return false;
  i += 3;
  const size_t inner = header(i);
  if (inner == 0) return false;
  i += inner;
  constexpr std::string_view kPkcs7 = "\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x07";
  if (b.size() < i + kPkcs7.size() + 1 || b.substr(i, kPkcs7.size()) != kPkcs7) return false;
  const unsigned kind = byte(i + kPkcs7.size());
  return kind == 0x01 || kind == 0x02;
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

// A value documentation or a sample file holds in place of a secret:
// AWS's own example keys, "YOUR_TOKEN", "password_here", "<token>",
// "********", a run of x's.
bool placeholder(std::string_view value) {
  static constexpr std::string_view kMarks[] = {"example", "your",  "placeholder", "changeme", "change_me",
                                                "change-me", "redacted", "dummy",    "_here",   "-here",
                                                "xxxx",    "****",  "<",           ">",        "..."};
  const std::string lower = text::to_ascii_lower(value);
  return std::ranges::any_of(kMarks, [&](std::string_view m) { return lower.find(m) != std::string::npos; });
}

// Whether the pattern finds a value in the text that is not a placeholder:
// the first group where the pattern has one, else the whole match. A search
// its bounds stopped counts as found: what it did not read may hold one.
bool real(const regex::Regex& re, std::string_view text) {
  for (size_t from = 0; from <= text.size();) {
    const auto r = re.search(text, from, from > 0);
    if (r.limited) return true;
    if (!r.match) return false;
    const regex::Match& m = *r.match;
    const auto& span = m.size() > 1 && m[1] ? m[1] : m[0];
    if (span && !placeholder(regex::text_of(text, *span))) return true;
    // An empty match steps over one character, as find_all does.
    from = m[0]->end > m[0]->begin ? m[0]->end : m[0]->end + 1;
  }
  return false;
}

// Whether the pattern matches anywhere, a stopped search counting as a match.
bool present(const regex::Regex& re, std::string_view text) {
  const auto r = re.search(text);
  return r.match || r.limited;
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
      // An npm settings file's token, not a variable npm fills in ("${NPM_TOKEN}"); Yarn's the same.
      {"a registry token",
       regex::Regex::compile(R"re((?<![A-Za-z0-9_])_authToken[ \t]*=[ \t]*["']?(?![$"'])([^\s"'${}]{8,}))re", bounded())},
      {"a registry token",
       regex::Regex::compile(R"re((?<![A-Za-z0-9])_(?:auth|password)[ \t]*=[ \t]*["']?(?![$"'])([A-Za-z0-9+/=]{8,}))re", bounded())},
      {"a registry token",
       regex::Regex::compile(R"re((?<![A-Za-z0-9_])npmAuth(?:Token|Ident)[ \t]*:[ \t]*["']?(?![$"'])([^\s"'${}]{8,}))re", bounded())},
      // docker's logins: a registry's "auth" (user and password) or identity token.
      {"a registry login",
       regex::Regex::compile(R"re("auths"\s*:\s*\{[\s\S]{0,4096}?"(?:auth|identitytoken)"\s*:\s*"([^"\s]{12,})")re", bounded())},
      // A web server's or a system's password hashes, a line each: htpasswd's
      // Apache MD5, bcrypt and SHA-1, crypt's SHA-256 and SHA-512.
      {"a password hash",
       regex::Regex::compile(
           R"re((?m)^[A-Za-z0-9._@-]{1,64}:(\$apr1\$[./0-9A-Za-z]{1,8}\$[./0-9A-Za-z]{22}|\$2[aby]\$[0-9]{2}\$[./A-Za-z0-9]{53}|\{SHA\}[A-Za-z0-9+/]{27}=|\$[56]\$[./0-9A-Za-z]{1,16}\$[./0-9A-Za-z]{43,86})(?=[\s:]|$))re",
           bounded())},
      {"a private key",
       regex::Regex::compile(
           R"re(PuTTY-User-Key-File-[0-9]+:[^\r\n]*[\s\S]{0,8192}?Private-Lines:[ \t]*[0-9]+(?:\s|\\{1,2}[rn])+([A-Za-z0-9+/=]{40,}))re",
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
    if (placeholder(regex::text_of(text, *m[0]))) continue;
    const size_t from = m[0]->begin > kPairReach ? m[0]->begin - kPairReach : 0;
    const size_t to = std::min(text.size(), m[0]->end + kPairReach);
    if (real(*secret, text.substr(from, to - from))) return true;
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

// A signed-in cloud tool's OAuth client (gcloud's own credentials): its
// secret and the refresh token that stands for the person.
const regex::Regex* refresh_token() {
  static const auto* re =
      new std::optional<regex::Regex>(regex::Regex::compile(R"re("refresh_token"\s*:\s*"([^"\s]{20,})")re", bounded()));
  return *re ? &**re : nullptr;
}
const regex::Regex* client_secret() {
  static const auto* re =
      new std::optional<regex::Regex>(regex::Regex::compile(R"re("client_secret"\s*:\s*"([^"\s]{8,})")re", bounded()));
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
           R"re((?i)\bdefine\s*\(\s*["'][a-z0-9_]*(?:password|passwd|secret)[a-z0-9_]*["']\s*,\s*["']([^"'\s]+)["'])re", bounded())},
      {"a password",
       regex::Regex::compile(R"re((?i)\$[a-z0-9_]*(?:password|passwd|secret)\s*=\s*["']([^"'\s]+)["'])re", bounded())},
      {"a password",
       regex::Regex::compile(
           R"re((?im)^[ \t]*["']?(?:[a-z0-9_.-]*[._-])?(?:password|passwd|pwd|secret|secret_key|secret_access_key|client_secret)["']?[ \t]*[=:][ \t]*(?![$%<{]|getenv|env\()["']?([^\s"'#;]{4,}))re",
           bounded())},
      {"a password",
       regex::Regex::compile(
           R"re((?i)"(?:[a-z0-9_]*_)?(?:password|passwd|secret|secret_key|secret_access_key|client_secret)"\s*:\s*"(?![$%<{])([^"\s]{4,})")re",
           bounded())},
  };
  return *shapes;
}

// What one file's bytes hold, looked at piece by piece: each piece comes with
// what was carried over from the one before.
struct Scanner {
  bool settings = false;
  const std::vector<std::string>* stored = nullptr;
  bool service = false, private_member = false, refresh = false, client = false;
  bool start = true;  // the first piece begins the file

  std::optional<std::string_view> look(std::string_view window) {
    for (const auto& value : *stored)
      if (window.find(value) != std::string_view::npos) return "one of your stored keys";
    if (std::exchange(start, false) && keystore(window)) return "a keystore";
    // A service account's key says so before the key inside it does.
    if (service_type() && present(*service_type(), window)) service = true;
    if (private_key_member() && present(*private_key_member(), window)) private_member = true;
    if (service && private_member) return "a service account key";
    if (refresh_token() && real(*refresh_token(), window)) refresh = true;
    if (client_secret() && real(*client_secret(), window)) client = true;
    if (refresh && client) return "an OAuth refresh token";
    if (armoured_key(window) || der_key(window)) return "a private key";
    for (const Shape& s : tokens())
      if (s.re && real(*s.re, window)) return s.why;
    if (aws_pair(window)) return "an AWS key";
    if (settings)
      for (const Shape& s : assignments())
        if (s.re && real(*s.re, window)) return s.why;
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
