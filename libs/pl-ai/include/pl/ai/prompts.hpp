#pragma once
// The prompts of the three AI jobs (store copy, a failed build's explanation,
// a change log for users) and the cleaning of an answer. Pure text.

#include <optional>
#include <string>
#include <string_view>

#include "pl/model/product.hpp"

namespace pl::ai::prompts {

inline constexpr std::string_view STORE_SYSTEM =
    "You write store listings for apps, extensions and packages. Write honest, specific copy from the facts "
    "given. Never invent features, prices, awards or reviews. Answer with one JSON object and nothing else, with "
    "these string fields: \"name\" (at most 30 characters), \"subtitle\" (at most 30), \"short\" (at most 80), "
    "\"description\" (at most 4000, plain text paragraphs, no Markdown), \"keywords\" (comma separated, at most "
    "100 characters in total, no spaces after commas).";

inline constexpr std::string_view EXPLAIN_SYSTEM =
    "You help an independent developer whose build just failed. Explain in plain English what went wrong and the "
    "most likely fix. Start with one sentence that names the cause. Then give at most five short steps. Name files "
    "and lines when the diagnostics give them. Do not invent errors that are not in the input. Use simple "
    "Markdown: short paragraphs and a numbered list. No headings.";

inline constexpr std::string_view CHANGELOG_SYSTEM =
    "You edit release notes. Rewrite the changelog so a person who uses the product understands it. Keep every "
    "change and every version, date and link; do not add changes. Group related lines, use plain words, keep it "
    "short. Keep the Markdown structure (headings and lists). Answer with the changelog only.";

// The most of a README (its start) and of a build log (its end) a prompt carries, in characters.
inline constexpr size_t kReadmeChars = 6000;
inline constexpr size_t kLogChars = 6000;

// The user prompt for store copy: the store, the product's facts, its README.
std::string store_prompt(const model::Product& product, std::optional<std::string_view> readme,
                         std::string_view store);
// The user prompt for a failed build: the diagnostics as JSON text and the log's end.
std::string explain_prompt(std::string_view diagnostics, std::string_view log_tail);
// The user prompt for rewriting a change log.
std::string changelog_prompt(std::string_view changelog);
// The answer without a Markdown code fence around it, trimmed; an answer that
// opens a fence and never closes it keeps it.
std::string strip_fences(std::string_view answer);

}  // namespace pl::ai::prompts
