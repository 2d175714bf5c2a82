#pragma once
// Which machine a build target can be built on, and whether the machine
// Portlark runs on is one. Detection's on/off switches, the build's refusal,
// the missing-tools list and the command line's texts all ask here, so they
// never disagree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pl/model/target.hpp"

namespace pl::model {

// An operating system as the "host:" requirements name it.
enum class Host : uint8_t { mac, linux, windows };

// The machine this program was built for; any Unix other than macOS counts as Linux.
Host this_host();

// The word after "host:" for a system: "macos", "linux", "windows".
std::string_view host_word(Host host);

// The "host:" word of the machine a target must be built on: its first
// "host:" requirement that names one, else "macos" for a target only a Mac
// builds (a macOS, iOS or iPadOS platform, or a command or requirement of
// Xcode's tools); none when any machine will do.
std::optional<std::string> needed_host(const Target& target);

// Whether `host` can build the target.
bool builds_on(const Target& target, Host host);

// The machine a "host:" word names, as a sentence says it: "a Mac",
// "a Linux machine", "a Windows machine", "a {word} machine".
std::string machine_named(std::string_view word);

// "this Mac", "this Linux machine", "this Windows machine".
std::string_view this_machine(Host host);

// The processor of the machine Portlark runs on (`uname -m`), in the words
// container platforms use: "amd64", "arm64".
std::string this_processor();

// A `uname -m` word in container platforms' words: x86_64 → "amd64",
// aarch64 → "arm64", i386 to i686 → "386", armv6l or armv7l → "arm"; other
// words (ppc64le, s390x, riscv64) are already theirs and stay as they are.
std::string platform_processor(std::string_view machine);

// A proposed target on `host`: one that another machine must build starts
// off; one switched off only because it names this machine in "host:" starts
// on; any other keeps the switch its recogniser gave it.
void fit_to_host(Target& target, Host host);

// The machine whose own tools make the packages of a platform (disk images
// and installers, Debian packages, Windows installers): a Mac for macOS, iOS
// and iPadOS, Linux for Linux, Windows for Windows; none when any machine
// makes them (Android, browser extensions, command-line archives).
std::optional<Host> packaging_host(Platform platform);

// The note of a package only another machine makes: "Needs macOS or a macOS
// CI runner.", "Needs Linux or a Linux CI runner.", "Needs Windows or a
// Windows CI runner.".
std::string needs_host_note(Host host);

// The machine Portlark runs on, as every text for the person names it:
// "this Mac" and "the Mac" on a Mac, "this computer" and "the computer"
// elsewhere; `this_computer_label` starts a sentence or names the
// destination ("This Mac", "This computer").
std::string_view this_computer(Host host = this_host());
std::string_view the_computer(Host host = this_host());
std::string_view this_computer_label(Host host = this_host());
// The machine's own places and programs, as texts for the person name them:
// where secrets are kept ("the Keychain", "the keyring"), the program that
// shows files ("Finder", "the file manager"), where deleted files go ("the
// Trash" on both), and the folder of films under the home folder ("Movies",
// "Videos").
std::string_view keyring_name(Host host = this_host());
std::string_view file_manager_name(Host host = this_host());
std::string_view trash_name(Host host = this_host());
std::string_view videos_folder(Host host = this_host());

// A fixed text written for a Mac (a table of constants that cannot call the
// functions above) with each "this Mac" and "This Mac" said as they say it.
std::string said_on(std::string_view text, Host host = this_host());

}  // namespace pl::model
