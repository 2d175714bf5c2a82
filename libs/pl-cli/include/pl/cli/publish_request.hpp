#pragma once
// Filing a publish request from a front end that names the destination in
// words: the command line's `publish` and the agents' tool. A kind the
// product lacks but is suggested for it is added first; when the filing then
// fails, the added destination stays only while it still needs setting up.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "pl/approvals/record.hpp"
#include "pl/base/error.hpp"
#include "pl/cli/answers.hpp"
#include "pl/cli/helpers.hpp"
#include "pl/library/context.hpp"
#include "pl/model/product.hpp"

namespace pl::cli {

// The request filed or found waiting, and the destination added for it.
struct Filed {
  approvals::Approval approval;
  std::optional<answers::AddedDestination> added;
  bool already_waiting = false;
};

// The destination's index and whether it was added here: the one the text
// names, else the first suggestion whose kind is the text (trimmed, lower
// case), added to the product. When nothing fits, the resolver's error.
Result<std::pair<size_t, bool>> resolve_or_add_destination(Context& ctx, const model::Product& product,
                                                           std::string_view text, approvals::Requester requester);

// Resolves (or adds) the destination and files the publish of `inputs` to
// it. An agent (`mcp`) gets the agents' wording throughout.
Result<Filed> request_publish_adding(Context& ctx, const model::Product& product, std::string_view to,
                                     PublishInputs inputs, approvals::Requester requester);

}  // namespace pl::cli
