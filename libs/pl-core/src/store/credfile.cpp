#include "pl/store/credfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "pl/base/fsx.hpp"
#include "pl/json/json.hpp"
#include "pl/base/text.hpp"

namespace pl::credfile {

namespace {

std::string_view without_profile(std::string_view account) { return account.substr(0, account.find('#')); }

// The path's last component, or the whole path when it has none ("/", "..").
std::string display_name(const fs::path& path) {
  std::string last;
  for (const auto& c : path) {
    const std::string& s = c.native();
    if (s.empty() || s == ".") continue;
    last = s;
  }
  if (last.empty() || last == ".." || last == "/") return text::from_utf8_lossy(path.native());
  return text::from_utf8_lossy(last);
}

// The operating system's short description of the failure, as in "permission denied".
std::string short_reason(int errnum) {
  char buf[256];
  std::string s = strerror_r(errnum, buf, sizeof buf);
  if (!s.empty()) s[0] = text::ascii_lower(s[0]);
  return s;
}

Error could_not_read(std::string_view name, int errnum) {
  return msg(fmt::format("{} could not be read ({}).", name, short_reason(errnum)));
}

Error too_big(std::string_view name) {
  return msg(fmt::format("{} is too big to be a key (over {} KB). Is it the right file?", name, max_size / 1024));
}

bool filled_string(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  const std::string* s = v ? v->as_string() : nullptr;
  return s && !text::trim_unicode(*s).empty();
}

}  // namespace

std::optional<Kind> kind_of(std::string_view account) {
  std::string_view a = without_profile(account);
  if (a == "asc:key_p8") return Kind::PrivateKey;
  if (a == "play:service_account_json" || a == "chrome:service_account_json") return Kind::ServiceAccountJson;
  return std::nullopt;
}

Checked<Info> validate(Kind kind, std::string_view text) {
  Info info;
  if (kind == Kind::PrivateKey) {
    static constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----";
    static constexpr std::string_view kEnd = "-----END PRIVATE KEY-----";
    auto begin = text.find(kBegin);
    auto end = text.find(kEnd);
    if (begin == std::string_view::npos || end == std::string_view::npos || end <= begin)
      return std::unexpected(fmt::format("That is not an App Store Connect key: a .p8 file holds a {} block.", kBegin));
    return info;
  }
  auto value = json::parse_value(text);
  if (!value) return std::unexpected(std::string("That is not a service account key: it is not a JSON file."));
  const json::Object* o = value->as_object();
  const json::Value* type = o ? o->find("type") : nullptr;
  const std::string* type_text = type ? type->as_string() : nullptr;
  if (!type_text || *type_text != "service_account")
    return std::unexpected(std::string(
        "That JSON is not a service account key: its type is not service_account. In Google Cloud, open the service "
        "account, Keys, Add key, JSON."));
  if (!filled_string(*o, "client_email"))
    return std::unexpected(std::string("That service account key has no client_email, so it is not complete."));
  if (!filled_string(*o, "private_key"))
    return std::unexpected(std::string("That service account key has no private_key, so it is not complete."));
  info.client_email = std::string(text::trim_unicode(*o->find("client_email")->as_string()));
  return info;
}

Result<Loaded> read_file(std::string_view account, const fs::path& path) {
  auto kind = kind_of(account);
  if (!kind) return std::unexpected(msg(fmt::format("{} is a token, not a file: type or paste it.", without_profile(account))));
  std::string name = display_name(path);

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unexpected(msg(fmt::format("{} was not found.", text::from_utf8_lossy(path.native()))));
    return std::unexpected(could_not_read(name, errno));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(msg(fmt::format("{} is not a file.", name)));
  if (static_cast<uint64_t>(st.st_size) > max_size) return std::unexpected(too_big(name));

  // O_NONBLOCK: a pipe swapped in after the check must not make the open wait.
  fsx::File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!f) return std::unexpected(could_not_read(name, errno));
  std::string bytes;
  char buf[16384];
  while (bytes.size() <= max_size) {
    size_t want = std::min(sizeof buf, static_cast<size_t>(max_size + 1 - bytes.size()));
    ssize_t n = ::read(f.fd(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(could_not_read(name, errno));
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  if (bytes.size() > max_size) return std::unexpected(too_big(name));

  if (!text::is_utf8(bytes)) return std::unexpected(msg(fmt::format("{} is not a text file, so it is not a key.", name)));
  std::string trimmed(text::trim_unicode(bytes));
  if (trimmed.empty()) return std::unexpected(msg(fmt::format("{} is empty.", name)));
  auto checked = validate(*kind, trimmed);
  if (!checked) return std::unexpected(msg(fmt::format("{}: {}", name, checked.error())));
  Info info = std::move(*checked);
  info.file_name = name;
  if (*kind == Kind::PrivateKey) info.key_id = key_id_from_name(name);
  return Loaded{std::move(trimmed), std::move(info)};
}

Result<std::optional<Info>> validate_account(std::string_view account, std::string_view value) {
  auto kind = kind_of(account);
  if (!kind) return std::optional<Info>();
  auto checked = validate(*kind, text::trim_unicode(value));
  if (!checked) return std::unexpected(msg(std::move(checked).error()));
  return std::optional<Info>(std::move(*checked));
}

std::optional<std::string> key_id_from_name(std::string_view name) {
  static constexpr std::string_view kPrefix = "AuthKey_";
  if (name.size() != 21 || !name.starts_with(kPrefix)) return std::nullopt;
  std::string_view id = name.substr(8, 10);
  bool alnum = std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!alnum || name[18] != '.' || (name[19] != 'p' && name[19] != 'P') || name[20] != '8') return std::nullopt;
  return std::string(id);
}

bool is_plain(std::string_view account) {
  static constexpr std::string_view kPlain[] = {"asc:key_id",     "asc:issuer",     "amo:issuer",
                                                "gitlab:host",    "dockerhub:user", "edge:client_id",
                                                "chrome:client_id", "s3:access_key_id"};
  return std::ranges::find(kPlain, without_profile(account)) != std::end(kPlain);
}

}  // namespace pl::credfile
