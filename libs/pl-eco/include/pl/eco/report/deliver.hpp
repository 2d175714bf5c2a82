#pragma once
// How a problem report leaves: always saved first (as JSON and as plain
// text) in the reports folder, then posted to the report address or put into
// a mail draft to the maker.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/eco/report/model.hpp"
#include "pl/json/record.hpp"

namespace pl {
class Context;
}

namespace pl::eco::report {

namespace fs = std::filesystem;

inline constexpr std::string_view kSupportAddress = "support@toviklabs.com";
// Mail programs refuse longer mailto addresses.
inline constexpr size_t kMailtoLimit = 1800;

// The plain-text form of a report.
std::string to_text(const Report& report);
// "{created's first 19 characters, ':' as '-'}-{id}", each part in file-name form.
std::string base_name(const Report& report);
// Writes "{base}.json" and "{base}.txt" into the folder (made when missing);
// the text file's path, or the system's error text.
Checked<fs::path> save(const Report& report, const fs::path& folder);

struct Delivery {
  std::string opener;  // opens addresses and files
  fs::path folder;     // where reports are saved
  std::optional<std::string> endpoint;
  // The opener shows a file by opening the folder that holds it (xdg-open
  // has no "-R").
  bool reveal_folder = false;

  // "/usr/bin/open" on a Mac, xdg-open elsewhere; the store's "reports"
  // folder; the address from the environment.
  static Delivery real(const Context& context);
};

// The report address from `PORTLARK_REPORT_URL`, or none.
std::optional<std::string> endpoint();
// The value, else the fallback, when it starts with "https://" or "http://"
// once trimmed.
std::optional<std::string> endpoint_from(std::string_view value, std::string_view fallback);

struct PostFailure {
  bool offline = false;  // not reached, or no answer in time
  std::string message;
  friend bool operator==(const PostFailure&, const PostFailure&) = default;
};

enum class How : uint8_t { posted, mail_draft, mail_draft_with_file };

// Saves, then posts; the saved text file's path.
std::expected<std::string, PostFailure> post_report(const Report& report, const Delivery& delivery);
// Posts the report's compact JSON to the address.
std::expected<void, PostFailure> post(const Report& report, std::string_view address);

struct Drafted {
  How how = How::mail_draft;
  std::string file;  // the saved text file's path
};
// Saves, then opens a mail draft (and shows the saved file when the draft
// had to be shortened).
Checked<Drafted> draft(const Report& report, const Delivery& delivery);

struct Mailto {
  std::string url;
  bool shortened = false;
};
// The mail address of a draft to the maker, at most 1,800 bytes.
Mailto mailto(const Report& report, std::string_view file_name);
// Percent-encoding of every UTF-8 byte but ASCII letters, digits and "-._~".
std::string pct(std::string_view text);
// Runs the opener in the folder with a limit of 10 seconds.
Checked<void> open(const std::string& program, const std::vector<std::string>& arguments, const fs::path& folder);

}  // namespace pl::eco::report

template <>
struct pl::json::Enum<pl::eco::report::How> {
  static constexpr std::array<std::string_view, 3> names = {"posted", "mail_draft", "mail_draft_with_file"};
};
template <>
struct pl::json::Record<pl::eco::report::PostFailure> {
  using T = pl::eco::report::PostFailure;
  static constexpr std::string_view name = "PostFailure";
  static constexpr auto fields = std::make_tuple(Field<&T::offline>{"offline", Need::Required},
                                                 Field<&T::message>{"message", Need::Required});
};
