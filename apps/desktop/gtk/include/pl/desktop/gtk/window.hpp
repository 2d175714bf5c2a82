#pragma once
// The desktop window on GTK 3 and WebKitGTK: the one window "main" with its
// menu bar and web view, the page and asset schemes, the bridge from the
// page's messages to the command dispatcher, and the event loop.

namespace pl::desktop::gtk {

// The program's whole life: start-up, the event loop, the quit. Options:
// --selftest OUT.png (open, wait for the page, write a snapshot, exit 0) and,
// in builds configured with PL_DESKTOP_DEV, --dev (the page from the
// development server on port 1430, at an address with a token of this start).
int run(int argc, char** argv);

}  // namespace pl::desktop::gtk
