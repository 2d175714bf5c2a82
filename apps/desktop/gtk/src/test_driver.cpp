// The window's test driver: only in builds made with the tests, and only
// when a test starts the window with PL_DESKTOP_TEST_DRIVER=1. It stands in
// for the person's hands (a script run in the page, typing and pressing in
// the window's own questions), never for what the window checks: calls from
// the page still go through the page's message channel, and a password still
// goes through PAM.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "parts.hpp"

namespace pl::desktop::gtk {

#if defined(PL_DESKTOP_TEST_DRIVER)

namespace {

DriverHooks g_hooks;
bool g_ready = false;
std::vector<std::string> g_evals;  // waiting for the page
int g_socket = -1;                 // the test's socket, until its input ends

void print(const std::string& line) {
  const std::string out = line + "\n";
  (void)!std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  for (size_t sent = 0; g_socket >= 0 && sent < out.size();) {
    const ssize_t n = ::send(g_socket, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A test gone away: its input then ends too, and the watch closes it.
    if (n <= 0) {
      ::shutdown(g_socket, SHUT_RDWR);
      break;
    }
    sent += static_cast<size_t>(n);
  }
}

void run_eval(const std::string& body) {
  webkit_web_view_call_async_javascript_function(
      g_hooks.view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          print(fmt::format("eval-error: {}", error ? error->message : "no value"));
          if (error) g_error_free(error);
          return;
        }
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        print(fmt::format("eval: {}", json ? json : "null"));
        g_free(json);
        g_object_unref(value);
      },
      nullptr);
}

// ---- the menus, and what the screen shows where one was ----

gboolean menu_shown(GtkWidget* top, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(top, reinterpret_cast<gpointer>(menu_shown), nullptr);
  GdkWindow* window = gtk_widget_get_window(top);
  gint x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  print(fmt::format("menu: {} {} {} {}", x, y, gdk_window_get_width(window), gdk_window_get_height(window)));
  return FALSE;
}

// The menu bar's item titled `title`, or null.
GtkWidget* top_item(std::string_view title) {
  GtkWidget* item = nullptr;
  if (!g_hooks.menu_bar) return item;
  GList* items = gtk_container_get_children(GTK_CONTAINER(g_hooks.menu_bar));
  for (GList* i = items; i && !item; i = i->next)
    if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)); label && title == label)
      item = GTK_WIDGET(i->data);
  g_list_free(items);
  return item;
}

void open_menu(std::string_view title) {
  GtkWidget* item = top_item(title);
  GtkWidget* menu = item ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
  if (!menu) return print("driver: no such menu");
  g_signal_connect(gtk_widget_get_toplevel(menu), "map-event", G_CALLBACK(menu_shown), nullptr);
  // As its mnemonic with Alt opens it.
  gtk_widget_mnemonic_activate(item, FALSE);
}

// The shortcut a menu entry shows, as GTK writes it ("Ctrl+Q"), or "".
std::string shortcut_of(GtkWidget* entry) {
  std::string out;
  GList* closures = gtk_widget_list_accel_closures(entry);
  for (GList* c = closures; c && out.empty(); c = c->next) {
    auto* closure = static_cast<GClosure*>(c->data);
    GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
    GtkAccelKey* key = group ? gtk_accel_group_find(
                                   group, [](GtkAccelKey*, GClosure* found, gpointer wanted) -> gboolean { return found == wanted; },
                                   closure)
                             : nullptr;
    if (!key) continue;
    gchar* label = gtk_accelerator_get_label(key->accel_key, key->accel_mods);
    out = label ? label : "";
    g_free(label);
  }
  g_list_free(closures);
  return out;
}

