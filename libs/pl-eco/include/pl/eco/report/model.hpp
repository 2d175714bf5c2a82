#pragma once
// The records of a problem report: the draft the window sends, the finished
// report and its JSON form (every key written, absent values as null).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/json/record.hpp"

namespace pl::eco::report {

// Where the report was started.
enum class Source : uint8_t { menu, job, crash };

// What the person agreed to include.
struct Include {
  bool app = false;  // the app version, the system version and the Mac model
  bool log = false;  // the product context, the job summary and its log lines
  friend bool operator==(const Include&, const Include&) = default;
};

struct Draft {
  std::string message;
  std::optional<std::string> email;
  Include include;
  Source source = Source::menu;
  std::optional<std::string> job_id;
  std::optional<std::string> product_id;
  friend bool operator==(const Draft&, const Draft&) = default;
};

struct ReportJob {
  std::string kind;
  std::string state;
  std::optional<std::string> error;
  friend bool operator==(const ReportJob&, const ReportJob&) = default;
};

inline constexpr uint32_t kSchema = 2;
inline constexpr std::string_view kApp = "portlark";

struct Report {
  uint32_t schema = kSchema;
  std::string app = std::string(kApp);
  std::optional<std::string> app_version;
  std::string id;
  std::string created;  // RFC 3339
  Source source = Source::menu;
  std::string message;
  std::optional<std::string> email;
  std::optional<std::string> os_version;
  std::optional<std::string> mac_model;
  std::optional<std::vector<std::string>> context;
  std::optional<ReportJob> job;
  std::optional<std::vector<std::string>> log;  // oldest first
  friend bool operator==(const Report&, const Report&) = default;
};

}  // namespace pl::eco::report

template <>
struct pl::json::Enum<pl::eco::report::Source> {
  static constexpr std::array<std::string_view, 3> names = {"menu", "job", "crash"};
};
template <>
struct pl::json::Record<pl::eco::report::Include> {
  using T = pl::eco::report::Include;
  static constexpr std::string_view name = "Include";
  static constexpr auto fields =
      std::make_tuple(Field<&T::app>{"app", Need::Required}, Field<&T::log>{"log", Need::Required});
};
template <>
struct pl::json::Record<pl::eco::report::Draft> {
  using T = pl::eco::report::Draft;
  static constexpr std::string_view name = "Draft";
  static constexpr auto fields = std::make_tuple(
      Field<&T::message>{"message", Need::Required}, Field<&T::email>{"email", Need::Optional},
      Field<&T::include>{"include", Need::Required}, Field<&T::source>{"source", Need::Default},
      Field<&T::job_id>{"job_id", Need::Optional}, Field<&T::product_id>{"product_id", Need::Optional});
};
template <>
struct pl::json::Record<pl::eco::report::ReportJob> {
  using T = pl::eco::report::ReportJob;
  static constexpr std::string_view name = "ReportJob";
  static constexpr auto fields = std::make_tuple(Field<&T::kind>{"kind", Need::Required},
                                                 Field<&T::state>{"state", Need::Required},
                                                 Field<&T::error>{"error", Need::Optional});
};
template <>
struct pl::json::Record<pl::eco::report::Report> {
  using T = pl::eco::report::Report;
  static constexpr std::string_view name = "Report";
  static constexpr auto fields = std::make_tuple(
      Field<&T::schema>{"schema", Need::Required}, Field<&T::app>{"app", Need::Required},
      Field<&T::app_version>{"app_version", Need::Optional}, Field<&T::id>{"id", Need::Required},
      Field<&T::created>{"created", Need::Required}, Field<&T::source>{"source", Need::Required},
      Field<&T::message>{"message", Need::Required}, Field<&T::email>{"email", Need::Optional},
      Field<&T::os_version>{"os_version", Need::Optional}, Field<&T::mac_model>{"mac_model", Need::Optional},
      Field<&T::context>{"context", Need::Optional}, Field<&T::job>{"job", Need::Optional},
      Field<&T::log>{"log", Need::Optional});
};
