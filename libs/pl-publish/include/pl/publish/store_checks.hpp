#pragma once
// The packaging checks a store or registry enforces, run over the product's
// newest built files before a publish request is filed, so a request the
// store would refuse is never filed.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/jobs/record.hpp"
#include "pl/model/artifact.hpp"
#include "pl/model/product.hpp"
#include "pl/package/check.hpp"

namespace pl {
class Context;
}

namespace pl::publish::store_checks {

// The check-id prefixes the kind enforces, each with its final dot; empty
// for a kind that enforces none.
std::vector<std::string_view> check_prefixes(std::string_view kind);

// The product's newest succeeded build's files, then its newest package's,
// then its newest notarization's. Never fails: an unreadable list is none.
std::vector<model::Artifact> newest_files(const Context& ctx, std::string_view product_id);
// The same from a job list read already, newest first.
std::vector<model::Artifact> newest_files(std::span<const jobs::JobRecord> jobs);

// Filing looks no further back than this many of the product's jobs.
inline constexpr size_t kJobLimit = 500;
// The job list, read when first asked for, at most once per filing.
using JobsOnce = std::function<std::span<const jobs::JobRecord>()>;
// The compliance report of a product over its files.
using Report = std::function<std::vector<package::Check>(const model::Product&, const std::vector<model::Artifact>&)>;
// The product's job list as filing reads it: the newest 500.
JobsOnce jobs_once(const Context& ctx, std::string_view product_id);

// The checks that block this kind, in report order.
std::vector<package::Check> failed_checks(const Context& ctx, const model::Product& product, std::string_view kind);
// The same with the job list and the report handed in.
std::vector<package::Check> failed_checks(const model::Product& product, std::string_view kind, const JobsOnce& jobs,
                                          const Report& report);

// The refusal when a check blocks this destination.
Status ensure_passes(const Context& ctx, const model::Product& product, std::string_view kind, std::string_view label);
Status ensure_passes(const model::Product& product, std::string_view kind, std::string_view label,
                     const JobsOnce& jobs, const Report& report);

std::string refusal(std::string_view label, const std::vector<package::Check>& checks);
// Trimmed, with "." added unless it already ends in ".", "!" or "?".
std::string sentence(std::string_view text);

}  // namespace pl::publish::store_checks