// "items: " and the entries of the menu titled `title`, joined by " | ":
// each label with its shortcut in brackets, a separator as "-".
void list_items(std::string_view title) {
  GtkWidget* item = top_item(title);
  GtkWidget* menu = item ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
  if (!menu) return print("driver: no such menu");
  std::string line;
  GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = entries; i; i = i->next) {
    if (!line.empty()) line += " | ";
    if (GTK_IS_SEPARATOR_MENU_ITEM(i->data)) {
      line += "-";
      continue;
    }
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data));
    line += label ? label : "";
    if (std::string keys = shortcut_of(GTK_WIDGET(i->data)); !keys.empty()) line += " (" + keys + ")";
  }
  g_list_free(entries);
  print("items: " + line);
}

// The clipboard holds `text`, "\n" in it a line break and "\t" a tab: what
// a person copied elsewhere, for a paste in the page.
void set_clipboard(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
      plain += text[++i] == 'n' ? '\n' : '\t';
    } else {
      plain += text[i];
    }
  }
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), plain.c_str(), static_cast<gint>(plain.size()));
  print("clipboard: set");
}

void count_colours(const std::string& where) {
  int x = 0, y = 0, w = 0, h = 0;
  GdkPixbuf* shot = std::sscanf(where.c_str(), "%d %d %d %d", &x, &y, &w, &h) == 4 && w > 0 && h > 0
                        ? gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h)
                        : nullptr;
  if (!shot) return print("driver: no such rectangle");
  std::unordered_set<uint32_t> colours;
  const guchar* pixels = gdk_pixbuf_get_pixels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot), step = gdk_pixbuf_get_n_channels(shot);
  for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
    for (int col = 0; col < gdk_pixbuf_get_width(shot); ++col) {
      const guchar* p = pixels + row * stride + col * step;
      colours.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
    }
  g_object_unref(shot);
  print(fmt::format("colours: {}", colours.size()));
}

// ---- windows over the page, and whether the screen shows the page as it draws ----

// "popup: TYPE X Y W H" for every window of the program's own that comes over
// the page on its own (a tooltip, a list's popup), where it shows.
gboolean popup_mapped(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  GObject* widget = count > 0 && G_VALUE_HOLDS_OBJECT(&params[0]) ? G_OBJECT(g_value_get_object(&params[0])) : nullptr;
  if (!widget || !GTK_IS_WINDOW(widget) || gtk_window_get_window_type(GTK_WINDOW(widget)) != GTK_WINDOW_POPUP)
    return TRUE;
  if (GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(widget))) {
    gint x = 0, y = 0;
    gdk_window_get_origin(window, &x, &y);
    print(fmt::format("popup: {} {} {} {} {}", G_OBJECT_TYPE_NAME(widget), x, y, gdk_window_get_width(window),
                      gdk_window_get_height(window)));
  }
  return TRUE;
}

// "popup-gone: TYPE" when such a window goes away again.
gboolean popup_unmapped(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  GObject* widget = count > 0 && G_VALUE_HOLDS_OBJECT(&params[0]) ? G_OBJECT(g_value_get_object(&params[0])) : nullptr;
  if (widget && GTK_IS_WINDOW(widget) && gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_POPUP)
    print(fmt::format("popup-gone: {}", G_OBJECT_TYPE_NAME(widget)));
  return TRUE;
}

struct Compare {
  int x = 0, y = 0, w = 0, h = 0;
};

