#pragma once
// The one-shot go signal between the starter of an approved request's job and
// the job's body: the body does nothing before the starter says whether the
// request was marked started.

#include <future>
#include <string_view>

namespace pl::jobs {

// Why a job whose starter said no ends without running anything.
inline constexpr std::string_view kAlreadyStarted = "this request was already started";

// Waits for the starter's answer; a starter that went away without a word is a "no".
inline bool go_ahead(std::future<bool>& go) {
  try {
    return go.get();
  } catch (const std::future_error&) {
    return false;
  }
}

}  // namespace pl::jobs
