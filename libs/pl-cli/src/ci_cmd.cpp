// `portlark ci init|files|status`.
#include "pl/cli/ci_cmd.hpp"

#include <fmt/format.h>

#include "pl/base/text.hpp"
#include "pl/cli/dispatch.hpp"
#include "pl/cli/frame.hpp"
#include "pl/flow/ci/collect.hpp"
#include "pl/flow/ci/init.hpp"
#include "pl/flow/ci/status.hpp"
#include "pl/flow/products.hpp"
#include "pl/json/json.hpp"

#include "handlers.hpp"

namespace pl::cli::ci_cmd {

namespace {

namespace ci = flow::ci;

json::Value init_answer(const ci::InitOutcome& out) {
  json::Array jobs;
  for (const auto& leg : out.legs) jobs.emplace_back(leg.label());
  json::Array notes;
  for (const auto& note : out.notes) notes.emplace_back(note);
  json::Object answer;
  answer["backup"] = out.backup ? json::Value(out.backup->string()) : json::Value();
  answer["branch"] = out.branch;
  answer["jobs"] = json::Value(std::move(jobs));
  answer["message"] = out.message;
  answer["next_step"] = out.next_step;
  answer["notes"] = json::Value(std::move(notes));
  answer["path"] = out.path.string();
  answer["state"] = std::string(json::Enum<ci::InitState>::names[static_cast<size_t>(out.state)]);
  answer["success"] = out.state != ci::InitState::refused;
  answer.sort_keys();
  return json::Value(std::move(answer));
}

Result<int> init(Context& ctx, const Init& cmd) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, cmd.product));
  const std::vector<std::string> only = only_list(cmd.only).value_or(std::vector<std::string>{});
  const ci::InitOutcome out = PL_TRY(ci::init(ctx, product, only, cmd.replace, cmd.print));
  if (cmd.json) {
    print_json(init_answer(out));
  } else if (cmd.print) {
    sink::out(out.text);
  } else {
    std::string text = out.message + "\n";
    for (const auto& note : out.notes) text += "Note: " + note + "\n";
    sink::out(text);
  }
  return out.state == ci::InitState::refused ? 1 : 0;
}

Result<int> files(Context& ctx, const Files& cmd) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, cmd.product));
  const LineHandler on_line = cmd.json ? LineHandler([](const runner::LogLine&) {}) : LineHandler(live);
  const jobs::JobRecord job =
      PL_TRY(follow(ctx, [&] { return ci::start_ci_files(ctx, product.id, cmd.run); }, on_line));
  const json::Value answer = ci::files_answer(job);
  const bool succeeded = job.state == jobs::JobState::succeeded;
  if (cmd.json) {
    print_json(answer);
  } else if (succeeded) {
    std::string text = "\n" + job.summary.value_or("Done.") + "\n";
    for (const auto& file : job.artifacts) text += "  " + file.path.string() + "\n";
    const json::Value* notes = answer.find("notes");
    if (notes != nullptr && notes->as_array() != nullptr)
      for (const json::Value& note : *notes->as_array())
        if (const std::string* s = note.as_string()) text += "Note: " + *s + "\n";
    sink::out(text);
  } else {
    sink::out("\n" + job.error.value_or("No files were taken.") + "\n");
  }
  return succeeded ? 0 : 1;
}

Result<int> status(const Context& ctx, const Status& cmd) {
  const model::Product product = PL_TRY(flow::products::find_product(ctx.store, cmd.product));
  const ci::Status st = ci::status(ctx, product);
  if (cmd.json) {
    print_json(st);
    return 0;
  }
  std::string text = "Workflow: " + (st.workflow_exists ? st.workflow_path.string()
                                                        : fmt::format("not written yet (portlark ci init {})", product.id)) +
                     "\n";
  if (!st.version) {
    text += fmt::format("No files taken from CI yet (portlark ci files {})\n", product.id);
  } else {
    text += fmt::format("Files from CI for {} ({}), run {}\n", *st.version,
                        st.commit ? st.commit->substr(0, 7) : std::string("?"), st.run_url.value_or("?"));
    for (const auto& file : st.files) text += "  " + file.path.string() + "\n";
    for (const auto& leg : st.missing) text += "  Missing: " + leg.label + "\n";
  }
  sink::out(text);
  return 0;
}

Result<int> ci_command(Context& ctx, const Invocation& inv) {
  if (inv.path.size() < 2) throw ReaderError("a subcommand is required but one was not provided");
  return run(ctx, read(inv.path[1], inv.args()));
}

}  // namespace

CiCmd read(std::string_view subcommand, const ArgValues& values) {
  if (subcommand == "init")
    return Init{values.text("product"), values.get("only"), values.flag("replace"), values.flag("print"),
                values.flag("json")};
  if (subcommand == "files") return Files{values.text("product"), values.number("run"), values.flag("json")};
  if (subcommand == "status") return Status{values.text("product"), values.flag("json")};
  throw ReaderError(fmt::format("the subcommand '{}' wasn't recognized", subcommand));
}

Result<int> run(Context& ctx, const CiCmd& cmd) {
  return std::visit(
      [&](const auto& c) -> Result<int> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Init>) return init(ctx, c);
        else if constexpr (std::is_same_v<T, Files>) return files(ctx, c);
        else return status(ctx, c);
      },
      cmd);
}

std::optional<std::vector<std::string>> only_list(const std::optional<std::string>& only) {
  if (!only) return std::nullopt;
  std::vector<std::string> words;
  std::string_view rest = *only;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view word = text::trim_unicode(rest.substr(0, comma));
    if (!word.empty()) words.push_back(text::to_ascii_lower(word));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return words;
}

void live(const runner::LogLine& line) { print_line(line); }

}  // namespace pl::cli::ci_cmd

namespace pl::cli {

Result<int> ci_command(Context& ctx, const Invocation& inv) { return ci_cmd::ci_command(ctx, inv); }

}  // namespace pl::cli
