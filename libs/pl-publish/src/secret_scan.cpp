#include "pl/publish/secret_scan.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "pl/base/crypto.hpp"
#include "pl/base/fsx.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/regex.hpp"
#include "pl/base/text.hpp"
#include "pl/package/archive_read.hpp"

namespace pl::publish::secret_scan {

namespace {

namespace ar = package::archive_read;

// What is looked at in one go; a small file is looked at once, whole.
constexpr size_t kChunk = 1 << 20;
// What is kept of one piece for the next, so a key, a token or a pair that
// stands across the cut is still found whole: more than the largest DER key
// (an RSA key of 8192 bits is under 5 KiB) and a service account's file.
constexpr size_t kCarried = 16 << 10;
// How near an AWS secret access key stands to its key id to count as its pair.
constexpr size_t kPairReach = 1024;
// Archives inside archives are looked into this deep; one deeper is refused.
constexpr size_t kDeepest = 3;
// Finds kept of one file (an archive of many secrets); the rest are counted.
constexpr size_t kKept = 10;

// ---------------------------------------------------------------- names

// Files that tools keep passwords and tokens in, by their usual names.
constexpr std::string_view kCredentialFiles[] = {
    ".netrc",           "_netrc",           ".git-credentials", ".pgpass",          ".pypirc",
    ".dockercfg",       "credentials",      "credentials.json", "credentials.yml",  "credentials.yaml",
    "credentials.toml", "secrets.json",     "secrets.yml",      "secrets.yaml",     "secrets.toml",
    "service-account.json", "service_account.json"};
// The same tools' files and a web server's password file, written without their dot.
constexpr std::string_view kDotlessCredentialFiles[] = {"netrc",   "git-credentials", "pgpass",
                                                        "pypirc",  "dockercfg",       "htpasswd"};
constexpr std::string_view kKeyEndings[] = {".pem", ".p12", ".pfx", ".key", ".p8", ".jks", ".keystore", ".ppk"};
// What backups and editors add to a name; the copy holds what the file held
// ("prod.env~", "secrets.yml.bak", "id_rsa.old", ".env.swp").
constexpr std::string_view kBackupEndings[] = {"~",    ".bak",  ".backup", ".old",  ".orig", ".save", ".saved",
                                               ".swp", ".swo",  ".tmp",    ".copy", "-old",  "-bak",  "-backup",
                                               "-copy", "_old", "_bak",    "_backup", "_copy"};
// The last part of a secret's template ("env.example", ".env.production.sample"),
// with no secret in it by its nature.
constexpr std::string_view kEnvTemplates[] = {"example", "sample", "template", "dist"};
// Source files named for the environment read it rather than hold it
// ("src/env.d.ts", "src/env.js", "migrations/env.py").
constexpr std::string_view kEnvSources[] = {"js",  "mjs", "cjs", "ts",   "mts", "cts", "jsx", "tsx", "vue", "svelte",
                                            "astro", "py", "go", "rs", "html", "htm", "css", "scss", "md", "mdx"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool ends_with_one_of(std::string_view name, std::span<const std::string_view> endings) {
  return std::ranges::any_of(endings, [&](std::string_view e) { return name.ends_with(e); });
}

// What follows "env." in "env.production", ".env.local" or "app.env.json": a
// secret, unless its last part is a template's ending or source code's.
bool env_rest_secret(std::string_view rest) {
  const size_t dot = rest.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? rest : rest.substr(dot + 1);
  return !one_of(last, kEnvTemplates) && !one_of(last, kEnvSources);
}

// The endings of the settings files of a server's language, where a password
// written in is a password: PHP's, INI files and their kin, Java properties,
// YAML, TOML, Terraform's variables and state.
constexpr std::string_view kSettingsEndings[] = {".php",  ".inc",        ".ini",    ".cfg",     ".conf",
                                                 ".cnf",  ".properties", ".toml",   ".tfvars",  ".tfstate",
                                                 ".tfstate.backup", ".tfvars.json", ".yml", ".yaml"};
// Source code and the data files beside it, where a secret-looking name set
// to a literal is worth a look.
constexpr std::string_view kSourceEndings[] = {
    ".js",   ".mjs",  ".cjs",   ".jsx",  ".ts",    ".tsx",  ".mts",  ".cts",   ".vue",  ".svelte", ".astro",
    ".py",   ".rb",   ".go",    ".java", ".kt",    ".kts",  ".scala", ".cs",   ".swift", ".rs",    ".dart",
    ".lua",  ".pl",   ".sh",    ".bash", ".zsh",   ".ps1",  ".json", ".json5", ".jsonc", ".html",  ".htm",
    ".xml",  ".php",  ".inc",   ".ini",  ".cfg",   ".conf", ".cnf",  ".properties", ".toml", ".yml", ".yaml",
    ".env"};

// The name a settings file's rules see: also without a ".txt" added to it
// ("my.cnf.txt" is served as text and holds what my.cnf holds).
std::string settings_name(std::string_view name) {
  std::string lower = text::to_ascii_lower(name);
  std::string_view n = undecorated(lower);
  while (n.size() > 4 && n.ends_with(".txt")) n = undecorated(n.substr(0, n.size() - 4));
  return std::string(n);
}

// ---------------------------------------------------------------- line ends

// One line end at t[i], real or as a string writes it ("\n", "\\n",
// "\u000a", "\x0a"), as XML and HTML write it ("&#10;", "&#xA;") or as a
// web address does ("%0A"), and whether it is a carriage return; 0 when none.
size_t one_end(std::string_view t, size_t i, bool& cr) {
  if (i >= t.size()) return 0;
  if (t[i] == '\n' || t[i] == '\r') {
    cr = t[i] == '\r';
    return 1;
  }
  if (t[i] == '&' || t[i] == '%') {
    const std::string_view rest = t.substr(i);
    static constexpr std::string_view kEscaped[] = {"&#10;", "&#xa;", "&#x0a;", "&#010;", "%0a",
                                                    "&#13;", "&#xd;", "&#x0d;", "&#013;", "%0d"};
    for (std::string_view form : kEscaped)
      if (text::starts_with_ignore_ascii_case(rest, form)) {
        cr = form.ends_with("13;") || form.ends_with("d;") || form.ends_with('d');
        return form.size();
      }
    return 0;
  }
  size_t slashes = 0;
  while (i + slashes < t.size() && slashes < 2 && t[i + slashes] == '\\') ++slashes;
  if (slashes == 0) return 0;
  const std::string_view rest = t.substr(i + slashes);
  const auto is = [&](std::string_view form) { return text::starts_with_ignore_ascii_case(rest, form); };
  if (rest.starts_with('n') || rest.starts_with('r')) {
    cr = rest[0] == 'r';
    return slashes + 1;
  }
  for (std::string_view form : {"u000a", "x0a", "u000d", "x0d"})
    if (is(form)) {
      cr = form.back() == 'd';
      return slashes + form.size();
    }
  return 0;
}

// A line end at t[i] in any of those forms, a carriage return with the line
// feed after it counted as one; 0 when none.
size_t line_end_at(std::string_view t, size_t i) {
  bool cr = false;
  const size_t n = one_end(t, i, cr);
  if (n == 0 || !cr) return n;
  bool second = false;
  const size_t m = one_end(t, i + n, second);
  return m && !second ? n + m : n;
}

bool quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// What may stand between two lines of a key written into source: line ends,
// indentation, and where the lines are strings of their own, the quotes,
// commas and plus signs that join them (an array joined by "\n", a "…\n" +
// concatenation). Its length, 0 when none.
size_t gap_at(std::string_view t, size_t i) {
  const size_t from = i;
  while (i < t.size() && i - from < 256) {
    const char c = t[i];
    if (c == ' ' || c == '\t' || c == '+' || c == ',' || quote(c)) {
      ++i;
      continue;
    }
    if (const size_t n = line_end_at(t, i)) {
      i += n;
      continue;
    }
    break;
  }
  return i - from;
}

// Where the line at `i` ends, within a line's length: at a line end, or
// where a string that holds it closes (its quote followed by what joins
// strings); none past it.
size_t next_break(std::string_view t, size_t i) {
  for (size_t k = i; k < t.size() && k - i < 256; ++k) {
    if ((t[k] == '\n' || t[k] == '\r' || t[k] == '\\' || t[k] == '&' || t[k] == '%') && line_end_at(t, k)) return k;
    if (!quote(t[k])) continue;
    size_t after = k + 1;
    while (after < t.size() && (t[after] == ' ' || t[after] == '\t')) ++after;
    if (after == t.size() || t[after] == ',' || t[after] == '+' || t[after] == ']' || t[after] == ')' ||
        line_end_at(t, after))
      return k;
  }
  return std::string_view::npos;
}

bool base64_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; }

// ---------------------------------------------------------------- armour

// The endings of the armour lines that begin a private key: PEM's and
// OpenSSH's "-----BEGIN ... PRIVATE KEY-----" and OpenPGP's
// "-----BEGIN PGP PRIVATE KEY BLOCK-----".
constexpr std::string_view kKeyTails[] = {"PRIVATE KEY-----", "PRIVATE KEY BLOCK-----"};
// Armour headers ("Version: …", PEM's "Proc-Type: …") at most before the key.
constexpr size_t kArmourHeaders = 16;
// Key material after the armour: a shorter run is a placeholder or a heading.
constexpr size_t kMaterial = 40;
// How far before its ending an armour line's "-----BEGIN" may stand
// ("-----BEGIN ENCRYPTED PRIVATE KEY-----" is 37 characters).
constexpr size_t kArmourReach = 64;

// Whether the armour line whose ending `tail` stands at `at` begins a key:
// "-----BEGIN" earlier on the same line, then after a line end or the joints
// of strings, any "Name: value" headers and the blank line that ends them, a
// line of key material. The heading alone, as crypto libraries carry it, is
// no key.
bool private_key_at(std::string_view text, size_t at, std::string_view tail) {
  // Looked for only as far back as an armour line reaches: a text of endings
  // with no beginning is otherwise read back to its start for each one.
  const size_t from = at > kArmourReach ? at - kArmourReach : 0;
  const size_t begin = text.substr(from, at - from).rfind("-----BEGIN");
  if (begin == std::string_view::npos || text.substr(from + begin, at - from - begin).find('\n') != std::string_view::npos)
    return false;
  size_t i = at + tail.size();
  const size_t first = gap_at(text, i);
  if (first == 0) return false;
  i += first;
  for (size_t headers = 0; headers < kArmourHeaders; ++headers) {
    const size_t end = next_break(text, i);
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(i, end - i);
    if (line.find(": ") == std::string_view::npos) break;
    i = end + gap_at(text, end);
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

// The algorithms a PKCS#8 key names (the OIDs' content bytes).
constexpr std::string_view kRsa = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01";
constexpr std::string_view kRsaPss = "\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a";
constexpr std::string_view kDsa = "\x2a\x86\x48\xce\x38\x04\x01";
constexpr std::string_view kEc = "\x2a\x86\x48\xce\x3d\x02\x01";
constexpr std::string_view kX25519 = "\x2b\x65\x6e";
constexpr std::string_view kX448 = "\x2b\x65\x6f";
constexpr std::string_view kEd25519 = "\x2b\x65\x70";
constexpr std::string_view kEd448 = "\x2b\x65\x71";
constexpr std::string_view kPbes2 = "\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d";
// PKCS#12's password-based encryptions (1.2.840.113549.1.12.1.1 to .6).
constexpr std::string_view kPkcs12Pbe = "\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01";
constexpr std::string_view kKeyAlgorithms[] = {kRsa, kRsaPss, kDsa, kEc, kX25519, kX448, kEd25519, kEd448, kPbes2};

// The OID of the algorithm identifier at b[at] (a SEQUENCE starting with an
// OID), with the identifier; none when it is not one.
std::optional<std::pair<std::string_view, Element>> algorithm_id(std::string_view b, size_t at) {
  const auto seq = element(b, at, 0x30);
  if (!seq || seq->length > 128) return std::nullopt;
  const size_t oid_at = at + seq->header;
  const auto oid = element(b, oid_at, 0x06);
  if (!oid || oid->end(oid_at) > seq->end(at)) return std::nullopt;
  return std::pair{b.substr(oid_at + oid->header, oid->length), *seq};
}

// The algorithm identifier at b[at] naming a known key algorithm, or none.
std::optional<Element> algorithm(std::string_view b, size_t at) {
  const auto id = algorithm_id(b, at);
  if (!id || std::ranges::find(kKeyAlgorithms, id->first) == std::end(kKeyAlgorithms)) return std::nullopt;
  return id->second;
}

// Whether bytes shaped like the start of a private key's DER stand at b[at]
// (a SEQUENCE): PKCS#1's version 0 and three integers of an RSA key, PKCS#8's
// version, a known algorithm and octets, an encrypted key's algorithm and
// octets, or SEC1's version 1 and an EC key's octets. Only the start is read:
// the templates programs carry (the key's frame, its bytes left out) pass
// too, so this is for programs alone, where it is told, not refused.
bool der_like_at(std::string_view b, size_t at) {
  const auto outer = element(b, at, 0x30);
  if (!outer || outer->length < 40) return false;
  const size_t end = outer->end(at);
  size_t i = at + outer->header;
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

// The strict readers: each takes the element at b[at] and answers whether it
// is that structure read whole, every part in its place and the last one
// ending exactly where the element does.
size_t end_of(std::string_view b, size_t at, unsigned char tag, size_t limit, size_t min_len = 0,
              size_t max_len = SIZE_MAX) {
  const auto e = element(b, at, tag);
  if (!e || e->end(at) > limit || e->length < min_len || e->length > max_len) return 0;
  return e->end(at);
}

// PKCS#1's RSAPrivateKey: version, modulus, exponents, primes and
// coefficients, and with version 1 the further primes.
bool rsa_whole(std::string_view b, size_t at, size_t limit) {
  const auto seq = element(b, at, 0x30);
  if (!seq || seq->end(at) != limit) return false;
  size_t i = at + seq->header;
  const size_t version_end = end_of(b, i, 0x02, limit, 1, 1);
  if (!version_end || static_cast<unsigned char>(b[i + 2]) > 1) return false;
  const bool multi = b[i + 2] == 1;
  i = version_end;
  for (size_t k = 0; k < 8; ++k) {
    const size_t next = end_of(b, i, 0x02, limit, k == 0 ? 64 : 1);
    if (!next) return false;
    i = next;
  }
  if (i == limit) return true;
  return multi && end_of(b, i, 0x30, limit) == limit;
}

// Whether a private key's raw bytes look like one: a key is random, where a
// key's frame that code fills at run time is followed by whatever comes next
// (a compiled Python file's bytecode, a program's data), with zeros and
// repeats in it.
bool random_looking(std::string_view key) {
  std::array<bool, 256> seen{};
  size_t distinct = 0, zeros = 0;
  for (const char c : key) {
    const auto u = static_cast<unsigned char>(c);
    zeros += u == 0;
    if (!seen[u]) ++distinct, seen[u] = true;
  }
  // Of 32 random bytes about 30 differ and none is zero; these bounds miss a
  // real key less than once in a million.
  return distinct * 2 >= key.size() && zeros <= std::max<size_t>(4, key.size() / 8);
}

// SEC1's ECPrivateKey: version 1, the key, and optionally its curve ([0]) and
// public key ([1]).
bool ec_whole(std::string_view b, size_t at, size_t limit) {
  const auto seq = element(b, at, 0x30);
  if (!seq || seq->end(at) != limit) return false;
  size_t i = at + seq->header;
  const size_t version_end = end_of(b, i, 0x02, limit, 1, 1);
  if (!version_end || b[i + 2] != 1) return false;
  i = end_of(b, version_end, 0x04, limit, 16, 66);
  if (!i) return false;
  const size_t key_at = version_end + 2;
  if (!random_looking(b.substr(key_at, i - key_at))) return false;
  if (const auto params = element(b, i, 0xa0)) {
    const size_t inner = i + params->header;
    if (params->end(i) > limit || end_of(b, inner, 0x06, params->end(i)) != params->end(i)) return false;
    i = params->end(i);
  }
  if (const auto pub = element(b, i, 0xa1)) {
    const size_t inner = i + pub->header;
    if (pub->end(i) > limit || end_of(b, inner, 0x03, pub->end(i)) != pub->end(i)) return false;
    i = pub->end(i);
  }
  return i == limit;
}

// The private key's octets of a PKCS#8 key of the algorithm, read whole.
bool key_octets(std::string_view oid, std::string_view b, size_t at, size_t limit) {
  if (oid == kRsa || oid == kRsaPss) return rsa_whole(b, at, limit);
  if (oid == kEc) return ec_whole(b, at, limit);
  if (oid == kDsa) return end_of(b, at, 0x02, limit, 16) == limit;
  const size_t bytes = oid == kEd25519 || oid == kX25519 ? 32 : oid == kEd448 ? 57 : oid == kX448 ? 56 : 0;
  return bytes && end_of(b, at, 0x04, limit, bytes, bytes) == limit && random_looking(b.substr(limit - bytes, bytes));
}

// PKCS#8's PrivateKeyInfo (and its second version, OneAsymmetricKey):
// version, algorithm, the key's octets, then attributes ([0]) and a public
// key ([1]) where present; or an EncryptedPrivateKeyInfo: a password-based
// algorithm with its parameters and the encrypted octets.
bool pkcs8_whole(std::string_view b, size_t at, size_t limit) {
  const auto seq = element(b, at, 0x30);
  if (!seq || seq->end(at) != limit) return false;
  size_t i = at + seq->header;
  if (const auto id = algorithm_id(b, i)) {
    if (id->first != kPbes2 && !(id->first.size() == kPkcs12Pbe.size() + 1 && id->first.starts_with(kPkcs12Pbe)))
      return false;
    const size_t params = i + id->second.header + 2 + id->first.size();
    const size_t alg_end = id->second.end(i);
    if (end_of(b, params, 0x30, alg_end) != alg_end) return false;
    return end_of(b, alg_end, 0x04, limit, 32) == limit;
  }
  const size_t version_end = end_of(b, i, 0x02, limit, 1, 1);
  if (!version_end || static_cast<unsigned char>(b[i + 2]) > 1) return false;
  i = version_end;
  const auto id = algorithm_id(b, i);
  if (!id || std::ranges::find(kKeyAlgorithms, id->first) == std::end(kKeyAlgorithms) || id->first == kPbes2)
    return false;
  const size_t alg_end = id->second.end(i);
  if (alg_end > limit) return false;
  // The parameters, when there are any, are one element ending with the identifier.
  const size_t oid_end = i + id->second.header + 2 + id->first.size();
  if (oid_end != alg_end) {
    const auto param = element(b, oid_end, static_cast<unsigned char>(b[oid_end]));
    if (!param || param->end(oid_end) != alg_end) return false;
  }
  i = alg_end;
  const auto octets = element(b, i, 0x04);
  if (!octets || octets->end(i) > limit || !key_octets(id->first, b, i + octets->header, octets->end(i)))
    return false;
  i = octets->end(i);
  for (const unsigned char tag : {0xa0, 0x81, 0xa1})
    if (const auto more = element(b, i, tag); more && more->end(i) <= limit) i = more->end(i);
  return i == limit;
}

bool der_key_at(std::string_view b, size_t at) {
  const auto outer = element(b, at, 0x30);
  if (!outer || outer->length < 40) return false;
  const size_t end = outer->end(at);
  return pkcs8_whole(b, at, end) || rsa_whole(b, at, end) || ec_whole(b, at, end);
}

// Each SEQUENCE of at least 40 bytes whose first part is an INTEGER (a
// version) or a SEQUENCE (an encrypted key's algorithm), handed to `test`:
// the two bytes after its length weed out nearly every "0" of a text.
template <class Test>
bool der_anywhere(std::string_view b, Test test) {
  const auto byte = [&](size_t i) { return i < b.size() ? static_cast<unsigned char>(b[i]) : 0u; };
  for (size_t at = b.find('\x30'); at != std::string_view::npos; at = b.find('\x30', at + 1)) {
    const unsigned length = byte(at + 1);
    const size_t first = length >= 40 && length < 0x80 ? at + 2 : length >= 0x81 && length <= 0x83 ? at + 2 + (length & 0x7f) : 0;
    if (first == 0 || (byte(first) != 0x02 && byte(first) != 0x30)) continue;
    if (test(b, at)) return true;
  }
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

// A program's first bytes: ELF, Mach-O (and a universal binary, whose magic
// a Java class shares), PE and WebAssembly.
bool program(std::string_view b) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kMagic[] = {"\x7f" "ELF"sv,        "\xfe\xed\xfa\xce"sv, "\xfe\xed\xfa\xcf"sv,
                                                "\xce\xfa\xed\xfe"sv, "\xcf\xfa\xed\xfe"sv, "\xca\xfe\xba\xbe"sv,
                                                "\0asm"sv};
  for (std::string_view magic : kMagic)
    if (b.starts_with(magic)) return true;
  return b.starts_with("MZ") && b.size() >= 64;
}

// The first bytes of pictures, fonts, media and compressed data, which a
// base64 text inside a page or a style often is.
bool known_media(std::string_view b) {
  using namespace std::string_view_literals;
  static constexpr std::string_view kMagic[] = {
      "\x89PNG"sv, "\xff\xd8\xff"sv, "GIF8"sv,     "RIFF"sv,         "wOFF"sv,     "wOF2"sv,     "OTTO"sv,
      "\0\1\0\0"sv, "\0asm"sv,         "\x1f\x8b"sv, "PK\x03\x04"sv,   "%PDF"sv,     "<"sv,        "\xef\xbb\xbf"sv,
      "ID3"sv,      "OggS"sv,         "fLaC"sv,     "\x1a\x45\xdf\xa3"sv, "\0\0\1\0"sv, "BM"sv,       "\x78\x9c"sv,
      "\x78\xda"sv, "\x78\x01"sv,     "(\xb5/\xfd"sv, "\xfd" "7zXZ"sv};
  for (std::string_view magic : kMagic)
    if (b.starts_with(magic)) return true;
  // An ISO media file (MP4, AVIF, HEIC): a box whose type is "ftyp".
  return b.size() > 8 && b.substr(4, 4) == "ftyp";
}

// ---------------------------------------------------------------- base64

constexpr int8_t kNot = -1;
constexpr auto kBase64 = [] {
  std::array<int8_t, 256> t{};
  t.fill(kNot);
  constexpr std::string_view abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < abc.size(); ++i) t[static_cast<unsigned char>(abc[i])] = static_cast<int8_t>(i);
  return t;
}();

// A base64 text worth decoding is at least this long; one that decodes to
// nothing known is told past kBlobTold.
constexpr size_t kBlobFrom = 32;
constexpr size_t kBlobTold = 128;
// A wrapped blob's lines (MIME's 76, PEM's 64) are joined when this long.
constexpr size_t kWrappedLine = 48;

struct Blob {
  size_t at = 0;        // where it starts in the text
  std::string decoded;  // its bytes
  bool varied = false;  // capitals, small letters and digits all in it (no word, no hex number)
};

// Every base64 text of the window at least kBlobFrom long, with the lines of
// a wrapped one (real or written line ends between lines of a whole number
// of groups) joined, handed decoded to `each` (which answers whether to go
// on). Only every kBlobFrom-th byte is looked at first: a run that long
// holds one of them, so text and binary data are passed over in strides.
template <class Each>
void base64_blobs(std::string_view t, Each each) {
  const auto is64 = [&](size_t k) { return kBase64[static_cast<unsigned char>(t[k])] != kNot; };
  std::vector<std::pair<size_t, size_t>> lines;
  size_t resume = 0;  // where the last run looked at ended
  for (size_t probe = kBlobFrom - 1; probe < t.size();) {
    if (!is64(probe)) {
      probe += kBlobFrom;
      continue;
    }
    size_t start = probe;
    while (start > resume && is64(start - 1)) --start;
    size_t i = probe + 1;
    while (i < t.size() && is64(i)) ++i;
    if (i - start < kBlobFrom) {
      resume = i;
      probe = i + kBlobFrom;
      continue;
    }
    lines.assign(1, {start, i});
    size_t chars = i - start;
    for (;;) {
      const auto [from, to] = lines.back();
      while (i < t.size() && t[i] == '=') ++i;
      // A wrapped blob goes on after a line end and indentation.
      if (to - from < kWrappedLine || (to - from) % 4 != 0 || i > to) break;
      size_t k = i;
      const size_t end = line_end_at(t, k);
      if (end == 0) break;
      k += end;
      while (k < t.size() && (t[k] == ' ' || t[k] == '\t')) ++k;
      if (k >= t.size() || !is64(k)) break;
      i = k;
      while (i < t.size() && is64(i)) ++i;
      lines.emplace_back(k, i);
      chars += i - k;
    }
    resume = i;
    probe = i + kBlobFrom;
    Blob blob{start, {}, false};
    blob.decoded.reserve(chars * 3 / 4);
    bool upper = false, lower = false, digit = false, hex_only = true;
    uint32_t bits = 0;
    int have = 0;
    for (const auto& [from, to] : lines)
      for (size_t k = from; k < to; ++k) {
        const auto c = static_cast<unsigned char>(t[k]);
        upper |= c >= 'A' && c <= 'Z';
        lower |= c >= 'a' && c <= 'z';
        digit |= c >= '0' && c <= '9';
        hex_only &= std::isxdigit(c) != 0;
        bits = (bits << 6) | static_cast<uint32_t>(kBase64[c]);
        have += 6;
        if (have >= 8) {
          have -= 8;
          blob.decoded += static_cast<char>((bits >> have) & 0xff);
        }
      }
    if (hex_only) continue;  // a hex number, not base64
    blob.varied = upper && lower && digit;
    if (!each(std::move(blob), chars)) return;
  }
}

// Whether decoded bytes read as text: printable ASCII, tabs and line ends,
// and UTF-8's longer characters.
bool texty(std::string_view b) {
  if (b.empty()) return false;
  size_t odd = 0;
  for (const char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) ++odd;
  }
  return odd * 50 < b.size();
}

// ---------------------------------------------------------------- values

regex::Options bounded() {
  regex::Options o;
  o.match_invalid_utf = true;  // binary files are read too
  o.match_limit = 1'000'000;
  o.depth_limit = 10'000;
  return o;
}

// The keys documentation prints in place of real ones: the storage
// emulator's account key, which every Azure sample carries.
constexpr std::string_view kDocumentedKeys[] = {
    "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="};

// A value documentation or a sample file holds in place of a secret: AWS's
// own example keys and the emulator's, "YOUR_TOKEN", "password_here",
// "<token>", "${TOKEN}", "********", a run of x's.
bool marked(std::string_view value) {
  static constexpr std::string_view kMarks[] = {"example", "your",  "placeholder", "changeme", "change_me",
                                                "change-me", "redacted", "dummy",    "_here",   "-here",
                                                "xxxx",    "****",  "<",           ">",        "...",
                                                "${",      "{{"};
  const std::string lower = text::to_ascii_lower(value);
  if (std::ranges::any_of(kMarks, [&](std::string_view m) { return lower.find(m) != std::string::npos; })) return true;
  return one_of(value, kDocumentedKeys);
}

// A marked value, or where a value is free (a setting's, not a token's of a
// fixed form) a word all in capitals ("MYTOKEN", "NPM_TOKEN"), which names a
// secret rather than being one.
bool placeholder(std::string_view value) {
  // A setting switched on or off, or left unset ("show_password: false",
  // "secret: null"), holds no secret.
  static constexpr std::string_view kWords[] = {"true", "false", "null", "none", "nil", "undefined"};
  return marked(value) ||
         (value.size() >= 2 && std::ranges::all_of(value, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; })) ||
         std::ranges::any_of(kWords, [&](std::string_view w) { return text::eq_ignore_ascii_case(value, w); });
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

const regex::Regex* compiled(std::string_view pattern) {
  // Each pattern is compiled once; the table's rows keep the pointer.
  auto* re = new std::optional<regex::Regex>(regex::Regex::compile(pattern, bounded()));
  return *re ? &**re : nullptr;
}

// ---------------------------------------------------------------- the file

// What the shapes know of the file being looked at, and what they found in
// its earlier pieces.
struct File {
  const std::vector<std::string>* stored = nullptr;
  bool settings = false, source = false, program = false;
  bool start = true;  // the window begins the file
  size_t depth = 0;   // base64 inside base64 is decoded once
  bool service = false, private_member = false, refresh = false, client = false;
  std::optional<std::string> blob_key;   // what a decoded base64 text is
  bool blob_key_in_program = false;      // a key decoded from base64 inside a program, told, not refused
  bool blob_unknown = false;             // a long one that is nothing known
};

using Test = std::optional<std::string> (*)(std::string_view, File&);
std::optional<std::string> found() { return std::string(); }

// Which files a row reads.
enum class Files : uint8_t { all, settings, source, programs, not_programs };

struct Shape {
  std::string_view name;
  Tier tier;
  std::string_view why;     // the words of a refusal or a note, unless the test gives its own
  Files files;
  const regex::Regex* re;   // a pattern whose value (its first group, else the match) is no placeholder
  Test test;                // or a test of its own
};

std::optional<std::string> stored_key(std::string_view w, File& f) {
  for (const auto& value : *f.stored)
    if (w.find(value) != std::string_view::npos) return found();
  return std::nullopt;
}

std::optional<std::string> keystore_at_start(std::string_view w, File& f) {
  return f.start && keystore(w) ? found() : std::nullopt;
}

// A Google service account's key says so before the key inside it does, and
// the two may stand in different pieces.
std::optional<std::string> service_account(std::string_view w, File& f) {
  static const auto* type = compiled(R"re("type"\s*:\s*"service_account")re");
  static const auto* member = compiled(R"re("private_key"\s*:\s*"[^"]{40,})re");
  if (type && present(*type, w)) f.service = true;
  if (member && present(*member, w)) f.private_member = true;
  return f.service && f.private_member ? found() : std::nullopt;
}

// A signed-in cloud tool's OAuth client (gcloud's own credentials): its
// secret and the refresh token that stands for the person.
std::optional<std::string> oauth_client(std::string_view w, File& f) {
  static const auto* refresh = compiled(R"re("refresh_token"\s*:\s*"([^"\s]{20,})")re");
  static const auto* secret = compiled(R"re("client_secret"\s*:\s*"([^"\s]{8,})")re");
  if (refresh && real(*refresh, w)) f.refresh = true;
  if (secret && real(*secret, w)) f.client = true;
  return f.refresh && f.client ? found() : std::nullopt;
}

std::optional<std::string> armour(std::string_view w, File&) { return armoured_key(w) ? found() : std::nullopt; }

std::optional<std::string> der(std::string_view w, File&) {
  return der_anywhere(w, der_key_at) ? found() : std::nullopt;
}

std::optional<std::string> key_in_program(std::string_view w, File& f) {
  static const auto* putty = compiled(R"re(PuTTY-User-Key-File-[0-9]+:[^\r\n]*[\s\S]{0,8192}?Private-Lines:)re");
  if (f.blob_key_in_program || armoured_key(w) || (putty && present(*putty, w))) return "a private key inside a program";
  return der_anywhere(w, [](std::string_view b, size_t at) { return der_like_at(b, at) || der_key_at(b, at); })
             ? found()
             : std::nullopt;
}

const std::vector<Shape>& shapes();

// A base64 text decoded: a key's armour, its DER or a keystore in it is
// certain; a text that decodes to text is read again for tokens; a long one
// that decodes to nothing known is told. One pass serves both rows.
std::optional<std::string> base64_key(std::string_view w, File& f) {
  f.blob_key.reset();
  base64_blobs(w, [&](Blob blob, size_t chars) {
    const std::string_view b = blob.decoded;
    if (armoured_key(b) || der_key_at(b, 0) || keystore(b)) {
      if (f.program) f.blob_key_in_program = true;
      else f.blob_key = keystore(b) ? "a keystore written in base64" : "a private key written in base64";
    } else if (texty(b)) {
      if (f.depth == 0) {
        File inner;
        inner.stored = f.stored;
        inner.depth = 1;
        for (const Shape& s : shapes()) {
          if (s.tier != Tier::certain || s.files != Files::all || s.test == base64_key) continue;
          const bool hit = s.re ? real(*s.re, b) : s.test && s.test(b, inner).has_value();
          if (hit) {
            f.blob_key = fmt::format("{} written in base64", s.why);
            break;
          }
        }
      }
    } else if (chars >= kBlobTold && blob.varied && !known_media(b)) {
      // A data address ("…;base64,") says what it is; an integrity value ("sha384-…") is a digest.
      const std::string_view before = w.substr(blob.at >= 8 ? blob.at - 8 : 0, std::min<size_t>(blob.at, 8));
      if (!before.ends_with("base64,") && !before.ends_with('-')) f.blob_unknown = true;
    }
    return !f.blob_key;
  });
  return f.blob_key;
}

std::optional<std::string> base64_unknown(std::string_view, File& f) {
  return f.blob_unknown ? found() : std::nullopt;
}

// An AWS access key id with a secret access key within reach.
std::optional<std::string> aws_pair(std::string_view text, File&) {
  static const auto* id = compiled(R"re((?<![A-Za-z0-9])(?:AKIA|ASIA)[A-Z0-9]{16}(?![A-Za-z0-9]))re");
  // Forty characters of base64's alphabet with both cases in them (a hex
  // digest has one), standing alone.
  static const auto* secret = compiled(
      R"re((?<![A-Za-z0-9/+])(?=[A-Za-z0-9/+]*[a-z])(?=[A-Za-z0-9/+]*[A-Z])[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=]))re");
  if (!id || !secret) return std::nullopt;
  for (const auto& m : id->find_all(text)) {
    if (marked(regex::text_of(text, *m[0]))) continue;
    const size_t from = m[0]->begin > kPairReach ? m[0]->begin - kPairReach : 0;
    const size_t to = std::min(text.size(), m[0]->end + kPairReach);
    if (real(*secret, text.substr(from, to - from))) return found();
  }
  return std::nullopt;
}

// npm's login in its settings file: "_auth=" or a registry's ":_password=",
// at a line's start or after the registry's address, where source code's
// "self._password = password" stands after a dot. The pattern starts with
// its "_", so the search skips ahead fast; the line's start is checked here.
std::optional<std::string> registry_login(std::string_view text, File&) {
  static const auto* re = compiled(R"re(_(?:auth|password)[ \t]*=[ \t]*["']?(?![$"'])([A-Za-z0-9+/=]{8,}))re");
  if (!re) return std::nullopt;
  for (size_t from = 0; from < text.size();) {
    const auto r = re->search(text, from, from > 0);
    if (r.limited) return found();
    if (!r.match) return std::nullopt;
    const auto& m = *r.match;
    from = m[0]->end;
    size_t before = m[0]->begin;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    const bool placed = before == 0 || text[before - 1] == '\n' || text[before - 1] == '\r' ||
                        (text[before - 1] == ':' && before == m[0]->begin);
    if (placed && !placeholder(regex::text_of(text, *m[1]))) return found();
  }
  return std::nullopt;
}

// A database's or a message broker's address with a user and a password in
// it ("postgres://app:s3cret@db.internal/app"); not one of documentation's
// (its password a placeholder or the user's own name, its host this machine
// or an example's).
std::optional<std::string> database_address(std::string_view text, File&) {
  static constexpr std::string_view kSchemes[] = {"postgres", "postgresql", "mysql",  "mariadb", "mongodb",
                                                  "mongodb+srv", "redis",   "rediss", "amqp",    "amqps",
                                                  "mssql",    "sqlserver"};
  static const auto* re = compiled(R"re(://([^:/@\s"'<>\[\]]{1,128}):([^@/\s"'<>]{3,256})@([^/:\s"'<>?#,;\[\]]{1,253}))re");
  if (!re) return std::nullopt;
  for (size_t from = 0; from < text.size();) {
    const auto r = re->search(text, from, from > 0);
    if (r.limited) return found();
    if (!r.match) return std::nullopt;
    const auto& m = *r.match;
    from = m[0]->end;
    size_t scheme = m[0]->begin;
    while (scheme > 0 && m[0]->begin - scheme < 16 &&
           (std::isalnum(static_cast<unsigned char>(text[scheme - 1])) || text[scheme - 1] == '+'))
      --scheme;
    if (!one_of(text::to_ascii_lower(text.substr(scheme, m[0]->begin - scheme)), kSchemes)) continue;
    const std::string_view user = regex::text_of(text, *m[1]), password = regex::text_of(text, *m[2]);
    const std::string host = text::to_ascii_lower(regex::text_of(text, *m[3]));
    const bool sample = host == "localhost" || host.starts_with("127.") || host == "0.0.0.0" || host == "host" ||
                        host.ends_with(".example") || host.find("example.") != std::string::npos ||
                        host.ends_with(".test") || host.ends_with(".invalid");
    const std::string pw = text::to_ascii_lower(password);
    if (!sample && !placeholder(password) && password != user && pw != "password" && pw != "pass" &&
        pw != "secret" && !password.starts_with('$') && !password.starts_with('%'))
      return found();
  }
  return std::nullopt;
}

// The endings of a secret-looking name, its case and its "_" and "-" taken off.
constexpr std::string_view kSecretNameEnds[] = {"secret",  "password",   "passwd",        "token",
                                                "apikey",  "secretkey",  "privatekey",    "accesskey",
                                                "authkey", "signingkey", "encryptionkey", "clientkey"};

// Whether a name ends in one of them, whatever its case and its "_" and "-"
// ("jwtSecret", "API_KEY", "db-password"), and is no anti-forgery token's.
bool secret_looking(std::string_view name) {
  const auto ends_in = [&](std::string_view word) {
    size_t i = name.size(), j = word.size();
    while (j > 0) {
      while (i > 0 && (name[i - 1] == '_' || name[i - 1] == '-')) --i;
      if (i == 0 || text::ascii_lower(name[i - 1]) != word[j - 1]) return false;
      --i, --j;
    }
    return true;
  };
  if (!std::ranges::any_of(kSecretNameEnds, ends_in)) return false;
  const std::string lower = text::to_ascii_lower(name);
  return lower.find("csrf") == std::string::npos && lower.find("xsrf") == std::string::npos;
}

// A secret-looking name set to a literal in source ("jwtSecret: '…'",
// "API_KEY = '…'"): a literal of eight characters or more with no spaces,
// not a placeholder, holding a digit or a sign or sixteen characters long.
// Each quote is looked at once: the ones that open a literal after ":",
// "=", ":=" or "=>" and a name.
std::optional<std::string> literal_assignment(std::string_view t, File&) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const auto ident = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '.' || c == '-';
  };
  // The next quote of each kind, found with memchr: a byte-by-byte loop is
  // most of the cost of this row otherwise.
  const auto next = [&](char c, size_t from) {
    const void* at = from < t.size() ? std::memchr(t.data() + from, c, t.size() - from) : nullptr;
    return at ? static_cast<size_t>(static_cast<const char*>(at) - t.data()) : t.size();
  };
  size_t double_at = next('"', 0), single_at = next('\'', 0), back_at = next('`', 0);
  for (size_t q = 0;; ++q) {
    if (double_at < q) double_at = next('"', q);
    if (single_at < q) single_at = next('\'', q);
    if (back_at < q) back_at = next('`', q);
    q = std::min({double_at, single_at, back_at});
    if (q >= t.size()) break;
    const char open = t[q];
    size_t k = q;
    while (k > 0 && blank(t[k - 1])) --k;
    if (k == 0) continue;
    size_t op = k - 1;
    if (t[op] == '>' && op > 0 && t[op - 1] == '=') {
      --op;
    } else if (t[op] == '=') {
      if (op > 0 && t[op - 1] == ':') --op;
      else if (op > 0 && (t[op - 1] == '=' || t[op - 1] == '!' || t[op - 1] == '<' || t[op - 1] == '>')) continue;
    } else if (t[op] != ':') {
      continue;
    }
    size_t e = op;
    while (e > 0 && blank(t[e - 1])) --e;
    if (e > 0 && (t[e - 1] == '"' || t[e - 1] == '\'')) --e;
    size_t b = e;
    while (b > 0 && e - b < 64 && ident(t[b - 1])) --b;
    std::string_view name = t.substr(b, e - b);
    while (!name.empty() && (name.front() == '.' || name.front() == '-')) name.remove_prefix(1);
    if (!secret_looking(name)) continue;
    size_t close = q + 1;
    while (close < t.size() && close - q <= 201 && t[close] != open && t[close] != '\\' &&
           !std::isspace(static_cast<unsigned char>(t[close])))
      ++close;
    if (close >= t.size() || t[close] != open) continue;
    const std::string_view value = t.substr(q + 1, close - q - 1);
    q = close;
    if (value.size() < 8 || value.size() > 200 || placeholder(value) || value.find("://") != std::string_view::npos ||
        value.starts_with('/') || value.starts_with('.') || value.starts_with('#'))
      continue;
    // A word, in any language (a translation's "Contraseña"), is a label; a secret has a digit or a sign.
    const bool signs = std::ranges::any_of(value, [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return u < 0x80 && !std::isalpha(u);
    });
    if (!signs && (value.size() < 16 || !text::is_ascii(value))) continue;
    return fmt::format("`{}` is set to a literal", name);
  }
  return std::nullopt;
}

// The table: a row per shape, certain ones first. Adding a shape is one row.
const std::vector<Shape>& shapes() {
  using enum Tier;
  static const auto* rows = new std::vector<Shape>{
      {"stored key", certain, "one of your stored keys", Files::all, nullptr, stored_key},
      {"keystore", certain, "a keystore", Files::all, nullptr, keystore_at_start},
      {"service account", certain, "a service account key", Files::all, nullptr, service_account},
      {"OAuth client", certain, "an OAuth refresh token", Files::all, nullptr, oauth_client},
      {"armoured key", certain, "a private key", Files::not_programs, nullptr, armour},
      {"PuTTY key", certain, "a private key", Files::not_programs,
       compiled(R"re(PuTTY-User-Key-File-[0-9]+:[^\r\n]*[\s\S]{0,8192}?Private-Lines:[ \t]*[0-9]+(?:\s|\\{1,2}[rn])+([A-Za-z0-9+/=]{40,}))re"),
       nullptr},
      {"DER key", certain, "a private key", Files::not_programs, nullptr, der},
      {"key in base64", certain, "a private key written in base64", Files::all, nullptr, base64_key},
      {"GitHub token", certain, "a GitHub token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_])(?:gh[pousr]_[A-Za-z0-9]{36}|github_pat_[A-Za-z0-9]{22}_[A-Za-z0-9]{59})(?![A-Za-z0-9_]))re"),
       nullptr},
      {"GitLab token", certain, "a GitLab token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_-])glpat-[A-Za-z0-9_-]{20,}(?![A-Za-z0-9_-]))re"), nullptr},
      {"npm token", certain, "an npm token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_])npm_[A-Za-z0-9]{36}(?![A-Za-z0-9_]))re"), nullptr},
      {"PyPI token", certain, "a PyPI token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_-])pypi-AgE[A-Za-z0-9_-]{50,}(?![A-Za-z0-9_-]))re"), nullptr},
      {"Docker Hub token", certain, "a Docker Hub token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_-])dckr_(?:pat|oat)_[A-Za-z0-9_-]{20,}(?![A-Za-z0-9_-]))re"), nullptr},
      {"Slack token", certain, "a Slack token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_-])xox[abposr]-(?:[0-9]{6,}-){1,3}[A-Za-z0-9]{24,}(?![A-Za-z0-9_-]))re"), nullptr},
      {"Stripe live key", certain, "a Stripe live key", Files::all,
       compiled(R"re((?<![A-Za-z0-9_])[sr]k_live_[A-Za-z0-9]{24,}(?![A-Za-z0-9_]))re"), nullptr},
      {"OpenAI key", certain, "an OpenAI key", Files::all,
       compiled(R"re((?<![A-Za-z0-9_-])sk-(?:(?:proj|svcacct|admin)-[A-Za-z0-9_-]{40,}|[A-Za-z0-9]{20}T3BlbkFJ[A-Za-z0-9]{20})(?![A-Za-z0-9_-]))re"),
       nullptr},
      {"Anthropic key", certain, "an Anthropic key", Files::all,
       compiled(R"re((?<![A-Za-z0-9_-])sk-ant-[a-z]+[0-9]{2}-[A-Za-z0-9_-]{80,}(?![A-Za-z0-9_-]))re"), nullptr},
      {"Hugging Face token", certain, "a Hugging Face token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_])hf_[A-Za-z0-9]{34}(?![A-Za-z0-9_]))re"), nullptr},
      {"SendGrid key", certain, "a SendGrid key", Files::all,
       compiled(R"re((?<![A-Za-z0-9_.-])SG\.[A-Za-z0-9_-]{22}\.[A-Za-z0-9_-]{43}(?![A-Za-z0-9_-]))re"), nullptr},
      {"Google OAuth secret", certain, "a Google OAuth client secret", Files::all,
       compiled(R"re((?<![A-Za-z0-9_-])GOCSPX-[A-Za-z0-9_-]{28}(?![A-Za-z0-9_-]))re"), nullptr},
      {"Azure storage key", certain, "an Azure storage connection string with its key", Files::all,
       compiled(R"re((?i:AccountKey)=([A-Za-z0-9+/]{40,}={0,2}))re"), nullptr},
      {"Azure access key", certain, "an Azure connection string with its access key", Files::all,
       compiled(R"re((?i:SharedAccessKey)=([A-Za-z0-9+/]{40,}={0,2}))re"), nullptr},
      {"database address", certain, "a database address with its password", Files::all, nullptr,
       database_address},
      // An npm settings file's token, not a variable npm fills in ("${NPM_TOKEN}"); Yarn's the same.
      {"registry token", certain, "a registry token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_])_authToken[ \t]*=[ \t]*["']?(?![$"'])([^\s"'${}]{8,}))re"), nullptr},
      {"registry login", certain, "a registry token", Files::all, nullptr, registry_login},
      {"Yarn token", certain, "a registry token", Files::all,
       compiled(R"re((?<![A-Za-z0-9_])npmAuth(?:Token|Ident)[ \t]*:[ \t]*["']?(?![$"'])([^\s"'${}]{8,}))re"), nullptr},
      // docker's logins: a registry's "auth" (user and password) or identity token.
      {"docker login", certain, "a registry login", Files::all,
       compiled(R"re("auths"\s*:\s*\{[\s\S]{0,4096}?"(?:auth|identitytoken)"\s*:\s*"([^"\s]{12,})")re"), nullptr},
      // A web server's or a system's password hashes, a line each: htpasswd's
      // Apache MD5, bcrypt and SHA-1, crypt's SHA-256 and SHA-512.
      {"password hash", certain, "a password hash", Files::all,
       compiled(R"re((?m)^[A-Za-z0-9._@-]{1,64}:(\$apr1\$[./0-9A-Za-z]{1,8}\$[./0-9A-Za-z]{22}|\$2[aby]\$[0-9]{2}\$[./A-Za-z0-9]{53}|\{SHA\}[A-Za-z0-9+/]{27}=|\$[56]\$[./0-9A-Za-z]{1,16}\$[./0-9A-Za-z]{43,86})(?=[\s:]|$))re"),
       nullptr},
      {"AWS key", certain, "an AWS key", Files::all, nullptr, aws_pair},
      // A password or secret given a value: "DB_PASSWORD" defined in PHP, a key
      // ending in password or secret set in an INI-like file or in JSON; never one
      // left empty or taken from a variable ("${DB_PASS}", "getenv(...)").
      {"defined password", certain, "a password", Files::settings,
       compiled(R"re((?i)\bdefine\s*\(\s*["'][a-z0-9_]*(?:password|passwd|secret)[a-z0-9_]*["']\s*,\s*["']([^"'\s]+)["'])re"),
       nullptr},
      {"password variable", certain, "a password", Files::settings,
       compiled(R"re((?i)\$[a-z0-9_]*(?:password|passwd|secret)\s*=\s*["']([^"'\s]+)["'])re"), nullptr},
      {"password setting", certain, "a password", Files::settings,
       compiled(R"re((?im)^[ \t]*["']?(?:[a-z0-9_.-]*[._-])?(?:password|passwd|pwd|secret|secret_key|secret_access_key|client_secret)["']?[ \t]*[=:][ \t]*(?![$%<{]|getenv|env\()["']?([^\s"'#;]{4,}))re"),
       nullptr},
      {"password member", certain, "a password", Files::settings,
       compiled(R"re((?i)"(?:[a-z0-9_]*_)?(?:password|passwd|secret|secret_key|secret_access_key|client_secret)"\s*:\s*"(?![$%<{])([^"\s]{4,})")re"),
       nullptr},
      {"literal in source", uncertain, "a secret-looking name set to a literal", Files::source, nullptr,
       literal_assignment},
      // A program carries its self-tests' keys and the frames of the keys it makes.
      {"key in a program", uncertain, "bytes shaped like a private key (DER) inside a program", Files::programs,
       nullptr, key_in_program},
      // A program's tables and data hold long base64 texts of their own.
      {"long base64", uncertain, "a long base64 text that decodes to no key the scan knows", Files::not_programs,
       nullptr, base64_unknown},
  };
  return *rows;
}

bool reads(const Shape& s, const File& f) {
  switch (s.files) {
    case Files::all: return true;
    case Files::settings: return f.settings;
    case Files::source: return f.source;
    case Files::programs: return f.program;
    case Files::not_programs: return !f.program;
  }
  return false;
}

// One file's bytes, looked at in windows of kChunk with kCarried of the last
// one kept: the first certain find of its rows, and the first uncertain one.
struct Content {
  File file;
  std::string window;
  size_t looked = 0;  // bytes of the window looked at already
  bool decided = false;
  std::optional<std::string> certain, doubt;

  void feed(std::string_view piece) {
    if (certain) return;
    window.append(piece);
    if (window.size() - looked >= kChunk) look();
  }
  void finish() {
    if (!certain && (window.size() > looked || window.empty())) look();
  }
  void look() {
    if (!decided) {
      file.program = program(window);
      decided = true;
    }
    for (const Shape& s : shapes()) {
      if (certain) break;
      if (s.tier == Tier::uncertain && doubt) continue;
      if (!reads(s, file)) continue;
      std::optional<std::string> why;
      if (s.re) {
        if (real(*s.re, window)) why = std::string();
      } else if (s.test) {
        why = s.test(window, file);
      }
      if (!why) continue;
      std::string words = why->empty() ? std::string(s.why) : std::move(*why);
      (s.tier == Tier::certain ? certain : doubt) = std::move(words);
    }
    file.start = false;
    if (window.size() > kCarried) window.erase(0, window.size() - kCarried);
    looked = window.size();
  }
};

// ---------------------------------------------------------------- archives

enum class Form : uint8_t { none, zip, tar, tar_gz, gz, unread };

// What a file's name says it is, and for one not looked into, its kind's word.
std::pair<Form, std::string_view> form_of(std::string_view lower) {
  if (lower.ends_with(".zip")) return {Form::zip, ""};
  if (lower.ends_with(".tar")) return {Form::tar, ""};
  if (lower.ends_with(".tar.gz") || lower.ends_with(".tgz")) return {Form::tar_gz, ""};
  if (lower.ends_with(".gz")) return {Form::gz, ""};
  static constexpr std::pair<std::string_view, std::string_view> kUnread[] = {
      {".7z", "a 7z archive"},          {".rar", "a RAR archive"},       {".tar.bz2", "a bzip2 archive"},
      {".tbz2", "a bzip2 archive"},     {".tbz", "a bzip2 archive"},     {".bz2", "a bzip2 file"},
      {".tar.xz", "an xz archive"},     {".txz", "an xz archive"},       {".xz", "an xz file"},
      {".tar.zst", "a zstd archive"},   {".tzst", "a zstd archive"},     {".zst", "a zstd file"},
      {".lzma", "an LZMA file"},        {".lz", "an lzip file"},         {".lz4", "an LZ4 file"}};
  for (const auto& [ending, word] : kUnread)
    if (lower.ends_with(ending)) return {Form::unread, word};
  return {Form::none, ""};
}

// The bytes of a ZIP archive as they were read, kept for the random access
// its reading needs: in memory while small, else in a private file the
// system removes when it is closed.
class Spool final : public ar::Source {
 public:
  ~Spool() override {
    if (file_) std::fclose(file_);
  }
  bool append(std::string_view piece) {
    if (!file_ && mem_.size() + piece.size() <= kInMemory) {
      mem_.append(piece);
      size_ += piece.size();
      return true;
    }
    if (!file_) {
      file_ = std::tmpfile();
      if (!file_ || !write(mem_, 0)) return false;
      mem_.clear();
      mem_.shrink_to_fit();
    }
    if (!write(piece, size_)) return false;
    size_ += piece.size();
    return true;
  }
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t at, char* into, size_t n) const override {
    if (at > size_ || n > size_ - at) return false;
    if (!file_) {
      std::memcpy(into, mem_.data() + at, n);
      return true;
    }
    for (size_t done = 0; done < n;) {
      const ssize_t got = ::pread(::fileno(file_), into + done, n - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

 private:
  static constexpr size_t kInMemory = 8 << 20;
  bool write(std::string_view bytes, uint64_t at) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t put = ::pwrite(::fileno(file_), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(at + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += static_cast<size_t>(put);
    }
    return true;
  }
  std::string mem_;
  std::FILE* file_ = nullptr;
  uint64_t size_ = 0;
};

class FileScan;

// The members of one archive, each scanned as a file of its own.
class MemberScans final : public ar::Members {
 public:
  // Both where FileScan is whole.
  explicit MemberScans(FileScan& owner);
  ~MemberScans() override;
  ar::Step begin(std::string_view path) override;
  ar::Step bytes(std::string_view piece) override;
  ar::Step end() override;
  ar::Step unread(std::string_view path, std::string_view why) override;

 private:
  FileScan& owner_;
  std::string path_;
  std::unique_ptr<FileScan> member_;
};

// One file of a site, or a member of an archive: its name's rules, its
// bytes' shapes, and the members of the archive it is.
class FileScan {
 public:
  FileScan(std::string_view name, const std::vector<std::string>& stored, ar::Budget& budget, size_t depth)
      : budget_(budget), depth_(depth), members_(*this) {
    const std::string lower = text::to_ascii_lower(name);
    const std::string settings = settings_name(name);
    content_.file.stored = &stored;
    content_.file.settings = ends_with_one_of(settings, kSettingsEndings);
    content_.file.source = ends_with_one_of(settings, kSourceEndings);
    stored_ = &stored;
    const auto [form, word] = form_of(undecorated(lower));
    form_ = form;
    if (form_ == Form::unread) {
      add({"", fmt::format("{}, not looked into", word), Tier::uncertain, Said::is});
    } else if (form_ != Form::none && depth_ >= kDeepest) {
      add({"", fmt::format("an archive inside {} others, deeper than the scan looks", kDeepest), Tier::certain,
           Said::is});
      form_ = Form::none;
    }
    if (form_ == Form::tar) tar_.emplace(members_, budget_);
    if (form_ == Form::tar_gz) {
      tar_.emplace(members_, budget_);
      gz_.emplace([this](std::string_view piece) { return tar_->feed(piece); }, budget_);
    }
    if (form_ == Form::gz) {
      // A gzip file holds one file, named as it is without ".gz".
      std::string inner = fs::path(std::string(name)).filename().native();
      inner.resize(inner.size() - std::min<size_t>(inner.size(), 3));
      gz_.emplace([this](std::string_view piece) { return members_.bytes(piece); }, budget_);
      gz_inner_ = inner.empty() ? std::string("file") : std::move(inner);
    }
  }

  const std::vector<std::string>& stored() const { return *stored_; }
  ar::Budget& budget() { return budget_; }
  size_t depth() const { return depth_; }

  void feed(std::string_view piece) {
    content_.feed(piece);
    if (stop_ || form_ == Form::none || form_ == Form::unread) return;
    ar::Step step;
    if (form_ == Form::zip) {
      if (!spool_.append(piece)) step = std::unexpected(ar::Stop{ar::Stop::damaged, "it could not be kept to be read"});
    } else if (form_ == Form::tar) {
      step = tar_->feed(piece);
    } else {
      if (form_ == Form::gz && !gz_began_) {
        gz_began_ = true;
        step = members_.begin(gz_inner_);
      }
      if (step) step = gz_->feed(piece);
    }
    if (!step) stop_ = std::move(step.error());
  }

  std::vector<Finding> finish() {
    content_.finish();
    if (!stop_ && form_ != Form::none && form_ != Form::unread) {
      ar::Step step;
      switch (form_) {
        case Form::zip: step = ar::zip(spool_, members_, budget_); break;
        case Form::tar: step = tar_->finish(); break;
        case Form::tar_gz:
          step = gz_->finish();
          if (step) step = tar_->finish();
          break;
        case Form::gz:
          if (!gz_began_) step = members_.begin(gz_inner_);
          if (step) step = gz_->finish();
          if (step) step = members_.end();
          break;
        default: break;
      }
      if (!step) stop_ = std::move(step.error());
    }
    if (stop_ && stop_->kind != ar::Stop::by_reader) {
      const std::string_view what = stop_->kind == ar::Stop::damaged     ? "a damaged archive"
                                    : stop_->kind == ar::Stop::too_large ? "an archive too large to look into"
                                                                         : "an archive bomb";
      add({"", fmt::format("{}: {}", what, stop_->detail), Tier::certain, Said::is});
    }
    // What its members hold says more than the archive's own bytes do: a
    // stored member's secret shows in both.
    const bool member_certain = std::ranges::any_of(
        found_, [](const Finding& f) { return !f.where.empty() && f.tier == Tier::certain; });
    std::vector<Finding> out;
    if (content_.certain && !member_certain) out.push_back({"", *content_.certain, Tier::certain, Said::holds});
    if (content_.doubt) out.push_back({"", *content_.doubt, Tier::uncertain, Said::holds});
    for (auto& f : found_) out.push_back(std::move(f));
    if (dropped_) out.push_back({"", fmt::format("{} more finds inside it", dropped_), Tier::certain, Said::holds});
    return out;
  }

  // A find of this file or of a member, kept while there are few of its tier.
  void add(Finding f) {
    size_t& kept = f.tier == Tier::certain ? certain_ : uncertain_;
    if (kept >= kKept) {
      if (f.tier == Tier::certain) ++dropped_;
      return;
    }
    ++kept;
    found_.push_back(std::move(f));
  }
  // Enough certain finds to refuse the archive: the rest of it need not be read.
  bool full() const { return certain_ >= kKept; }

 private:
  ar::Budget& budget_;
  size_t depth_;
  const std::vector<std::string>* stored_ = nullptr;
  Content content_;
  Form form_ = Form::none;
  MemberScans members_;
  Spool spool_;
  std::optional<ar::Tar> tar_;
  std::optional<ar::Gunzip> gz_;
  std::string gz_inner_;
  bool gz_began_ = false;
  std::optional<ar::Stop> stop_;
  std::vector<Finding> found_;
  size_t certain_ = 0, uncertain_ = 0, dropped_ = 0;
};

MemberScans::MemberScans(FileScan& owner) : owner_(owner) {}
MemberScans::~MemberScans() = default;

ar::Step MemberScans::begin(std::string_view path) {
  path_ = path;
  const std::string name = fs::path(std::string(path)).filename().native();
  member_.reset();
  if (const auto why = secret_name(name)) {
    owner_.add({path_, std::string(*why), Tier::certain, Said::named});
    return {};
  }
  member_ = std::make_unique<FileScan>(name, owner_.stored(), owner_.budget(), owner_.depth() + 1);
  return {};
}

ar::Step MemberScans::bytes(std::string_view piece) {
  if (member_) member_->feed(piece);
  return {};
}

ar::Step MemberScans::end() {
  if (!member_) return {};
  for (auto& f : member_->finish())
    owner_.add({f.where.empty() ? path_ : path_ + ":" + f.where, std::move(f.why), f.tier, f.said});
  member_.reset();
  // An archive of many secrets is refused for the first ones; the rest need not be read.
  if (owner_.full()) return std::unexpected(ar::Stop{ar::Stop::by_reader, ""});
  return {};
}

ar::Step MemberScans::unread(std::string_view path, std::string_view why) {
  owner_.add({std::string(path), std::string(why), Tier::uncertain, Said::is});
  return {};
}

std::function<void(const fs::path&, uint64_t)>& read_hook() {
  static std::function<void(const fs::path&, uint64_t)> hook;
  return hook;
}

}  // namespace

// ---------------------------------------------------------------- public

std::string_view undecorated(std::string_view n) {
  for (bool cut = true; cut;) {
    cut = false;
    if (n.size() > 2 && n.front() == '#' && n.back() == '#') {
      n = n.substr(1, n.size() - 2);
      cut = true;
      continue;
    }
    for (std::string_view ending : kBackupEndings)
      if (n.size() > ending.size() && n.ends_with(ending)) {
        n.remove_suffix(ending.size());
        cut = true;
        break;
      }
    if (cut) continue;
    size_t digits = n.size();
    while (digits > 0 && n[digits - 1] >= '0' && n[digits - 1] <= '9') --digits;
    if (digits < n.size() && digits >= 2 && n[digits - 1] == '.') {
      n = n.substr(0, digits - 1);
      cut = true;
    }
  }
  return n;
}

namespace {

std::optional<std::string_view> name_of_secret(std::string_view n, bool keys) {
  // ".env", "prod.env", ".env.production", "app.env.staging", "env.production", "env.json"
  if (n.ends_with(".env")) return "an environment file";
  if (const size_t at = n.find(".env."); at != std::string_view::npos && env_rest_secret(n.substr(at + 5)))
    return "an environment file";
  if (n.starts_with("env.") && env_rest_secret(n.substr(4))) return "an environment file";
  // Written without their dot ("env", "npmrc"), they hold what the dot-files do.
  if (n == "env") return "an environment file";
  if (n == "npmrc") return "an npm settings file";
  if (one_of(n, kDotlessCredentialFiles)) return "a credentials file";
  if (one_of(n, kCredentialFiles) || n == "secrets" || (n.starts_with("client_secret") && n.ends_with(".json")))
    return "a credentials file";
  // Firebase's service account keys: "myproj-firebase-adminsdk-ab12c-0123456789.json".
  if (n.find("-adminsdk-") != std::string_view::npos && n.ends_with(".json")) return "a service account key";
  // Terraform's state holds every secret it made, its variables the ones given to it.
  if (n.find(".tfstate") != std::string_view::npos) return "a Terraform state file";
  if (n.ends_with(".tfvars") || n.ends_with(".tfvars.json")) return "a Terraform variables file";
  if (n == "wp-config.php") return "a WordPress settings file";
  if (!keys) return std::nullopt;
  for (std::string_view ending : kKeyEndings)
    if (n.ends_with(ending)) return "a key or certificate file";
  if (n.starts_with("id_") && n.find('.') == std::string_view::npos) return "an SSH key";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> secret_name(std::string_view name) {
  const std::string lower = text::to_ascii_lower(name);
  const std::string_view n = undecorated(lower);
  if (auto why = name_of_secret(n, true)) return why;
  // With ".txt" added, a secret's file is served as text and holds what it
  // held ("secrets.json.txt", ".env.txt"); a key's or certificate's is judged
  // by its bytes, since a certificate shown as text is no secret.
  if (n.size() > 4 && n.ends_with(".txt")) return name_of_secret(undecorated(n.substr(0, n.size() - 4)), false);
  return std::nullopt;
}

std::vector<Finding> findings(std::string_view bytes, std::string_view name, const std::vector<std::string>& stored) {
  ar::Budget budget;
  FileScan scan(name, stored, budget, 0);
  for (size_t at = 0; at < bytes.size(); at += kChunk) scan.feed(bytes.substr(at, kChunk));
  return scan.finish();
}

std::optional<std::string> scan_text(std::string_view bytes, std::string_view name,
                                     const std::vector<std::string>& stored) {
  for (auto& f : findings(bytes, name, stored))
    if (f.tier == Tier::certain) return std::move(f.why);
  return std::nullopt;
}

Reader::Reader() : hasher_(std::make_unique<crypto::FileHasher>(crypto::Digest::sha256)) {}
Reader::~Reader() = default;

Result<Scanned> Reader::scan(const fs::path& file, std::string_view name, const std::vector<std::string>& stored) {
  // O_NONBLOCK: a pipe put in place of the file never makes the open wait.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(last_os_error());
  fsx::File f(fd);
  struct stat before{};
  if (::fstat(fd, &before) != 0) return std::unexpected(last_os_error());
  if (!S_ISREG(before.st_mode)) return std::unexpected(msg("it is not a plain file"));
  ar::Budget budget;
  FileScan scan(name, stored, budget, 0);
  uint64_t read = 0;
  const auto& hook = read_hook();
  auto digest = PL_TRY(hasher_->digest_read(fd, static_cast<uint64_t>(before.st_size), [&](crypto::Bytes block) {
    scan.feed(std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
    read += block.size();
    if (hook) hook(file, read);
    return ok();
  }));
  Scanned out;
  out.sha256 = ids::hex(digest);
  out.size = read;
  // What was read is the file only if the file is still the one opened, as
  // it was, and its path still leads to it.
  struct stat after{}, named{};
  out.steady = ::fstat(fd, &after) == 0 && fsx::same_state(before, after) &&
               read == static_cast<uint64_t>(before.st_size) && ::lstat(file.c_str(), &named) == 0 &&
               named.st_dev == before.st_dev && named.st_ino == before.st_ino;
  out.found = scan.finish();
  return out;
}

void set_read_hook(std::function<void(const fs::path&, uint64_t)> hook) { read_hook() = std::move(hook); }

}  // namespace pl::publish::secret_scan
