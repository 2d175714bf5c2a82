#include <csignal>
#include <cstdio>
#include <exception>
#include <unistd.h>

#include <curl/curl.h>
#include <sodium.h>

#include "pl/json/value.hpp"
#include "pl/base/process.hpp"

namespace pl {

namespace {
FrontEnd g_front_end = FrontEnd::Probe;
}

void process_init(FrontEnd fe) {
  g_front_end = fe;
  // The command-line program and the agent connector print free-form JSON
  // with sorted keys; the others keep the order in which members were added.
  const bool sorted = fe == FrontEnd::Cli || fe == FrontEnd::Connector;
  json::set_object_order(sorted ? json::ObjectOrder::Sorted : json::ObjectOrder::Insertion);
  // Writes to a closed pipe come back as EPIPE instead of killing the process.
  // Children spawned by the runner reset it to the default.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (sodium_init() < 0) {
    std::fputs("internal error: libsodium could not start\n", stderr);
    exit_now(1);
  }
}

FrontEnd front_end() { return g_front_end; }

std::string catch_all(const std::function<void()>& body) {
  try {
    body();
    return {};
  } catch (const std::exception& e) {
    return std::string("internal error: ") + e.what();
  } catch (...) {
    return "internal error: unknown exception";
  }
}

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace pl
