#pragma once
// The argument records of the MCP tools, and which tool takes which. Each
// record's field table (names, readers, defaults, descriptions) is in
// records.cpp; a tool reads its record with args::Parameters<Record>.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/cli/mcp/args.hpp"
#include "pl/json/value.hpp"

namespace pl::cli::mcp {

struct UpdateKeyArgs {
  std::string product;
  std::optional<std::string> kind;
};

struct ProductArgs {
  std::string product;
};

struct PathArgs {
  std::string path;
};

struct SetVersionArgs {
  std::string product;
  std::string version;
};

struct AddArgs {
  std::string source;
  std::optional<std::string> branch;
  bool anyway = false;
};

struct ListJobsArgs {
  std::optional<std::string> product;
  std::optional<uint64_t> limit;
};

struct LogArgs {
  std::string job_id;
  std::optional<uint64_t> lines;
};

struct NoArgs {};

struct BuildArgs {
  std::string product;
  std::optional<std::string> target;
  std::optional<std::string> env;
};

struct AddTargetArgs {
  std::string product;
  std::string run;
  std::vector<std::string> outputs;
  std::optional<std::string> name;
  std::optional<std::string> folder;
  std::optional<std::string> platform;
};

struct EditTargetArgs {
  std::string product;
  std::string target;
  std::optional<std::string> run;
  std::optional<std::vector<std::string>> outputs;
  std::optional<std::string> name;
  std::optional<std::string> folder;
  std::optional<std::string> platform;
  std::optional<bool> enabled;
};

struct RemoveTargetArgs {
  std::string product;
  std::string target;
};

struct PackageArgs {
  std::string product;
  std::optional<std::string> format;
  std::optional<std::string> sign_identity;
};

struct NotarizeArgs {
  std::string product;
  std::optional<std::string> format;
};

struct CiInitArgs {
  std::string product;
  std::optional<std::string> only;
  std::optional<bool> replace;
  std::optional<bool> dry_run;
};

struct CiFilesArgs {
  std::string product;
  std::optional<uint64_t> run;  // a GitHub Actions run id
};

struct ChangelogArgs {
  std::string product;
  std::optional<std::string> from;
};

struct PublishArgs {
  std::string product;
  std::string destination;  // a number is read as its decimal text
  std::optional<std::string> version;
  std::optional<std::string> notes;
};

struct ApprovalArgs {
  std::string approval_id;
};

struct AddDestinationArgs {
  std::string product;
  std::optional<std::string> destination;
  std::optional<std::string> kind;
  std::optional<uint64_t> suggested;
  std::optional<std::string> repo;
  std::optional<std::map<std::string, std::string>> settings;  // keys in byte order
};

struct JobArgs {
  std::string job_id;
};

// One tool of the catalogue and its record.
struct ToolArgs {
  std::string_view tool;
  const args::RecordOps& (*record)();
  // Reads a call's arguments (nullptr: none) into the record and gives the
  // record as JSON: fields in declaration order, absent values as null.
  std::expected<json::Value, args::InvalidParams> (*read)(std::string_view tool, const json::Object* arguments);
};

// The 28 tools in the order the catalogue is built.
std::span<const ToolArgs> tools();
const ToolArgs* find_tool(std::string_view tool);
// The 21 records, by record name ("ProductArgs").
std::span<const args::RecordOps* const> records();
const args::RecordOps* find_record(std::string_view name);

}  // namespace pl::cli::mcp

namespace pl::cli::args {
// clang-format off
template <> struct Args<mcp::UpdateKeyArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::ProductArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::PathArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::SetVersionArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::AddArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::ListJobsArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::LogArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::NoArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::BuildArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::AddTargetArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::EditTargetArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::RemoveTargetArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::PackageArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::NotarizeArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::CiInitArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::CiFilesArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::ChangelogArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::PublishArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::ApprovalArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::AddDestinationArgs> { static const RecordOps& ops(); };
template <> struct Args<mcp::JobArgs> { static const RecordOps& ops(); };
// clang-format on
}  // namespace pl::cli::args
