#pragma once
// The one way a pl-probe verb runs a library call inside a job: the context
// at PORTLARK_HOME (secrets as PORTLARK_SECRETS says), a job of kind
// `package` without a run slot whose work is the call, each line of the job
// printed as "{stream} {text}" while it runs, then the call's answer on the
// last line. An error prints "data {compact JSON}" first when it carries
// data, then its sentence on standard error, and exits with 1.
//
// Option, after the verb's arguments:
//   --cancel-after-ms N   stops the job N ms after its start

#include <functional>
#include <string>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/jobs/ctx.hpp"
#include "pl/jobs/record.hpp"
#include "probe.hpp"

namespace pl {
class Context;
}

namespace probe {

// The arguments of an in-job verb without the options above.
std::vector<std::string> job_args(Args args);

// The work answers the text of the verb's last line.
using JobWork = std::function<pl::Result<std::string>(const pl::jobs::JobCtx&)>;
// The exit status: 0, 1 after an error, 2 (with the area's usage) for a bad option.
int in_job(std::string_view area, Args args, std::string title, const JobWork& work);

// The same with a job of the given kind on the context of open_context(),
// whose work also gets that context; the verb's --secret ACCOUNT=VALUE
// options fill its secrets first.
using ContextWork = std::function<pl::Result<std::string>(pl::Context&, const pl::jobs::JobCtx&)>;
int in_job_with(std::string_view area, Args args, std::string title, pl::jobs::JobKind kind,
                const ContextWork& work);

// Waits for a job another library call started, then prints every line it
// logged as "{stream}\t{text}", "state {word}" and, when it has them, its
// "summary", "error" and "data"; the ended record.
pl::Result<pl::jobs::JobRecord> print_ended(pl::Context& ctx, const std::string& job_id);

}  // namespace probe
