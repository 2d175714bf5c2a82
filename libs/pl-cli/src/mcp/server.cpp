// The MCP server: line framing, the JSON-RPC requests, tool calls on threads
// of their own, cancellation and the end of a connection.
#include "pl/cli/mcp/server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <thread>

#include "pl/base/fsx.hpp"
#include "pl/base/process.hpp"
#include "pl/base/text.hpp"
#include "pl/cli/frame.hpp"
#include "pl/eco/agents/clients.hpp"
#include "pl/eco/agents/usage.hpp"
#include "pl/flow/setting_check.hpp"
#include "pl/jobs/manager.hpp"
#include "pl/json/document.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"
#include "pl/model/host.hpp"

namespace pl::cli::mcp {

const std::string_view kInstructions =
    "Portlark builds, packages and releases the person's products on this Mac. Typical loop: "
    "list_products, build; on failure read diagnostics and the task, fix the code, build again. "
    "readiness says what is left before a release. list_destinations shows where it can go "
    "(suggested ones have their settings filled in) and add_destination adds one, which is only "
    "configuration. request_publish only files a request (with the release notes that would go "
    "public): the person approves it in the Portlark app. You cannot approve anything. Follow a "
    "request with approval_status; drop a pending one with withdraw_request, then file it again to "
    "change it. A new or changed build command also waits for the person's yes (a change to other "
    "project code a build runs, like build.rs or config files, does not ask again). A Mac app that "
    "other Macs would block needs notarizing: request_notarize files that request the same way (the "
    "person approves it; it uploads to Apple).";

namespace {

constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;
// The batch form exists only in this revision of the protocol.
constexpr std::string_view kBatchVersion = "2025-03-26";
// A line longer than this is refused whole, without keeping it in memory.
constexpr size_t kLineMax = 16 * 1024 * 1024;

json::Value error_message(const json::Value& id, int code, std::string message) {
  json::Value e = json::Value::object({{"code", code}, {"message", std::move(message)}});
  json::Value m = json::Value::object({{"jsonrpc", "2.0"}});
  m["id"] = id;
  m["error"] = std::move(e);
  return m;
}

json::Value result_message(const json::Value& id, json::Value result) {
  json::Value m = json::Value::object({{"jsonrpc", "2.0"}});
  m["id"] = id;
  m["result"] = std::move(result);
  return m;
}

// A request id: a string or a whole number.
bool valid_id(const json::Value& id) {
  return id.as_string() != nullptr || id.type() == json::Value::Type::Int || id.type() == json::Value::Type::UInt;
}

// How an id is kept among the calls in flight: 1 and "1" stay apart.
std::string id_key(const json::Value& id) { return json::to_compact(id); }

// Where one message's answer goes: written alone, or gathered into its batch.
// Called exactly once per message; none means no answer.
using Reply = std::function<void(std::optional<json::Value>)>;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(PortlarkMcp& handler, int out_fd) : handler_(handler), out_fd_(out_fd) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    if (::pipe2(ended_, O_CLOEXEC | O_NONBLOCK) != 0) ended_[0] = ended_[1] = -1;
  }
  ~Connection() {
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
    for (int fd : ended_)
      if (fd >= 0) ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Status read_until_end(int in_fd, int stop_fd);
  // After the client closed its input: waits for the calls already read to
  // answer, unless a stop signal comes or the output closes first.
  void finish_calls(int stop_fd);
  bool input_ended() const { return input_ended_; }
  void stop();
  void join();
  void send(const json::Value& message);

 private:
  struct InFlight {
    runner::CancelToken cancel;
    bool dropped = false;  // the client cancelled it: no answer
  };

  void handle_line(std::string_view line);
  void handle(const json::Value& message, const Reply& reply);
  void handle_request(const json::Value& id, const std::string& method, const json::Value* params,
                      const Reply& reply);
  void handle_notification(const std::string& method, const json::Value* params);
  void call_tool(const json::Value& id, const json::Value* params, const Reply& reply);
  bool initialized();

  PortlarkMcp& handler_;
  int out_fd_;
  int wake_[2] = {-1, -1};   // readable once the output has closed
  int ended_[2] = {-1, -1};  // a byte each time a tool call has answered
  bool input_ended_ = false;

  std::mutex write_mutex_;
  bool stopped_ = false;
  bool out_closed_ = false;

  std::mutex state_mutex_;
  bool initialized_ = false;
  std::string version_;
  std::map<std::string, InFlight> in_flight_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::vector<Worker> workers_;
};

void Connection::send(const json::Value& message) {
  std::string line = json::to_compact(message);
  line += '\n';
  std::lock_guard lock(write_mutex_);
  if (stopped_ || out_closed_) return;
  if (!fsx::write_all(out_fd_, line)) {
    // The client has gone: the connection ends as if its input had.
    out_closed_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  }
}

bool Connection::initialized() {
  std::lock_guard lock(state_mutex_);
  return initialized_;
}

Status Connection::read_until_end(int in_fd, int stop_fd) {
  std::string buffer;
  bool skipping = false;  // inside a line that was too long
  std::array<char, 65536> chunk{};
  while (true) {
    std::array<pollfd, 3> fds{{{in_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error());
    }
    if (fds[1].revents != 0 || fds[2].revents != 0) return ok();
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(in_fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(last_os_error());
    }
    if (n == 0) {
      input_ended_ = true;
      if (!skipping && !buffer.empty()) handle_line(buffer);
      if (!initialized()) return std::unexpected(msg("connection closed: initialize request"));
      return ok();
    }
    buffer.append(chunk.data(), static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (skipping)
        skipping = false;
      else
        handle_line(std::string_view(buffer).substr(start, nl - start));
    }
    buffer.erase(0, start);
    if (buffer.size() > kLineMax) {
      if (!skipping)
        send(error_message(nullptr, kParseError,
                           fmt::format("Parse error: a message is longer than {} bytes.", kLineMax)));
      skipping = true;
      buffer.clear();
    }
  }
}

void Connection::handle_line(std::string_view line) {
  if (text::trim_unicode(line).empty()) return;
  auto parsed = json::parse_value(line);
  if (!parsed) {
    send(error_message(nullptr, kParseError, "Parse error: " + parsed.error().display()));
    return;
  }
  const Reply alone = [self = shared_from_this()](std::optional<json::Value> answer) {
    if (answer) self->send(*answer);
  };
  const json::Array* batch = parsed->as_array();
  if (batch == nullptr) {
    handle(*parsed, alone);
    return;
  }
  bool batches = false;
  {
    std::lock_guard lock(state_mutex_);
    batches = initialized_ && version_ == kBatchVersion;
  }
  if (!batches || batch->empty()) {
    send(error_message(nullptr, kInvalidRequest, "Invalid Request"));
    return;
  }
  // The answers are gathered and written as one array once the last is in.
  struct Gathered {
    std::mutex mutex;
    size_t pending;
    json::Array answers;
  };
  auto gathered = std::make_shared<Gathered>();
  gathered->pending = batch->size();
  const Reply into_batch = [self = shared_from_this(), gathered](std::optional<json::Value> answer) {
    std::optional<json::Value> all;
    {
      std::lock_guard lock(gathered->mutex);
      if (answer) gathered->answers.push_back(std::move(*answer));
      if (--gathered->pending == 0 && !gathered->answers.empty()) all = json::Value(std::move(gathered->answers));
    }
    if (all) self->send(*all);
  };
  for (const auto& message : *batch) handle(message, into_batch);
}

void Connection::handle(const json::Value& message, const Reply& reply) {
  const json::Object* object = message.as_object();
  const json::Value* id = object != nullptr ? object->find("id") : nullptr;
  const json::Value* method = object != nullptr ? object->find("method") : nullptr;
  const json::Value* version = object != nullptr ? object->find("jsonrpc") : nullptr;
  const bool two = version != nullptr && version->as_string() != nullptr && *version->as_string() == "2.0";
  // A response to a request of ours: this server sends none, so it is dropped.
  if (two && method == nullptr && id != nullptr && (object->contains("result") || object->contains("error"))) {
    reply(std::nullopt);
    return;
  }
  if (!two || method == nullptr || method->as_string() == nullptr || (id != nullptr && !valid_id(*id))) {
    reply(error_message(id != nullptr && valid_id(*id) ? *id : json::Value(), kInvalidRequest, "Invalid Request"));
    return;
  }
  const json::Value* params = object->find("params");
  if (id == nullptr) {
    handle_notification(*method->as_string(), params);
    reply(std::nullopt);
    return;
  }
  handle_request(*id, *method->as_string(), params, reply);
}

void Connection::handle_notification(const std::string& method, const json::Value* params) {
  if (method != "notifications/cancelled" || params == nullptr) return;
  const json::Value* request = params->find("requestId");
  if (request == nullptr) return;
  std::lock_guard lock(state_mutex_);
  auto it = in_flight_.find(id_key(*request));
  if (it == in_flight_.end()) return;
  it->second.dropped = true;
  it->second.cancel.cancel();
}

void Connection::handle_request(const json::Value& id, const std::string& method, const json::Value* params,
                                const Reply& reply) {
  if (method == "ping") {
    reply(result_message(id, json::Value(json::Object())));
    return;
  }
  if (method == "initialize") {
    const json::Value* asked = params != nullptr ? params->find("protocolVersion") : nullptr;
    const std::string_view version =
        negotiate(asked != nullptr && asked->as_string() != nullptr ? std::string_view(*asked->as_string()) : "");
    const json::Value* client = params != nullptr ? params->find("clientInfo") : nullptr;
    const json::Value* name = client != nullptr ? client->find("name") : nullptr;
    const json::Value* title = client != nullptr ? client->find("title") : nullptr;
    // The name is shown to the person beside every request this client
    // files: one that holds control text could pass for something else.
    const std::array<std::pair<std::string_view, const json::Value*>, 2> named = {
        {{"The client name (clientInfo.name)", name}, {"The client title (clientInfo.title)", title}}};
    for (const auto& [field, value] : named) {
      const std::string* given = value != nullptr ? value->as_string() : nullptr;
      if (given == nullptr) continue;
      if (auto why = flow::text_refusal(field, *given, flow::TextRule{4096, false, "a name"})) {
        reply(error_message(id, kInvalidParams, std::move(*why)));
        return;
      }
    }
    const auto agent = agents::clients::agent_ref(
        name != nullptr && name->as_string() != nullptr ? std::string_view(*name->as_string()) : "",
        title != nullptr && title->as_string() != nullptr ? std::optional<std::string_view>(*title->as_string())
                                                          : std::nullopt);
    handler_.context().set_agent(agent);
    handler_.note_use(true);
    {
      std::lock_guard lock(state_mutex_);
      initialized_ = true;
      version_ = version;
    }
    reply(result_message(id, server_info(version)));
    return;
  }
  if (!initialized()) {
    reply(error_message(id, kInvalidRequest, "the connection is not initialized yet: send initialize first"));
    return;
  }
  if (method == "tools/list") {
    reply(result_message(id, handler_.catalogue().listing()));
  } else if (method == "server/discover") {
    json::Value info = server_info(kSettledVersion);
    info.as_object()->erase("protocolVersion");
    json::Array versions;
    for (auto v : kVersions) versions.emplace_back(v);
    info["supportedVersions"] = json::Value(std::move(versions));
    reply(result_message(id, std::move(info)));
  } else if (method == "tools/call") {
    call_tool(id, params, reply);
  } else {
    reply(error_message(id, kMethodNotFound, echo(method)));
  }
}

void Connection::call_tool(const json::Value& id, const json::Value* params, const Reply& reply) {
  handler_.note_use(false);
  const json::Object* call = params != nullptr ? params->as_object() : nullptr;
  const json::Value* name = call != nullptr ? call->find("name") : nullptr;
  const json::Value* arguments = call != nullptr ? call->find("arguments") : nullptr;
  if (arguments != nullptr && arguments->is_null()) arguments = nullptr;
  if (name == nullptr || name->as_string() == nullptr || (arguments != nullptr && arguments->as_object() == nullptr)) {
    reply(error_message(id, kInvalidParams, bad_call_reason(params)));
    return;
  }
  const Tool* tool = handler_.catalogue().find(*name->as_string());
  if (tool == nullptr) {
    reply(error_message(id, kInvalidParams, "tool not found"));
    return;
  }
  const json::Object* given = arguments != nullptr ? arguments->as_object() : nullptr;
  if (auto read = tool->args->read(tool->name, given); !read) {
    reply(error_message(id, kInvalidParams, without_echoes(std::move(read).error().message, given)));
    return;
  }

  RequestContext request;
  request.peer = Peer([weak = weak_from_this()](const json::Value& m) {
    if (auto self = weak.lock()) self->send(m);
  });
  const json::Value* meta = call->find("_meta");
  if (meta != nullptr && meta->as_object() != nullptr) request.meta = *meta;
  const std::string key = id_key(id);
  std::lock_guard lock(state_mutex_);
  if (in_flight_.contains(key)) {
    reply(error_message(id, kInvalidRequest, "Invalid Request"));
    return;
  }
  in_flight_[key].cancel = request.cancel;
  // Threads that have ended give their stacks back here.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.finished->load()) return false;
    w.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // The call keeps its own copies: the message it came in is gone by the time it ends.
  std::optional<json::Value> args_copy;
  if (given != nullptr) args_copy = *arguments;
  std::thread thread([self = shared_from_this(), tool, id, key, request = std::move(request),
                      args_copy = std::move(args_copy), reply, finished] {
    json::Value result;
    const std::string crash = catch_all([&] {
      result = tool->run(self->handler_, args_copy ? args_copy->as_object() : nullptr, request);
    });
    if (!crash.empty()) result = done(std::unexpected(msg(crash)));
    // An error repeats a huge input at most cut, and no answer passes a client's read limit.
    result = bounded(std::move(result), args_copy ? args_copy->as_object() : nullptr, tool->changes);
    bool dropped = false;
    {
      std::lock_guard lock(self->state_mutex_);
      auto it = self->in_flight_.find(key);
      dropped = it != self->in_flight_.end() && it->second.dropped;
      self->in_flight_.erase(key);
    }
    reply(dropped ? std::nullopt : std::optional<json::Value>(result_message(id, std::move(result))));
    finished->store(true);
    if (self->ended_[1] >= 0) (void)!::write(self->ended_[1], "x", 1);
  });
  workers_.push_back(Worker{std::move(thread), std::move(finished)});
}

void Connection::finish_calls(int stop_fd) {
  while (true) {
    {
      std::lock_guard lock(state_mutex_);
      if (std::ranges::all_of(workers_, [](const Worker& w) { return w.finished->load(); })) return;
    }
    std::array<pollfd, 3> fds{{{stop_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}, {ended_[0], POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0 || fds[1].revents != 0) return;
    std::array<char, 64> drained{};
    while (::read(ended_[0], drained.data(), drained.size()) > 0) {
    }
  }
}

void Connection::stop() {
  {
    std::lock_guard lock(write_mutex_);
    stopped_ = true;
  }
  std::lock_guard lock(state_mutex_);
  for (auto& [key, call] : in_flight_) call.cancel.cancel();
}

void Connection::join() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(state_mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
}

}  // namespace

std::string_view negotiate(std::string_view asked) {
  for (size_t i = 0; i + 1 < std::size(kVersions); ++i)
    if (kVersions[i] == asked) return kVersions[i];
  return kSettledVersion;
}

json::Value server_info(std::string_view version) {
  json::Value info = json::Value::object({{"capabilities", json::Value::object({{"tools", json::Value(json::Object())}})},
                                          {"instructions", model::said_on(kInstructions)},
                                          {"protocolVersion", version}});
  info["serverInfo"] = json::Value::object({{"name", kServerName}, {"version", kServerVersion}});
  return info;
}

PortlarkMcp::PortlarkMcp(Context& context) : context_(context), catalogue_(build_catalogue()) {}

void PortlarkMcp::remember_withdrawn(std::string id) {
  std::lock_guard lock(withdrawn_mutex_);
  withdrawn_.insert(std::move(id));
}

bool PortlarkMcp::withdrew(std::string_view id) const {
  std::lock_guard lock(withdrawn_mutex_);
  return withdrawn_.contains(id);
}

void PortlarkMcp::note_use(bool force) {
  const auto agent = context_.jobs->actor().get();
  if (!agent) return;
  std::lock_guard lock(use_mutex_);
  const auto now = clock::steady_now();
  if (!force && last_use_ && now - *last_use_ < kUseEvery) return;
  last_use_ = now;
  // The record only tells the agent list when the agent was last seen.
  (void)agents::usage::record(context_.root(), *agent, store::now_rfc3339());
}

Status serve(PortlarkMcp& handler, int in_fd, int out_fd, int stop_fd, const std::function<void()>& after_stop) {
  auto connection = std::make_shared<Connection>(handler, out_fd);
  Status result = connection->read_until_end(in_fd, stop_fd);
  // A client that writes its calls and closes its input still gets every answer.
  if (connection->input_ended()) connection->finish_calls(stop_fd);
  connection->stop();
  if (after_stop) after_stop();
  connection->join();
  return result;
}

Status serve_stdio(Context& context) {
  serving_mcp();
  PortlarkMcp handler(context);
  EndSignal signal;
  return serve(handler, STDIN_FILENO, STDOUT_FILENO, signal.fd(),
               [&] { context.jobs->stop_all(jobs::kStopGrace); });
}

}  // namespace pl::cli::mcp
