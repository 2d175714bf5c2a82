#pragma once
// The own server's folder (`path`), asked of the server itself: whether it is
// there and may be written, made with the folders above it before an upload
// (as the this-mac kind makes a local one), and what rsync's and scp's own
// messages say when writing into it failed, in one sentence each. The
// command lines stay in the job's log, never in a sentence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pl/base/error.hpp"
#include "pl/model/artifact.hpp"

namespace pl::publish::server {

enum class FolderState : uint8_t {
  writable,    // there, and the login may write to it
  made,        // was not there; made with the folders above it
  missing,     // not there; the nearest folder above may be written, so an upload makes it
  locked,      // there, and may not be written
  blocked,     // not there, and the nearest folder above it may not be written
  not_folder,  // a file is where it, or a folder above it, would be
  unknown,     // the server ran no check (no POSIX shell, a forced command)
};

struct FolderAnswer {
  FolderState state = FolderState::unknown;
  std::string user;    // whom the server logged in, as it says; empty when it could not say
  std::string folder;  // the folder that decided: the path itself, or the nearest one above that is there (blocked, not_folder)
};

// The command the server runs (with sh, whatever the login shell) that
// answers for the folder, and with `make` makes it when it may.
Result<std::string> folder_command(const model::DestinationConfig& config, bool make);
// ssh's arguments for one batch-mode login that runs `command`, as the
// connection test logs in.
Result<std::vector<std::string>> login_args(const model::DestinationConfig& config, const std::string& command);
// The answer in that command's output; unknown when there is none.
FolderAnswer read_folder_answer(std::string_view output);
// Why an upload cannot go into the folder (locked, blocked, not a folder), in one
// sentence; none when it can.
std::optional<std::string> folder_refusal(const model::DestinationConfig& config, const FolderAnswer& answer);
// What the connection test says of the folder after a login that worked.
std::string folder_line(const model::DestinationConfig& config, const FolderAnswer& answer, std::string_view said);

// What rsync's or scp's own messages say the server would not do (make,
// enter or write a folder or file), with their reason, in one sentence;
// none when they name nothing of the kind. `fetching`: the server is the
// side that sends (reading its SHA256SUMS).
std::optional<std::string> transfer_refusal(const model::DestinationConfig& config, std::string_view tool,
                                            std::string_view output, bool fetching = false);
// A failed rsync or scp in plain words: its first complaint and its exit,
// without its command line.
std::string transfer_failure(std::string_view tool, std::string_view output, std::optional<int32_t> code,
                             std::optional<int32_t> signal);
// Whether the text holds ssh's own refusal of the login ("Permission denied
// (publickey)."), not a program's refusal to write a file.
bool login_refused(std::string_view text);

}  // namespace pl::publish::server
