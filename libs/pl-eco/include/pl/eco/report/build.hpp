#pragma once
// Building a problem report: the facts gathered for a draft, the report made
// from them, the cleaning of a report that comes back from the window, and
// the size limits of each field and of the whole report. Lengths count
// Unicode scalar values.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/eco/report/model.hpp"
#include "pl/json/record.hpp"
#include "pl/runner/redact.hpp"

namespace pl {
class Context;
}

namespace pl::eco::report {

namespace fs = std::filesystem;

// The compact JSON of a whole report stays within this many bytes.
inline constexpr size_t kBodyLimit = 32'768;

// What the program knows for a draft.
struct Facts {
  std::string app_version;
  std::optional<std::string> os_version;
  std::optional<std::string> mac_model;
  std::vector<std::string> context;
  std::optional<ReportJob> job;
  std::vector<std::string> log;    // oldest first
  std::vector<std::string> extra;  // lines the caller adds (a crash's record)
  friend bool operator==(const Facts&, const Facts&) = default;
};

// Where the system facts come from: a Mac's two programs, else the system's
// os-release file (the first that exists) and the firmware's product name.
struct FactTools {
  std::string sw_vers = "sw_vers";  // found on the PATH
  std::string sysctl = "/usr/sbin/sysctl";
  std::vector<fs::path> os_release = {"/etc/os-release", "/usr/lib/os-release"};
  fs::path product_name = "/sys/class/dmi/id/product_name";
};

// Gathers the facts for a draft; a fact that cannot be had is absent.
Facts facts(Context& context, const Draft& draft, const FactTools& tools = {});
// "macOS " and the system's version, or none.
std::optional<std::string> macos_version(const fs::path& folder, const FactTools& tools = {});
// The system's name and version: a Mac's "macOS 14.5", else os-release's
// PRETTY_NAME (or NAME and VERSION_ID), such as "Debian GNU/Linux 12
// (bookworm)"; none when neither can be read.
std::optional<std::string> os_version(const fs::path& folder, const FactTools& tools = {});
// The Mac's model identifier when it has a valid shape, or none.
std::optional<std::string> mac_model(const fs::path& folder, const FactTools& tools = {});
// The computer's model: a Mac's identifier, else the firmware's product name
// ("ThinkPad X1 Carbon Gen 9") when it is readable, one short line and not a
// maker's placeholder; none otherwise.
std::optional<std::string> machine_model(const fs::path& folder, const FactTools& tools = {});
// The firmware's product name of this computer, as machine_model takes it, or none.
std::optional<std::string> firmware_model(const FactTools& tools = {});

// The report of a draft; `id` from new_id(), `created` the current time.
Report build(const Draft& draft, const Facts& facts, std::string_view home, const runner::Redactor& known,
             std::string id, std::string created);
// A report that came back from the window, cleaned before it is saved or sent.
Report clamp(Report report, std::string_view home, const runner::Redactor& known);
// 12 lower-case hexadecimal digits of a random version-4 UUID.
std::string new_id();

// At most n characters; a cut never ends in a mask's bullets.
std::string cut(std::string_view text, size_t n);
// At most n characters; a cut text is redacted again, then cut once more.
std::string fit(std::string_view text, size_t n, std::string_view home, const runner::Redactor& known);
// A longer text as its first n - 1 characters and "…".
std::string clip(std::string_view text, size_t n);
// The first 20 entries, each redacted and fitted to 80 characters.
std::vector<std::string> items(const std::vector<std::string>& list, std::string_view home,
                               const runner::Redactor& known);
// The last 200 lines, redacted together, of at most 300 characters each and
// 16,000 in all (one line always stays).
std::vector<std::string> log_lines(const std::vector<std::string>& lines, std::string_view home,
                                   const runner::Redactor& known);
// The reply address made visible, trimmed and clipped to 200; none when empty.
std::optional<std::string> reply_to(const std::optional<std::string>& email);
// Whether the text has the shape of a Mac model identifier ("MacBookPro18,3").
bool model_ok(std::string_view text);
// Whether a report's model is one this machine could have sent: a Mac model
// identifier, or exactly this computer's firmware product name.
bool model_ok_here(std::string_view text, const FactTools& tools = {});
// The report with its oldest log lines dropped until its compact JSON fits.
Report under_body_limit(Report report);

}  // namespace pl::eco::report

template <>
struct pl::json::Record<pl::eco::report::Facts> {
  using T = pl::eco::report::Facts;
  static constexpr std::string_view name = "Facts";
  static constexpr auto fields = std::make_tuple(
      Field<&T::app_version>{"app_version", Need::Required}, Field<&T::os_version>{"os_version", Need::Optional},
      Field<&T::mac_model>{"mac_model", Need::Optional}, Field<&T::context>{"context", Need::Default},
      Field<&T::job>{"job", Need::Optional}, Field<&T::log>{"log", Need::Default},
      Field<&T::extra>{"extra", Need::Default, Emit::OmitIfEmpty});
};
