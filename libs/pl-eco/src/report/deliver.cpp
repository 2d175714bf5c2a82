// Delivering problem reports: the text form, the saved files, posting to the
// report address and the mail draft to the maker.
#include "pl/eco/report/deliver.hpp"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/base/unicode.hpp"
#include "pl/eco/report/build.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/model/command.hpp"
#include "pl/net/http.hpp"
#include "pl/runner/run.hpp"
#include "pl/store/durable.hpp"
#include "pl/store/names.hpp"

namespace pl::eco::report {

namespace {

constexpr std::chrono::seconds kPostLimit{15};
constexpr std::chrono::seconds kOpenLimit{10};

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  return fmt::format("{}", fmt::join(parts, sep));
}

bool is_report_address(std::string_view s) { return s.starts_with("https://") || s.starts_with("http://"); }

}  // namespace

std::string to_text(const Report& r) {
  std::string out = fmt::format("Portlark report {}\n\nWhat happened\n{}\n", r.id, r.message);
  std::string details;
  auto detail = [&](std::string_view label, std::string_view value) {
    details += fmt::format("{}: {}\n", label, value);
  };
  if (r.app_version) detail("Version", *r.app_version);
  // The fields keep their names for the receiver; off a Mac they hold the
  // system's name and the computer's model.
  if (r.os_version) detail(r.os_version->starts_with("macOS") ? "macOS" : "System", *r.os_version);
  if (r.mac_model) detail(model_ok(*r.mac_model) ? "Mac" : "Computer", *r.mac_model);
  if (r.context && !r.context->empty()) detail("Context", joined(*r.context, ", "));
  if (r.email) detail("Reply to", *r.email);
  if (r.job) {
    std::string job = r.job->kind + " " + r.job->state;
    if (r.job->error) job += ": " + *r.job->error;
    detail("Job", job);
  }
  if (!details.empty() || r.log) out += "\nPortlark added\n" + details;
  if (r.log) {
    const size_t n = r.log->size();
    out += fmt::format("\nLog, last {} line{}\n{}\n", n, n == 1 ? "" : "s", joined(*r.log, "\n"));
  }
  return out;
}

std::string base_name(const Report& r) {
  std::string stamp(text::first_chars(r.created, 19));
  for (char& c : stamp)
    if (c == ':') c = '-';
  return store::sanitize(stamp) + "-" + store::sanitize(r.id);
}

Checked<fs::path> save(const Report& report, const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(ec.value()).display());
  const std::string base = base_name(report);
  if (auto written = store::write_atomic(folder / (base + ".json"), json::to_pretty(report)); !written)
    return std::unexpected(written.error().display());
  const fs::path text = folder / (base + ".txt");
  if (auto written = store::write_atomic(text, to_text(report)); !written)
    return std::unexpected(written.error().display());
  return text;
}

Delivery Delivery::real(const Context& context) {
  Delivery d;
#if defined(__APPLE__)
  constexpr bool mac = true;
#else
  constexpr bool mac = false;
#endif
  // Elsewhere "/usr/bin/open" may be another program (openvt on Debian).
  std::error_code ec;
  if (mac && fs::exists("/usr/bin/open", ec)) {
    d.opener = "/usr/bin/open";
  } else {
    d.opener = "xdg-open";
    d.reveal_folder = true;
  }
  d.folder = context.root() / "reports";
  d.endpoint = report::endpoint();
  return d;
}

std::optional<std::string> endpoint() {
  const char* value = std::getenv("PORTLARK_REPORT_URL");
  const std::string_view text = value && text::is_utf8(value) ? std::string_view(value) : std::string_view();
  return endpoint_from(text, "");
}

std::optional<std::string> endpoint_from(std::string_view value, std::string_view fallback) {
  for (std::string_view candidate : {value, fallback}) {
    const std::string_view trimmed = text::trim_unicode(candidate);
    if (is_report_address(trimmed)) return std::string(trimmed);
  }
  return std::nullopt;
}

std::expected<void, PostFailure> post(const Report& report, std::string_view address) {
  http::Options options;
  options.user_agent = "Portlark/0.1.0";
  options.total = kPostLimit;
  auto client = http::Client::create(std::move(options));
  if (!client) return std::unexpected(PostFailure{false, client.error()});
  http::Request request;
  request.method = http::Method::post;
  request.url = std::string(address);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json::to_compact(report);
  auto answer = client->send(request);
  if (!answer) {
    const bool offline = answer.error().kind == http::Failure::Kind::connect ||
                         answer.error().kind == http::Failure::Kind::timeout;
    return std::unexpected(PostFailure{offline, answer.error().text});
  }
  if (answer->status >= 200 && answer->status <= 299) return {};
  if (answer->body) {
    if (auto body = json::parse_value(*answer->body))
      if (const json::Value* error = body->find("error"); error && error->as_string())
        return std::unexpected(PostFailure{false, *error->as_string()});
  }
  return std::unexpected(PostFailure{false, fmt::format("The service answered {}.", http::status_text(answer->status))});
}

std::expected<std::string, PostFailure> post_report(const Report& report, const Delivery& delivery) {
  auto saved = save(report, delivery.folder);
  if (!saved) return std::unexpected(PostFailure{false, saved.error()});
  if (!delivery.endpoint) return std::unexpected(PostFailure{false, "No report address."});
  if (auto sent = post(report, *delivery.endpoint); !sent) return std::unexpected(sent.error());
  return saved->string();
}

Checked<Drafted> draft(const Report& report, const Delivery& delivery) {
  const fs::path saved = PL_TRY(save(report, delivery.folder));
  const std::string name = saved.filename().string();
  const Mailto mail = mailto(report, name);
  if (auto opened = open(delivery.opener, {mail.url}, delivery.folder); !opened)
    return std::unexpected("Could not open Mail: " + opened.error());
  if (!mail.shortened) return Drafted{How::mail_draft, saved.string()};
  const std::vector<std::string> reveal =
      delivery.reveal_folder ? std::vector<std::string>{saved.parent_path().string()}
                             : std::vector<std::string>{"-R", saved.string()};
  PL_TRY(open(delivery.opener, reveal, delivery.folder));
  return Drafted{How::mail_draft_with_file, saved.string()};
}

Mailto mailto(const Report& report, std::string_view file_name) {
  const std::string subject = "[portlark] report " + store::sanitize(report.id);
  const std::string head = fmt::format("mailto:{}?subject={}&body=", kSupportAddress, pct(subject));
  const std::string text = to_text(report);
  std::string body = pct(text);
  if (head.size() + body.size() <= kMailtoLimit) return {head + body, false};
  const std::string note = pct(fmt::format("\n\n[Portlark saved the full report as {}. Please attach it.]", file_name));
  const size_t used = head.size() + note.size();
  const size_t budget = used > kMailtoLimit ? 0 : kMailtoLimit - used;
  std::string kept;
  for (size_t i = 0; i < text.size();) {
    size_t bad = 0;
    size_t len = text::utf8_sequence(text, i, &bad);
    if (len == 0) len = bad;
    std::string piece = pct(std::string_view(text).substr(i, len));
    if (kept.size() + piece.size() > budget) break;
    kept += piece;
    i += len;
  }
  return {head + kept + note, true};
}

std::string pct(std::string_view text) { return http::query_escape(text); }

Checked<void> open(const std::string& program, const std::vector<std::string>& arguments, const fs::path& folder) {
  auto ran = runner::capture(model::CommandSpec(program, arguments), folder, kOpenLimit);
  if (!ran) return std::unexpected(ran.error().display());
  return {};
}

}  // namespace pl::eco::report
