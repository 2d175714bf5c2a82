// The start of every program. It stands above `json` because it chooses the
// JSON object order, so base (which declares it) needs nothing above itself.
#include <csignal>
#include <cstdio>

#include <sodium.h>

#include "pl/base/process.hpp"
#include "pl/base/sink.hpp"
#include "pl/json/value.hpp"
#include "pl/model/host.hpp"

namespace pl {

namespace {
FrontEnd g_front_end = FrontEnd::Probe;
}  // namespace

void process_init(FrontEnd fe) {
  g_front_end = fe;
  // The window's texts may send the person to the window.
  if (fe == FrontEnd::Desktop) model::use_app_here(true);
  // The command-line program and the agent connector print free-form JSON
  // with sorted keys; the others keep the order in which members were added.
  const bool sorted = fe == FrontEnd::Cli || fe == FrontEnd::Connector;
  json::set_object_order(sorted ? json::ObjectOrder::Sorted : json::ObjectOrder::Insertion);
  // Writes to a closed pipe come back as EPIPE instead of killing the process.
  // Children spawned by the runner reset it to the default.
  std::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) {
    (void)sink::write(sink::To::err, "internal error: libsodium could not start\n");
    exit_now(1);
  }
}

FrontEnd front_end() { return g_front_end; }

}  // namespace pl
