#pragma once
// Model servers on this machine: six well-known ports and the addresses of
// the settings, probed at the same time, each answer listed with its models.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/ai/settings.hpp"
#include "pl/json/record.hpp"

namespace pl::ai::servers {

enum class ServerApi : uint8_t { ollama, openai };

// One address to probe.
struct Candidate {
  std::string name;
  std::string url;  // scheme, host, port and, for openai, a path
  ServerApi api = ServerApi::openai;
  bool operator==(const Candidate&) const = default;
};

// One server that answered.
struct LocalServer {
  std::string name;
  ServerApi api = ServerApi::openai;
  std::string url;  // without trailing "/"
  std::vector<std::string> models;
  bool operator==(const LocalServer&) const = default;
};

struct KnownServer {
  std::string_view name;
  ServerApi api;
  uint16_t port;
};
inline constexpr std::array<KnownServer, 6> kKnown = {{{"Ollama", ServerApi::ollama, 11434},
                                                       {"LM Studio", ServerApi::openai, 1234},
                                                       {"Jan", ServerApi::openai, 1337},
                                                       {"llama.cpp", ServerApi::openai, 8080},
                                                       {"vLLM", ServerApi::openai, 8000},
                                                       {"GPT4All", ServerApi::openai, 4891}}};
inline constexpr std::chrono::milliseconds kProbeLimit{700};

// The six known servers, then the settings' Ollama and a custom server on
// this machine, each only when its address is not already there.
std::vector<Candidate> candidates(const AiSettings& settings);
// Whether an http(s) address names this machine.
bool is_loopback(std::string_view address);
// The form two addresses are compared in.
std::string norm(std::string_view address);
// The server when it answers within the limit with a model list; else none.
std::optional<LocalServer> probe(const Candidate& candidate, std::chrono::milliseconds limit);
// Every candidate probed at the same time; those that answered, in candidate order.
std::vector<LocalServer> find(const AiSettings& settings);

}  // namespace pl::ai::servers

template <>
struct pl::json::Enum<pl::ai::servers::ServerApi> {
  static constexpr std::array<std::string_view, 2> names = {"ollama", "openai"};
};
template <>
struct pl::json::Record<pl::ai::servers::LocalServer> {
  using T = pl::ai::servers::LocalServer;
  static constexpr std::string_view name = "LocalServer";
  static constexpr auto fields =
      std::make_tuple(Field<&T::name>{"name", Need::Required}, Field<&T::api>{"api", Need::Required},
                      Field<&T::url>{"url", Need::Required}, Field<&T::models>{"models", Need::Required});
};