// "drawn: N": the share in percent of the rectangle's pixels (screen
// coordinates, inside the view) where the screen differs from what the view
// draws there now; near 0 when the screen shows the page, high where a window
// that went away left its picture.
void compare_drawn(const std::string& where) {
  Compare c;
  if (std::sscanf(where.c_str(), "%d %d %d %d", &c.x, &c.y, &c.w, &c.h) != 4 || c.w <= 0 || c.h <= 0)
    return print("driver: no such rectangle");
  webkit_web_view_get_snapshot(
      g_hooks.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Compare> c(static_cast<Compare*>(data));
        cairo_surface_t* page = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        GtkWidget* view = GTK_WIDGET(source);
        gint vx = 0, vy = 0, ox = 0, oy = 0;
        GtkWidget* top = gtk_widget_get_toplevel(view);
        if (!page || !gtk_widget_translate_coordinates(view, top, 0, 0, &vx, &vy)) {
          if (page) cairo_surface_destroy(page);
          return print("driver: no snapshot");
        }
        gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
        GdkPixbuf* screen = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), c->x, c->y, c->w, c->h);
        if (!screen) {
          cairo_surface_destroy(page);
          return print("driver: no such rectangle");
        }
        cairo_surface_flush(page);
        const int pw = cairo_image_surface_get_width(page), ph = cairo_image_surface_get_height(page);
        const int pstride = cairo_image_surface_get_stride(page);
        const unsigned char* pdata = cairo_image_surface_get_data(page);
        const guchar* sdata = gdk_pixbuf_get_pixels(screen);
        const int sstride = gdk_pixbuf_get_rowstride(screen), step = gdk_pixbuf_get_n_channels(screen);
        size_t seen = 0, differ = 0;
        for (int row = 0; row < c->h; ++row)
          for (int col = 0; col < c->w; ++col) {
            const int px = c->x + col - ox - vx, py = c->y + row - oy - vy;
            if (px < 0 || py < 0 || px >= pw || py >= ph) continue;
            const uint32_t argb = *reinterpret_cast<const uint32_t*>(pdata + py * pstride + px * 4);
            const guchar* sp = sdata + row * sstride + col * step;
            const int dr = int((argb >> 16) & 0xff) - sp[0], dg = int((argb >> 8) & 0xff) - sp[1],
                      db = int(argb & 0xff) - sp[2];
            ++seen;
            if (std::abs(dr) > 48 || std::abs(dg) > 48 || std::abs(db) > 48) ++differ;
          }
        g_object_unref(screen);
        cairo_surface_destroy(page);
        if (seen == 0) return print("driver: the rectangle is not on the page");
        print(fmt::format("drawn: {}", differ * 100 / seen));
      },
      new Compare(c));
}

// ---- the file chooser (GTK's own dialog: the tests' session has no portal) ----

GtkFileChooser* open_chooser() {
  GtkFileChooser* found = nullptr;
  GList* tops = gtk_window_list_toplevels();
  for (GList* t = tops; t && !found; t = t->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(t->data) && gtk_widget_get_visible(GTK_WIDGET(t->data))) found = GTK_FILE_CHOOSER(t->data);
  g_list_free(tops);
  return found;
}

// "chooser: " with the open chooser's title and the folder it shows, "(none)"
// where it shows no folder (GTK's Recent, where a typed path cannot be opened).
void describe_chooser() {
  GtkFileChooser* chooser = open_chooser();
  if (!chooser) return print("driver: no chooser");
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  const char* title = gtk_window_get_title(GTK_WINDOW(chooser));
  print(fmt::format("chooser: {} | folder {}", title ? title : "", folder ? folder : "(none)"));
  g_free(folder);
}

// `path` opened in the chooser and its accept button pressed, as a person
// types a path and presses Open (a folder chooser takes the folder it is in).
// GTK opens a path on its own time: Open waits until the chooser shows it.
struct Choosing {
  std::string path;
  int looks = 0;
};

bool chooser_shows(GtkFileChooser* chooser, const std::string& path) {
  const bool folder = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  gchar* now = folder ? gtk_file_chooser_get_current_folder(chooser) : gtk_file_chooser_get_filename(chooser);
  const bool shows = now && path == now;
  g_free(now);
  return shows;
}

void choose(const std::string& path) {
  GtkFileChooser* chooser = open_chooser();
  if (!chooser) return print("driver: no chooser");
  const bool folder = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const gboolean found = folder ? gtk_file_chooser_set_current_folder(chooser, path.c_str())
                                : gtk_file_chooser_set_filename(chooser, path.c_str());
  if (!found) return print("driver: no such path");
  g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        auto* c = static_cast<Choosing*>(data);
        GtkFileChooser* open = open_chooser();
        if (open && !chooser_shows(open, c->path) && ++c->looks < 200) return G_SOURCE_CONTINUE;
        if (open && chooser_shows(open, c->path)) {
          gtk_dialog_response(GTK_DIALOG(open), GTK_RESPONSE_ACCEPT);
          print("chosen: " + c->path);
        } else {
          print("driver: the chooser did not open " + c->path);
        }
        delete c;
        return G_SOURCE_REMOVE;
      },
      new Choosing{path});
}

