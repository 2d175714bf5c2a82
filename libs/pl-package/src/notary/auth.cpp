/*
 * Turns a notarization sign-in choice into notarytool arguments and converts that choice to and
 * from JSON. For a key held in Accounts, AccountsKey::read collects the three stored parts, and
 * materialize then writes the private key to a folder of its own and returns an ApiKey that names
 * the file. auth_args renders whichever sign-in it is given, so a real run has to pass through
 * materialize first. The folder travels with the returned sign-in, and the caller must hold it for
 * as long as the tool needs the file.
 */
#include "pl/package/notary/auth.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/json/adjacent.hpp"
#include "pl/json/json.hpp"
#include "pl/package/exec.hpp"
#include "pl/store/secrets.hpp"

namespace pl::package {

namespace {

struct Part {
  std::string_view account;
  std::string_view label;
  bool trimmed;
};
// The order is fixed: AccountsKey::read takes values 0, 1 and 2 as key ID, issuer and private key.
constexpr std::array<Part, 3> kParts{{
    {notary::kKeyIdAccount, "Key ID", true},
    {notary::kIssuerAccount, "Issuer ID", true},
    {notary::kKeyP8Account, "private key (.p8)", false},
}};

// Zeroes a secret's text before its memory goes back.
struct Wiped {
  std::string text;
  // Capacity rather than size is cleared, so bytes beyond the current length go too.
  ~Wiped() { crypto::memzero(text.data(), text.capacity()); }
};

std::string join_and(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " and ";
    out += parts[i];
  }
  return out;
}

}  // namespace

namespace notary {

// A part counts as missing when the store fails to read it, has no entry, or holds only
// whitespace. The caller sees labels, not the underlying store error.
std::vector<std::string> accounts_key_missing(secrets::Secrets& secrets) {
  std::vector<std::string> missing;
  for (const auto& part : kParts) {
    auto got = secrets.get(part.account);
    bool present = got && *got && !text::trim_unicode(**got).empty();
    // Has to follow the presence test, which still reads the text.
    if (got && *got) crypto::memzero((*got)->data(), (*got)->capacity());
    if (!present) missing.emplace_back(part.label);
  }
  return missing;
}

std::vector<std::string> auth_args(const NotaryAuth& auth) {
  if (const auto* p = std::get_if<KeychainProfile>(&auth)) return {"--keychain-profile", p->name};
  if (const auto* k = std::get_if<ApiKey>(&auth))
    return {"--key", exec::arg(k->key_path), "--key-id", k->key_id, "--issuer", k->issuer};
  // Only FromAccounts gets here. The constants stand in for the key, which suits a displayed plan;
  // notarize swaps in a real ApiKey before it builds a command.
  return {"--key",
          std::string(kAccountsKeyPath),
          "--key-id",
          std::string(kAccountsKeyId),
          "--issuer",
          std::string(kAccountsIssuer)};
}

Result<Materialized> materialize(const NotaryAuth& auth, const std::optional<AccountsKey>& key) {
  // Other sign-ins pass through unchanged and bring no folder.
  if (!std::holds_alternative<FromAccounts>(auth)) return Materialized{auth, std::nullopt};
  if (!key) return std::unexpected(msg("the Accounts key was not read for this run"));
  KeyFolder folder = PL_TRY(TempFolder::make(kTempOther));
  if (::chmod(folder.path().c_str(), 0700) != 0) return std::unexpected(last_os_error());
  const std::string name = "AuthKey_" + key->key_id() + ".p8";
  // Opened relative to the folder and never through a link, so a key ID with
  // a slash cannot put the file anywhere else.
  const int dir = ::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(last_os_error());
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Saved now because the close below may overwrite errno.
  const int open_errno = errno;
  ::close(dir);
  if (fd < 0) return std::unexpected(io_error(open_errno));
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(io_error(err));
  };
  // The umask can take bits away from the mode given to openat; this sets exactly 0600.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  const auto& bytes = key->private_key();
  size_t done = 0;
  // write may accept only part of the key, so the loop resumes at the first unwritten byte. A
  // return of zero is reported as EIO, or the loop could spin forever.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so this result counts as well.
  if (::close(fd) != 0) return std::unexpected(last_os_error());
  ApiKey api{key->key_id(), key->issuer(), folder.path() / name};
  return Materialized{NotaryAuth(std::move(api)), std::move(folder)};
}

}  // namespace notary

Result<AccountsKey> AccountsKey::read(secrets::Secrets& secrets) {
  // All parts are checked before any is kept, so one message can name every gap, such as "Key ID
  // and Issuer ID".
  if (auto missing = notary::accounts_key_missing(secrets); !missing.empty())
    return std::unexpected(msg(fmt::format(
        "Notarization uses the App Store Connect key from Accounts, which lacks its {}. Add it in Accounts "
        "(Settings, Accounts); it must be a Team key, since an Individual key has no Issuer ID and cannot notarize.",
        join_and(missing))));
  std::array<Wiped, 3> values;
  for (size_t i = 0; i < kParts.size(); ++i) {
    auto got = PL_TRY(secrets.get(kParts[i].account));
    if (got) values[i].text = std::move(*got);
  }
  auto key_p8 = crypto::SecretBytes(crypto::as_bytes(values[2].text));
  // Both IDs lose surrounding whitespace from pasting, while the private key keeps its bytes as
  // stored.
  return AccountsKey(std::string(text::trim_unicode(values[0].text)), std::string(text::trim_unicode(values[1].text)),
                     std::move(key_p8));
}

}  // namespace pl::package

namespace pl::json {

namespace {
// Must stay in the order of the variant's alternatives: writing looks the name up by index(), and
// reading compares the tag's index with 0 and 2.
constexpr std::array<std::string_view, 3> kKinds{"keychain_profile", "api_key", "accounts_key"};
}

Status Codec<package::NotaryAuth>::read(In in, package::NotaryAuth& out) {
  auto tag = PL_TRY(read_adjacent_tag(in, kKinds, "NotaryAuth"));
  // This kind carries no data, so a `value` beside it is ignored; the other two fail without one.
  if (tag.index == 2) {
    out = package::FromAccounts{};
    return ok();
  }
  if (!tag.value) return std::unexpected(in.error_after("missing field `value`"));
  if (tag.index == 0) {
    package::KeychainProfile p;
    PL_TRY(read_into(*tag.value, p.name));
    out = std::move(p);
  } else {
    package::ApiKey k;
    PL_TRY(read_into(*tag.value, k));
    out = std::move(k);
  }
  return ok();
}

// The Accounts choice comes out as {"kind":"accounts_key"} with no value, the form read accepts.
void Codec<package::NotaryAuth>::write(Writer& w, const package::NotaryAuth& a) {
  w.begin_object();
  w.key("kind");
  w.string(kKinds[a.index()]);
  if (const auto* p = std::get_if<package::KeychainProfile>(&a)) {
    w.key("value");
    w.string(p->name);
  } else if (const auto* k = std::get_if<package::ApiKey>(&a)) {
    w.key("value");
    pl::json::write(w, *k);
  }
  w.end_object();
}

Value Codec<package::NotaryAuth>::to_value(const package::NotaryAuth& a) {
  Object o;
  o.set("kind", Value(kKinds[a.index()]));
  if (const auto* p = std::get_if<package::KeychainProfile>(&a)) o.set("value", Value(p->name));
  if (const auto* k = std::get_if<package::ApiKey>(&a)) o.set("value", pl::json::to_value(*k));
  return Value(std::move(o));
}

}  // namespace pl::json
