// Problem reports from the window: the preview of what a report would carry,
// sending it to the report address or handing it to the mail program, and
// what the crash guard found at start.
#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/bodies.hpp"
#include "pl/desktop/shell_cmds.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/eco/report/build.hpp"
#include "pl/eco/report/deliver.hpp"
#include "pl/eco/report/redact.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"
#include "pl/tools/known.hpp"

namespace pl::desktop {

namespace {

namespace report = eco::report;

// Bytes of the home path that are not valid UTF-8 are replaced, not refused, so a path always
// comes out. The preview and the later cleaning both take the home folder from here.
std::string home_text() { return text::from_utf8_lossy(store::home_dir().native()); }

// Only 1 is singular: 0 gives "0 lines".
std::string lines_of(size_t n) { return fmt::format("{} {}", n, n == 1 ? "line" : "lines"); }

// One description per include choice.
json::Value include_lines(const report::Facts& facts, report::Source source, size_t log_lines) {
  std::string app = "Portlark " + facts.app_version;
  // The system version and the Mac model are optional, and one that is absent leaves no stray
  // comma behind.
  if (facts.os_version) app += ", " + *facts.os_version;
  if (facts.mac_model) app += ", " + *facts.mac_model;
  json::Value log;
  const std::string count = lines_of(log_lines);
  // The first match wins: a crash with an excerpt, then a failed job, then product context, then
  // bare log lines. A failed job with 12 lines reads "The failed job and 12 lines"; a crash
  // without an excerpt falls through to the later cases. With nothing to describe, log keeps its
  // default value.
  if (source == report::Source::crash && !facts.extra.empty()) log = json::Value("The crash and " + count);
  else if (facts.job) log = json::Value("The failed job and " + count);
  else if (!facts.context.empty()) log = json::Value("Product kind and targets, " + count);
  else if (log_lines > 0) log = json::Value(count);
  json::Object out;
  out["app"] = json::Value(std::move(app));
  out["log"] = std::move(log);
  return json::Value(std::move(out));
}

// What the page sends back is redacted and cut again: it may have been edited.
report::Report clean(Context& ctx, const report::Report& r) {
  // Home folder and secrets are looked up anew on each call, not carried over from the preview.
  return report::clamp(r, home_text(), report::known_secrets(ctx));
}

// Gives a failure that happens before posting the same record shape as one from the posting
// itself.
json::Value failure_record(bool offline, std::string message) {
  return json::to_value(report::PostFailure{offline, std::move(message)});
}

// The mail draft through the desktop's mail opener when there is one; the
// saved file is shown when the draft could not carry all of it, or when
// there is no mail opener at all.
Checked<report::Drafted> draft_mail(const report::Report& r, const report::Delivery& delivery) {
#if defined(__APPLE__)
  return report::draft(r, delivery);
#else
  // Saving comes first because the draft names the saved file and the fallback shows it. If saving
  // fails, the function returns here and no mail program is opened.
  const fs::path saved = PL_TRY(report::save(r, delivery.folder));
  const std::string file = text::from_utf8_lossy(saved.native());
  // Stays true when xdg-email is not found, which leads to the saved file being shown below.
  bool shortened = true;
  if (tools::find("xdg-email")) {
    const report::Mailto mail = report::mailto(r, text::from_utf8_lossy(saved.filename().native()));
    // A failed opener ends the call with its error; the saved file is not shown in that case.
    if (auto opened = open_with("xdg-email", {mail.url}, delivery.folder); !opened)
      return std::unexpected("Could not open Mail: " + text(opened.error()));
    shortened = mail.shortened;
  }
  if (!shortened) return report::Drafted{report::How::mail_draft, file};
  if (auto shown = reveal(saved); !shown) return std::unexpected(text(shown.error()));
  return report::Drafted{report::How::mail_draft_with_file, file};
#endif
}

}  // namespace

namespace body {

// The report built here goes to the page as a record, and report_post and report_draft take such a
// record as their argument.
Answer report_preview(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const auto& draft = call.arg<report::Draft>(0);
  report::Facts facts = report::facts(**ctx, draft);
  // Must be set before the build and the include lines, since both are given these facts.
  if (draft.source == report::Source::crash) facts.extra = call.app().crash().excerpt;
  const std::string home = home_text();
  const report::KnownSecrets known = report::known_secrets_checked(**ctx);
  const report::Report built =
      report::build(draft, facts, home, known.masker, report::new_id(), store::now_rfc3339());
  json::Object out;
  out["report"] = json::to_value(built);
  out["text"] = json::Value(report::to_text(built));
  // Counted from the built report, not from the raw facts, so the number matches what would be
  // carried; no log counts as 0.
  out["lines"] = include_lines(facts, draft.source, built.log ? built.log->size() : 0);
  out["can_send"] = json::Value(report::endpoint().has_value());
  // How many secrets could not be read, so that the page can tell of them.
  out["unchecked"] = json::Value(static_cast<uint64_t>(known.unreadable));
  return Answer::success(json::Value(std::move(out)));
}

Answer report_post(Call& call) {
  auto ctx = call.app().core().context();
  // Offline is false here: the library context failed to open, and no sending was tried.
  if (!ctx) return Answer::failure_record(failure_record(false, ctx.error().display()));
  const report::Report r = clean(**ctx, call.arg<report::Report>(0));
  auto posted = report::post_report(r, report::Delivery::real(**ctx));
  if (!posted) return Answer::failure_record(json::to_value(posted.error()));
  return Answer::success(json::Value(text::from_utf8_lossy(*posted)));
}

Answer report_draft(Call& call) {
  auto ctx = call.app().core().context();
  if (!ctx) return Answer::failure(ctx.error().display());
  const report::Report r = clean(**ctx, call.arg<report::Report>(0));
  auto drafted = draft_mail(r, report::Delivery::real(**ctx));
  if (!drafted) return Answer::failure(std::move(drafted.error()));
  json::Object out;
  out["how"] = json::to_value(drafted->how);
  out["file"] = json::Value(text::from_utf8_lossy(drafted->file));
  out["note"] = json::Value("");
  return Answer::success(json::Value(std::move(out)));
}

Answer crash_status(Call& call) {
  json::Value out = json::to_value(call.app().crash());
  // Added to the crash record's JSON object here, because it comes from the updater and not from
  // the crash guard.
  out.as_object()->set("can_update", json::Value(updater::is_release()));
  return Answer::success(std::move(out));
}

}  // namespace body

}  // namespace pl::desktop
