#pragma once
// Which machine a build target can be built on, and whether the machine
// Portlark runs on is one. Detection's on/off switches, the build's refusal,
// the missing-tools list and the command line's texts all ask here, so they
// never disagree.

#include <cstdint>
#include <filesystem>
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
// builds (a macOS, iOS or iPadOS platform, a requirement of Xcode's tools, or
// a command whose program only macOS has, named by a path or not); none when
// any machine will do.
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
// Where the person types a command, as "in {}" says it: "Terminal" on a Mac,
// "a terminal" elsewhere.
std::string_view terminal_app(Host host = this_host());
// How the person starts the Docker engine, to begin a sentence: "Open Docker
// Desktop (or start OrbStack or Colima)" on a Mac, "Start Docker (sudo
// systemctl start docker, or open Docker Desktop)" elsewhere (no sudo for root).
std::string start_docker(Host host = this_host());


// ---- What this machine has, as every text says it

// A program that only macOS has (Xcode's tools and the system's own, such as
// security, sips, iconutil, ditto and codesign): elsewhere no install brings
// it. A path is judged by its last part.
bool macos_only_program(std::string_view program);
// For such a program on another system: "{program} comes only with macOS.
// Needs macOS or a macOS CI runner."; none for every other program, and on a
// Mac, where "not installed" is the truth.
std::optional<std::string> only_on_macos(std::string_view program, Host host = this_host());

// The secret store as texts name it: "Keychain" on a Mac, "keyring"
// elsewhere (the Secret Service), said "the {}" or "{}'s {}";
// `keychain_label` starts a sentence ("Keychain", "Keyring").
std::string_view keychain(Host host = this_host());
std::string_view keychain_label(Host host = this_host());

// A command that prints the clipboard, for examples of piping a value in:
// "pbpaste" on a Mac; elsewhere "wl-paste" in a Wayland session (a
// WAYLAND_DISPLAY is set), else "xclip -o".
std::string_view clipboard_paste(Host host = this_host());

// Whether this process runs as root, where install advice has no sudo.
bool running_as_root();

// Whether the Portlark window is on this machine, so texts may send the
// person to it: always on a Mac (the command line ships inside the app), in
// the window's own process (use_app_here at its start), and elsewhere when
// "portlark-desktop" lies beside the running program (the build's folder of
// programs, or the install's "bin"). Learnt once per process.
bool app_here();
// Whether the window program lies beside the program at `program` (links resolved).
bool app_beside(const std::filesystem::path& program);
// Settles the answer of app_here for the rest of the process: the window's
// start, and tests. Set it before any other thread asks.
void use_app_here(bool here);
// Where the person says yes to request `id`: "Approve it in the Portlark app,
// or run `portlark approve {id}` in your own terminal." with the window here,
// else "Run `portlark approve {id}` in your own terminal.".
std::string approve_it(std::string_view id, bool app = app_here());
// Where the person approves request `id`, said after "approves it": "in the
// Portlark app" with the window here, else "with `portlark approve {id}` in
// their own terminal".
std::string where_to_approve(std::string_view id, bool app = app_here());

// A fixed text written for a Mac with the window at hand (a table of
// constants that cannot call the functions above) as this machine says it:
// each "this Mac" and "This Mac" as this_computer says them, "Keychain" as
// keychain() says it, "in Terminal" as terminal_app says it, the few phrases that place a Mac's own work (its files
// built, signed and notarized) on this machine said as true here, and,
// without the window, the few phrases that send the person to it turned
// towards their own terminal.
std::string said_on(std::string_view text, Host host = this_host(), bool app = app_here());

}  // namespace pl::model
