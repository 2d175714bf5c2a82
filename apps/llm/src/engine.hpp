#pragma once
// The model's side of pl-llm: one request answered with llama.cpp.

#include <string>
#include <string_view>

#include "pl/llm/request.hpp"

struct llama_chat_message;

namespace pl::llm::engine {

// The cleaned answer to the request, or a sentence for the person.
Answer<std::string> answer(const Request& request);

// One chat message: the role and the content without NUL characters. The
// message points into `content`, which must outlive it.
Answer<llama_chat_message> message(const char* role, std::string& content);

}  // namespace pl::llm::engine