void command(const std::string& line) {
  auto word = [&](std::string_view w) { return line == w || line.starts_with(std::string(w) + " "); };
  auto rest = [&](std::string_view w) { return line.size() > w.size() ? line.substr(w.size() + 1) : std::string(); };
  if (word("eval")) {
    if (g_ready) run_eval(rest("eval"));
    else g_evals.push_back(rest("eval"));
  } else if (word("type")) {
    if (!type_into_question(rest("type"))) print("driver: no question to type into");
  } else if (word("press")) {
    if (!press_in_question(rest("press"))) print("driver: no such button");
  } else if (line == "menu") {
    if (g_hooks.menu_bar) gtk_menu_shell_deactivate(g_hooks.menu_bar);
  } else if (word("menu")) {
    open_menu(rest("menu"));
  } else if (word("items")) {
    list_items(rest("items"));
  } else if (word("clipboard")) {
    set_clipboard(rest("clipboard"));
  } else if (word("colours")) {
    count_colours(rest("colours"));
  } else if (word("drawn")) {
    compare_drawn(rest("drawn"));
  } else if (line == "chooser") {
    describe_chooser();
  } else if (word("choose")) {
    choose(rest("choose"));
  } else if (line == "close") {
    gtk_window_close(g_hooks.window);
  } else if (line == "quit") {
    g_hooks.quit();
  } else {
    print("driver: unknown command");
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
  gchar* text = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    if (g_socket >= 0 && g_io_channel_unix_get_fd(channel) == g_socket) {
      ::close(g_socket);
      g_socket = -1;
    }
    return G_SOURCE_REMOVE;
  }
  std::string line(text ? text : "", length);
  g_free(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (!line.empty()) command(line);
  return G_SOURCE_CONTINUE;
}

void watch_input(int fd) {
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP), on_input, nullptr);
  g_io_channel_unref(channel);
}

// The socket a test listens on when it cannot write the program's standard
// input (WebKitWebDriver starts the program): the second input, and a copy
// of every line printed.
void connect_socket(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof(address.sun_path)) {
    std::fprintf(stderr, "driver: the socket path is too long: %s\n", path);
    return;
  }
  std::strcpy(address.sun_path, path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "driver: cannot connect to %s: %s\n", path, std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return;
  }
  g_socket = fd;
  watch_input(fd);
}

std::string question_line(const Question& q) {
  std::string out = "question: " + q.primary;
  for (const std::string& l : q.lines) out += " | " + l;
  if (q.entry) out += " | entry " + *q.entry;
  out += " | buttons";
  for (const std::string& b : q.buttons) out += " [" + b + "]";
  return out;
}

}  // namespace

bool test_driver_on() {
  const char* on = std::getenv("PL_DESKTOP_TEST_DRIVER");
  return on != nullptr && std::string_view(on) == "1";
}

void start_test_driver(DriverHooks hooks) {
  g_hooks = std::move(hooks);
  watch_questions([](const Question& q) { print(question_line(q)); });
  g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, popup_mapped, nullptr, nullptr);
  g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, popup_unmapped, nullptr, nullptr);
  watch_input(STDIN_FILENO);
  if (const char* path = std::getenv("PL_DESKTOP_TEST_DRIVER_SOCKET"); path && *path) connect_socket(path);
  print(fmt::format("pid {}", ::getpid()));
}

void test_driver_page_ready() {
  if (g_ready || !g_hooks.view) return;
  g_ready = true;
  print("ready");
  for (const std::string& body : std::exchange(g_evals, {})) run_eval(body);
}

#else

bool test_driver_on() { return false; }
void start_test_driver(DriverHooks) {}
void test_driver_page_ready() {}

#endif

}  // namespace pl::desktop::gtk
