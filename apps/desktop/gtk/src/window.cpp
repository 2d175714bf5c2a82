#include "pl/desktop/gtk/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "parts.hpp"
#include "pl/base/ids.hpp"
#include "pl/base/process.hpp"
#include "pl/base/sink.hpp"
#include "pl/base/text.hpp"
#include "pl/base/version.hpp"
#include "pl/desktop/app.hpp"
#include "pl/desktop/asset.hpp"
#include "pl/desktop/dispatch.hpp"
#include "pl/desktop/menu.hpp"
#include "pl/desktop/page.hpp"
#include "pl/desktop/permissions.hpp"
#include "pl/desktop/updater.hpp"
#include "pl/desktop/watch.hpp"
#include "pl/json/json.hpp"
#include "pl/library/context.hpp"
#include "pl/store/names.hpp"

namespace pl::desktop::gtk {

namespace {

constexpr const char* kAppId = "com.toviklabs.portlark";
constexpr const char* kTitle = "Portlark";
constexpr int kWidth = 1240, kHeight = 800, kMinWidth = 960, kMinHeight = 620;
constexpr const char* kPageScheme = "portlark";
constexpr const char* kAssetScheme = "asset";
constexpr const char* kStartPage = "portlark://localhost/";
constexpr guint kEventEveryMs = 30;
constexpr guint kSelftestSeconds = 30;
// The desktop entry installed with the program, which the notifications and
// the count on the launcher's icon belong to.
constexpr const char* kDesktopEntry = "application://portlark-desktop.desktop";
constexpr const char* kLauncherPath = "/com/toviklabs/portlark/LauncherEntry";
constexpr const char* kNotifyOpen = "notify-open";
// The self test keeps the window open this long, so a fault a few seconds
// after start (such as a sanitizer report) fails it.
constexpr guint kSelftestRunSeconds = 10;

struct Options {
  std::optional<std::string> selftest;  // the snapshot's file
  bool dev = false;
  std::string dev_token;  // made at start with --dev: the page's address carries it
  bool automation = false;  // WebKitWebDriver drives the window (the real-window tests)
};

// The shell's own lines (the self test's, a failed start), through the one
// sink: an option typed or a title read may hold control characters.
void say(sink::To to, const std::string& line) { (void)sink::write(to, line + "\n"); }

// Everything of the one window; lives until the process ends.
struct Window final : Host {
  Options options;
  GtkApplication* gtk_app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<App> app;
  int exit_code = 0;
  bool quitting = false;
  bool asking_quit = false;  // the question before a quit is open
  bool page_ready = false;  // the page called event_ready
  bool selftest_shot = false;   // the self test's snapshot is written
  bool selftest_ran = false;    // the self test's running time is over
  std::vector<std::string> pending;  // events not yet evaluated, in order
  guint flush_source = 0;
  std::optional<bool> initial_dark;
  // The view's last button press while that button is down, for a move of the
  // window the page asks for: it starts from this press, never from a later time.
  GdkEvent* press = nullptr;
  // Read by the watcher's thread: kept current on the window's thread.
  std::atomic<bool> window_alive{false};
  std::atomic<bool> window_active{false};
  GDBusConnection* bus = nullptr;  // the session bus; none without one. Set before the watcher starts.
  // The watcher's notifications by number, for the click that opens their target.
  std::mutex notes_mutex;
  std::map<int32_t, NoticeTarget> notes;
  std::mutex counter_mutex;
  int32_t counter = 0;

  // ---- Host --------------------------------------------------------------
  void emit(std::string_view name, json::Value payload) override {
    std::string call = fmt::format("window.__portlark && window.__portlark.emit({}, {});",
                                   json::to_compact(json::Value(name)), json::to_compact(payload));
    post_to_main([this, call = std::move(call)] {
      pending.push_back(call);
      schedule_flush();
    });
  }
  void post_to_main(std::function<void()> fn) override {
    auto* boxed = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
  bool main_window_focused() override { return window_alive.load() && window_active.load(); }
  bool notify(const Notice& notice) override {
    if (!bus) return false;
    int32_t number = 0;
    {
      std::lock_guard lock(counter_mutex);
      counter = counter == INT32_MAX ? 1 : counter + 1;
      number = counter;
    }
    if (notice.target) {
      std::lock_guard lock(notes_mutex);
      notes[number] = *notice.target;
    }
    // GApplication is the window thread's; the notification goes out there.
    post_to_main([this, number, notice] {
      // Names and titles in a note come from projects: shown as the terminal shows them.
      GNotification* n = g_notification_new(text::terminal_safe(notice.title).c_str());
      g_notification_set_body(n, text::terminal_safe(notice.body).c_str());
      if (notice.target)
        g_notification_set_default_action_and_target(n, (std::string("app.") + kNotifyOpen).c_str(), "i", number);
      g_application_send_notification(G_APPLICATION(gtk_app), fmt::format("pl-{}", number).c_str(), n);
      g_object_unref(n);
    });
    return true;
  }
  // The Unity launcher's count, which docks and panels on Linux read.
  bool badge(uint32_t count) override {
    if (!bus || !window_alive.load()) return false;
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    return g_dbus_connection_emit_signal(bus, nullptr, kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update",
                                         g_variant_new("(sa{sv})", kDesktopEntry, &props), nullptr) != FALSE;
  }
  bool watches_store() const override { return true; }
  void exit(int code) override {
    post_to_main([this, code] { request_exit(code); });
  }

  // ---- events --------------------------------------------------------------
  // Events wait for the page's event_ready, then go out together at most
  // every 30 ms, in the order they were sent.
  void schedule_flush() {
    if (!page_ready || flush_source != 0 || pending.empty()) return;
    flush_source = g_timeout_add(
        kEventEveryMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Window*>(data);
          self->flush_source = 0;
          self->flush_events();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  void flush_events() {
    if (pending.empty() || !view) return;
    std::string script;
    for (auto& p : pending) script += p;
    pending.clear();
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  // ---- quitting --------------------------------------------------------------
  // A quit asked in the window while this process runs jobs asks first;
  // `quit` runs when nothing runs or the person says Quit.
  void ask_before_quit(std::function<void()> quit) {
    if (asking_quit) return;  // the question is open already
    std::optional<std::string> question = app ? app->quit_question() : std::nullopt;
    if (!question) return quit();
    Question q;
    q.primary = *question;
    q.buttons = {"Cancel", "Quit"};
    q.default_button = 0;
    asking_quit = true;
    ask(window, std::move(q), [this, quit = std::move(quit)](Response r) {
      asking_quit = false;
      if (r.button == std::optional<size_t>(1)) quit();
    });
  }
  void request_exit(int code) {
    if (quitting) return;
    quitting = true;
    exit_code = code;
    // The window goes at once; stopping the jobs may take a few seconds.
    if (window) {
      gtk_widget_hide(GTK_WIDGET(window));
      gdk_display_flush(gdk_display_get_default());
    }
    if (app) app->exit_requested();
    g_application_quit(G_APPLICATION(gtk_app));
  }
};

Window* g_window = nullptr;  // the one window; never destroyed

// A click on a notification: the watcher's open their target in the window;
// a number it does not know (another notification of the program) does nothing.
void on_notify_open(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (!parameter || !g_variant_is_of_type(parameter, G_VARIANT_TYPE_INT32)) return;
  std::optional<NoticeTarget> target;
  {
    std::lock_guard lock(w.notes_mutex);
    if (auto it = w.notes.find(g_variant_get_int32(parameter)); it != w.notes.end()) target = it->second;
  }
  if (!target || !w.window_alive.load()) return;
  gtk_window_deiconify(w.window);
  gtk_widget_show(GTK_WIDGET(w.window));
  gtk_window_present(w.window);
  w.emit(kNotifyOpen, watch::target_value(*target));
}

// ---- built-in commands of the host -------------------------------------------

std::optional<std::string> string_arg(const json::Value& args, std::string_view key) {
  const json::Object* o = args.as_object();
  const json::Value* v = o ? o->find(key) : nullptr;
  return v && v->as_string() ? std::optional<std::string>(*v->as_string()) : std::nullopt;
}
bool bool_arg(const json::Value& args, std::string_view key) {
  const json::Object* o = args.as_object();
  const json::Value* v = o ? o->find(key) : nullptr;
  return v && v->as_bool() && *v->as_bool();
}

void forget_press(Window& w) {
  if (w.press) gdk_event_free(w.press);
  w.press = nullptr;
}

// The page asks on its mousedown, and the ask arrives after the press, maybe
// after the release too. A move starts only from the press itself (its
// button, time and place) and only while that button is still down, so it
// ends with the release; a click that is over by now moves nothing, where a
// move begun then would follow the pointer until the next click.
Answer start_dragging(Window& w) {
  if (!w.press) return Answer::success(nullptr);
  const GdkEventButton press = w.press->button;
  GdkDevice* device = gdk_event_get_device(w.press);
  forget_press(w);
  if (press.button < 1 || press.button > 5 || !device) return Answer::success(nullptr);
  GdkModifierType state{};
  if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(w.window)))
    gdk_window_get_device_position(surface, device, nullptr, nullptr, &state);
  const auto held = static_cast<GdkModifierType>(GDK_BUTTON1_MASK << (press.button - 1));
  if ((state & held) == 0) return Answer::success(nullptr);
  gtk_window_begin_move_drag(w.window, static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  return Answer::success(nullptr);
}

// Before the view handles them (the page still gets every press and release).
gboolean on_view_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (event->type != GDK_BUTTON_PRESS) return FALSE;  // a double click's second press follows a first
  forget_press(w);
  w.press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  return FALSE;
}

gboolean on_view_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.press && w.press->button.button == event->button) forget_press(w);
  return FALSE;
}

Answer set_theme(Window& w, const json::Value& args) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!w.initial_dark) {
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    w.initial_dark = dark != FALSE;
  }
  auto theme = string_arg(args, "theme");
  bool dark = theme ? *theme == "dark" : *w.initial_dark;
  g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  return Answer::success(nullptr);
}

// Each filter {"name", "extensions": [...]} becomes one choice of the dialog;
// an extension matches in any letter case ("AppImage" and "appimage").
void add_filters(GtkFileChooser* chooser, const json::Value& args) {
  const json::Object* o = args.as_object();
  const json::Value* list = o ? o->find("filters") : nullptr;
  const json::Array* filters = list ? list->as_array() : nullptr;
  if (!filters) return;
  for (const json::Value& f : *filters) {
    const json::Object* fo = f.as_object();
    const json::Value* name = fo ? fo->find("name") : nullptr;
    const json::Value* exts = fo ? fo->find("extensions") : nullptr;
    if (!name || !name->as_string() || !exts || !exts->as_array()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name->as_string()->c_str());
    for (const json::Value& e : *exts->as_array()) {
      if (!e.as_string()) continue;
      std::string pattern = "*.";
      for (char c : *e.as_string()) {
        const char lower = static_cast<char>(g_ascii_tolower(c)), upper = static_cast<char>(g_ascii_toupper(c));
        if (lower == upper) pattern += c;
        else pattern += std::string("[") + lower + upper + "]";
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// The chooser answers when the person closes it, through its "response":
// nothing of the page's engine waits in a loop of its own meanwhile, and the
// page's other calls go on being answered.
void open_dialog(Window& w, const json::Value& args, Reply reply) {
  const bool folder = bool_arg(args, "directory");
  const bool multiple = bool_arg(args, "multiple");
  auto title = string_arg(args, "title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : (folder ? "Choose a Folder" : "Choose a File"), w.window,
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  // GTK opens on "Recent", where a typed path cannot be opened: the home folder instead.
  const std::string home = store::home_dir().string();
  if (!home.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), home.c_str());
  add_filters(GTK_FILE_CHOOSER(dialog), args);
  struct Pending {
    Reply reply;
    bool multiple;
  };
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        json::Value out;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
          json::Array paths;
          for (GSList* f = files; f; f = f->next) {
            paths.emplace_back(std::string(static_cast<char*>(f->data)));
            g_free(f->data);
          }
          g_slist_free(files);
          if (pending->multiple)
            out = json::Value(std::move(paths));
          else if (!paths.empty())
            out = paths.front();
        }
        Reply reply = std::exchange(pending->reply, nullptr);
        if (reply) reply(Answer::success(std::move(out)));
        g_object_unref(d);  // the last reference: the closure and its data go with it
      }),
      new Pending{std::move(reply), multiple},
      [](gpointer data, GClosure*) {
        auto* pending = static_cast<Pending*>(data);
        // A chooser that went without an answer (the window closing) answers nothing chosen.
        if (pending->reply) pending->reply(Answer::success(nullptr));
        delete pending;
      },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void page_became_ready(Window& w);

// Built-ins answer here; every other name goes to the dispatcher.
bool run_builtin(Window& w, const std::string& cmd, const json::Value& args, const Reply& reply) {
  if (cmd == "app_version") return reply(Answer::success(kVersion)), true;
  if (cmd == "window_start_dragging") return reply(start_dragging(w)), true;
  if (cmd == "window_set_theme") return reply(set_theme(w, args)), true;
  if (cmd == "dialog_open") return open_dialog(w, args, reply), true;
  if (cmd == "event_ready") {
    reply(Answer::success(nullptr));
    page_became_ready(w);
    return true;
  }
  return false;
}

// ---- the page's messages -----------------------------------------------------

bool from_own_page(Window& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri) return false;
  std::string_view u(uri);
  return u.starts_with("portlark://") || (w.options.dev && page::is_dev_page(u, w.options.dev_token));
}

// A reply's value is made in the script context WebKit uses at that moment,
// and nothing of it is held past the reply. WebKit lets go of its context
// after 10 s without a message and makes a new one for the next: a context
// the window held across a longer wait (a password typed slowly) was freed
// twice after the reply made in it, or, kept for good, broke the next reply
// made in it; either way the window died and the yes was spent.
void return_value(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* result = jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  webkit_script_message_reply_unref(reply);
}

// A reply after the message's own call has returned: WebKit's context of this
// moment is the one the value of a tiny script comes back in.
void return_later(WebKitWebView* view, WebKitScriptMessageReply* reply, std::string text) {
  struct Later {
    WebKitScriptMessageReply* reply;
    std::string text;
  };
  webkit_web_view_evaluate_javascript(
      view, "null", -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Later> later(static_cast<Later*>(data));
        JSCValue* now = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!now) {
          // The page is gone or reloading: nothing waits for the answer any more.
          webkit_script_message_reply_return_error_message(later->reply, "Portlark's page went away before the answer.");
          webkit_script_message_reply_unref(later->reply);
          return;
        }
        return_value(later->reply, jsc_value_get_context(now), later->text);
        g_object_unref(now);
      },
      new Later{reply, std::move(text)});
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  // Only the reply is kept until the answer, which may come after a wait the
  // page does not own (a password question, a file chooser, a job). An
  // answer given while this call runs uses the message's own context.
  webkit_script_message_reply_ref(reply);
  auto here = std::make_shared<JSCContext*>(jsc_value_get_context(value));
  auto answer = [reply, here, view = w.view](const Answer& a) {
    std::string text = json::to_compact(a.envelope());
    if (*here) return return_value(reply, *here, text);
    return_later(view, reply, std::move(text));
  };
  // Whatever answers after this call returns fetches WebKit's context anew.
  struct Leave {
    std::shared_ptr<JSCContext*> here;
    ~Leave() { *here = nullptr; }
  } leave{here};
  char* text = jsc_value_to_json(value, 0);
  auto parsed = json::parse_value(text ? text : "null");
  g_free(text);
  const json::Object* o = parsed ? parsed->as_object() : nullptr;
  const json::Value* cmd = o ? o->find("cmd") : nullptr;
  if (!cmd || !cmd->as_string()) {
    answer(Answer::failure("A call needs a command name."));
    return TRUE;
  }
  const json::Value* args = o->find("args");
  Invocation call{*cmd->as_string(), args ? *args : json::Value(json::Object{}), std::string(kMainWindow),
                  from_own_page(w)};
  if (!allowed(call.cmd, call.window, call.local)) {
    answer(Answer::failure(not_allowed(call.cmd)));
    return TRUE;
  }
  if (run_builtin(w, call.cmd, call.args, answer)) return TRUE;
  if (auto yes = yes_of(call)) {
    // The person proves the yes first; a refusal changes nothing.
    auto decide = [&w, call = std::move(call), answer](const Result<std::string>& passed) mutable {
      if (!passed) return answer(Answer::failure(passed.error().display()));
      mark_shown(call, *passed);
      w.app->dispatcher().invoke(std::move(call), answer);
    };
    check_owner(w.window, w, *w.app, std::move(*yes), std::move(decide));
    return TRUE;
  }
  w.app->dispatcher().invoke(std::move(call), answer);
  return TRUE;
}

// ---- schemes ------------------------------------------------------------------

void respond(WebKitURISchemeRequest* request, int status, const std::string& type, GInputStream* stream,
             uint64_t length, const std::vector<std::pair<std::string, std::string>>& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  respond(request, status, type, stream, body.size(), headers);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto answer = page::answer(page::embedded(), path ? path : "/");
  if (!answer) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().display().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers;
  if (!answer->csp.empty()) headers.emplace_back("Content-Security-Policy", answer->csp);
  finish(request, 200, answer->content_type, std::move(answer->body), headers);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
  auto reply = asset::serve(page::percent_decode(path ? path : ""), range, store::home_dir());
  std::vector<std::pair<std::string, std::string>> headers{{"Accept-Ranges", "bytes"}};
  if (!reply.content_range.empty()) headers.emplace_back("Content-Range", reply.content_range);
  if (reply.file && reply.offset + reply.length == reply.file_size) {
    // A film runs to its end: streamed from the file, never held whole.
    GFile* file = g_file_new_for_path(reply.file->c_str());
    GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    if (stream && g_seekable_seek(G_SEEKABLE(stream), static_cast<goffset>(reply.offset), G_SEEK_SET, nullptr, nullptr)) {
      respond(request, reply.status, reply.content_type, G_INPUT_STREAM(stream), reply.length, headers);
      g_object_unref(stream);
      return;
    }
    if (stream) g_object_unref(stream);
  }
  finish(request, reply.status, reply.content_type, asset::read_body(reply), headers);
}

// ---- navigation ------------------------------------------------------------------

void open_in_browser(const std::string& uri) {
  const gchar* argv[] = {"gio", "open", uri.c_str(), nullptr};
  g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view u = uri ? uri : "";
  const bool web = u.starts_with("https://") || u.starts_with("http://");
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && u.starts_with("portlark://")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  const bool dev_page = w.options.dev && page::is_dev_page(u, w.options.dev_token);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && dev_page) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (web && webkit_navigation_action_is_user_gesture(action)) open_in_browser(std::string(u));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  say(sink::To::err, "Portlark's page stopped working (its web process ended).");
  exit_now(1);
}

// ---- the menu bar ------------------------------------------------------------------

std::string gtk_accel(std::string_view accel) {
  if (!accel.starts_with("CmdOrCtrl+")) return {};
  std::string key(accel.substr(10));
  if (key == ",") key = "comma";
  else if (key == "/") key = "slash";
  else if (key.size() == 1) key[0] = static_cast<char>(g_ascii_tolower(key[0]));
  return "<Control>" + key;
}

void standard_action(Window& w, const std::string& name) {
  if (name == "about") {
    GtkWidget* d = gtk_message_dialog_new(w.window, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "Portlark %s",
                                          kVersion);
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
  } else if (name == "quit") {
    w.ask_before_quit([&w] { w.request_exit(0); });
  } else if (name == "close_window") {
    gtk_window_close(w.window);
  } else if (name == "minimize") {
    gtk_window_iconify(w.window);
  } else if (name == "maximize") {
    if (gtk_window_is_maximized(w.window)) gtk_window_unmaximize(w.window);
    else gtk_window_maximize(w.window);
  } else if (name == "fullscreen") {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(w.window);
    else gtk_window_fullscreen(w.window);
  } else {
    static const std::pair<const char*, const char*> kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO}, {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},   {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select_all", WEBKIT_EDITING_COMMAND_SELECT_ALL}};
    for (auto& [n, command] : kEditing)
      if (name == n) webkit_web_view_execute_editing_command(w.view, command);
  }
}

const char* standard_label(const std::string& name) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"about", "About Portlark"}, {"quit", "Quit"}, {"close_window", "Close Window"},
      {"undo", "Undo"},           {"redo", "Redo"},          {"cut", "Cut"},
      {"copy", "Copy"},           {"paste", "Paste"},        {"select_all", "Select All"},
      {"fullscreen", "Full Screen"}, {"minimize", "Minimize"}, {"maximize", "Maximize"}};
  for (auto& [n, label] : kLabels)
    if (name == n) return label;
  return "";
}

const char* standard_accel(const std::string& name) {
  static const std::pair<const char*, const char*> kAccels[] = {
      {"quit", "<Control>q"}, {"close_window", "<Control>w"}, {"undo", "<Control>z"}, {"redo", "<Control><Shift>z"},
      {"cut", "<Control>x"},  {"copy", "<Control>c"},         {"paste", "<Control>v"}, {"select_all", "<Control>a"},
      {"fullscreen", "F11"}};
  for (auto& [n, accel] : kAccels)
    if (name == n) return accel;
  return nullptr;
}

struct ItemAction {
  Window* w;
  menu::Item item;
};

GtkWidget* build_menu_bar(Window& w, GtkAccelGroup* accels) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& m : menu::build(updater::is_release())) {
    GtkWidget* top = gtk_menu_item_new_with_label(m.title.c_str());
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accels);
    for (const auto& item : m.items) {
      GtkWidget* entry = nullptr;
      std::string accel;
      if (item.kind == menu::Item::Kind::Separator) {
        entry = gtk_separator_menu_item_new();
      } else {
        const bool own = item.kind == menu::Item::Kind::Own;
        entry = gtk_menu_item_new_with_label(own ? item.text.c_str() : standard_label(item.id));
        accel = own ? gtk_accel(item.accel) : (standard_accel(item.id) ? standard_accel(item.id) : "");
        auto* action = new ItemAction{&w, item};  // lives as long as the menu
        g_signal_connect_data(
            entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
              auto* a = static_cast<ItemAction*>(data);
              if (a->item.kind == menu::Item::Kind::Own) menu::on_event(*a->w, a->item.id);
              else standard_action(*a->w, a->item.id);
            }),
            action, [](gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }, GConnectFlags(0));
      }
      if (!accel.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        if (key != 0) gtk_widget_add_accelerator(entry, "activate", accels, key, mods, GTK_ACCEL_VISIBLE);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), sub);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

// ---- what covered the page ----------------------------------------------------------
// The web view does not draw again where a window of the program's own that
// covered it went away (its exposure goes unanswered): under X the area kept
// a closed menu's blank, a tooltip's grey box after the page changed beneath
// it, a list's popup. Every such window's going asks the view to draw, at
// once and once more a moment later, when the server's exposure has come.
void redraw_view(Window& w) {
  if (!w.view) return;
  gtk_widget_queue_draw(GTK_WIDGET(w.view));
  g_timeout_add(
      100,
      [](gpointer data) -> gboolean {
        if (auto* view = static_cast<Window*>(data)->view) gtk_widget_queue_draw(GTK_WIDGET(view));
        return G_SOURCE_REMOVE;
      },
      &w);
}

gboolean on_window_unmapped(GSignalInvocationHint*, guint count, const GValue* params, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  GObject* widget = count > 0 && G_VALUE_HOLDS_OBJECT(&params[0]) ? G_OBJECT(g_value_get_object(&params[0])) : nullptr;
  if (widget && GTK_IS_WINDOW(widget) && GTK_WINDOW(widget) != w.window && !w.quitting) redraw_view(w);
  return TRUE;  // stays for the window's whole life
}

// ---- the self test ---------------------------------------------------------------------

void selftest_snapshot(Window& w) {
  webkit_web_view_get_snapshot(
      w.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto& w = *static_cast<Window*>(data);
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!surface) {
          say(sink::To::err, fmt::format("selftest: no snapshot: {}", error ? error->message : "unknown"));
          exit_now(1);
        }
        if (cairo_surface_write_to_png(surface, w.options.selftest->c_str()) != CAIRO_STATUS_SUCCESS) {
          say(sink::To::err, fmt::format("selftest: cannot write {}", *w.options.selftest));
          exit_now(1);
        }
        cairo_surface_destroy(surface);
        say(sink::To::out, fmt::format("snapshot {}", *w.options.selftest));
        w.selftest_shot = true;
        if (w.selftest_ran) w.request_exit(0);
      },
      &w);
}

// Polls until the page drew into #app, then reports and takes the snapshot.
void selftest_check(Window& w) {
  const char* script = "document.getElementById('app') ? document.getElementById('app').childElementCount : 0";
  webkit_web_view_evaluate_javascript(
      w.view, script, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto& w = *static_cast<Window*>(data);
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        const bool drawn = v && jsc_value_to_int32(v) > 0;
        if (v) g_object_unref(v);
        if (!drawn) {
          g_timeout_add(
              100, [](gpointer d) -> gboolean { selftest_check(*static_cast<Window*>(d)); return G_SOURCE_REMOVE; },
              &w);
          return;
        }
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        say(sink::To::out, fmt::format("title {}", gtk_window_get_title(w.window)));
        say(sink::To::out, fmt::format("size {}x{}", width, height));
        say(sink::To::out, "ready");
        selftest_snapshot(w);
      },
      &w);
}

void page_became_ready(Window& w) {
  if (w.page_ready) return;
  w.page_ready = true;
  w.schedule_flush();
  if (w.options.selftest) selftest_check(w);
  test_driver_page_ready();
}

// ---- files dropped on the window ------------------------------------------------------
// A drag that carries files goes to the page as the event "drag"; other drags
// (text inside the page) stay the web view's own.

bool carries_files(GdkDragContext* context) {
  GdkAtom uris = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == uris) return true;
  return false;
}

void send_drag(Window& w, std::string_view phase, int x, int y, const json::Array* paths = nullptr) {
  json::Object payload;
  payload["phase"] = json::Value(phase);
  if (paths) payload["paths"] = json::Value(*paths);
  json::Object position;
  position["x"] = json::Value(x);
  position["y"] = json::Value(y);
  payload["position"] = json::Value(std::move(position));
  w.emit("drag", json::Value(std::move(payload)));
}

struct DragState {
  bool inside = false;
  bool dropping = false;
  guint leave_source = 0;
};
DragState g_drag;

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  if (!carries_files(context)) return FALSE;
  auto& w = *static_cast<Window*>(data);
  if (g_drag.leave_source) {  // the pointer came back before the leave was sent
    g_source_remove(g_drag.leave_source);
    g_drag.leave_source = 0;
  }
  if (!g_drag.inside) send_drag(w, "enter", x, y);
  g_drag.inside = true;
  g_drag.dropping = false;
  send_drag(w, "over", x, y);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  if (!g_drag.inside || !carries_files(context)) return;
  // GTK sends a leave just before a drop: the leave waits a moment and is
  // dropped when the drop comes.
  if (g_drag.leave_source) g_source_remove(g_drag.leave_source);
  g_drag.leave_source = g_timeout_add(
      100,
      [](gpointer d) -> gboolean {
        g_drag.leave_source = 0;
        if (g_drag.inside && !g_drag.dropping) send_drag(*static_cast<Window*>(d), "leave", 0, 0);
        g_drag.inside = false;
        return G_SOURCE_REMOVE;
      },
      data);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!carries_files(context)) return FALSE;
  g_drag.dropping = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* selection, guint,
                  guint time, gpointer data) {
  if (!g_drag.dropping) return;
  auto& w = *static_cast<Window*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  json::Array paths;
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u; ++u)
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        if (g_path_is_absolute(file)) paths.emplace_back(std::string(file));
        g_free(file);
      }
    g_strfreev(uris);
  }
  send_drag(w, "drop", x, y, &paths);
  gtk_drag_finish(context, TRUE, FALSE, time);
  g_drag = DragState{};
}

// ---- start-up -------------------------------------------------------------------------

// A WebDriver session drives the one window's view: a remote control of
// everything the person can do, so only a test build started with the switch
// allows it, on a context that keeps no website data.
void allow_automation(WebKitWebContext* ctx, Window& w) {
  webkit_web_context_set_automation_allowed(ctx, TRUE);
  g_signal_connect(ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                                             gpointer data) {
                     WebKitApplicationInfo* info = webkit_application_info_new();
                     webkit_application_info_set_name(info, kTitle);
                     webkit_automation_session_set_application_info(session, info);
                     webkit_application_info_unref(info);
                     g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) {
                                        return static_cast<Window*>(d)->view;
                                      }),
                                      data);
                   }),
                   &w);
}

WebKitWebContext* make_context(Window& w) {
  const Options& options = w.options;
  WebKitWebContext* ctx = options.selftest || options.automation ? webkit_web_context_new_ephemeral()
                                                                 : webkit_web_context_get_default();
  if (options.automation) allow_automation(ctx, w);
  webkit_web_context_register_uri_scheme(ctx, kPageScheme, on_page_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(ctx, kAssetScheme, on_asset_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  for (const char* scheme : {kPageScheme, kAssetScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  return ctx;
}

void on_activate(GtkApplication* gtk_app, gpointer data) {
  auto& w = *static_cast<Window*>(data);
  if (w.window) return;
  w.window = GTK_WINDOW(gtk_application_window_new(gtk_app));
  gtk_window_set_title(w.window, kTitle);
  gtk_window_set_default_size(w.window, kWidth, kHeight);
  GdkGeometry min{};
  min.min_width = kMinWidth;
  min.min_height = kMinHeight;
  gtk_window_set_geometry_hints(w.window, nullptr, &min, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(w.window, TRUE);
  const page::Icon& icon = page::window_icon();
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                               icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(w.window, pixbuf);
  g_object_unref(pixbuf);

  w.window_alive.store(true);
  g_signal_connect(w.window, "notify::is-active", G_CALLBACK(+[](GObject* o, GParamSpec*, gpointer data) {
                     static_cast<Window*>(data)->window_active.store(gtk_window_is_active(GTK_WINDOW(o)) != FALSE);
                   }),
                   &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& self = *static_cast<Window*>(data);
                     self.window_alive.store(false);
                     self.window_active.store(false);
                   }),
                   &w);
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gtk_app))) w.bus = G_DBUS_CONNECTION(g_object_ref(bus));

  // The dispatcher and its states exist before the page can call.
  w.app = start(w);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "portlark", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::portlark", G_CALLBACK(on_message), &w);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", make_context(w),
                                        "user-content-manager", content, "is-controlled-by-automation",
                                        w.options.automation ? TRUE : FALSE, nullptr));
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(on_web_process_gone), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(on_view_press), &w);
  g_signal_connect(w.view, "button-release-event", G_CALLBACK(on_view_release), &w);
  g_signal_connect(w.view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
  g_signal_connect(w.view, "drag-leave", G_CALLBACK(on_drag_leave), &w);
  g_signal_connect(w.view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
  g_signal_connect(w.view, "drag-data-received", G_CALLBACK(on_drag_data), &w);

  g_signal_add_emission_hook(g_signal_lookup("unmap", GTK_TYPE_WIDGET), 0, on_window_unmapped, &w, nullptr);

  GtkAccelGroup* accels = gtk_accel_group_new();
  gtk_window_add_accel_group(w.window, accels);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* bar = build_menu_bar(w, accels);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), box);

  // Closing the window quits; with work running it asks first, and the
  // window stays until the answer is Quit.
  g_signal_connect(w.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto& self = *static_cast<Window*>(data);
                     if (self.quitting) return FALSE;
                     self.ask_before_quit([&self] { self.app->close_requested(kMainWindow); });
                     return TRUE;
                   }),
                   &w);
  if (w.options.selftest) {
    g_timeout_add_seconds(kSelftestSeconds, [](gpointer) -> gboolean {
      say(sink::To::err, "selftest timed out");
      exit_now(1);
    }, nullptr);
    g_timeout_add_seconds(kSelftestRunSeconds, [](gpointer data) -> gboolean {
      auto& w = *static_cast<Window*>(data);
      w.selftest_ran = true;
      if (w.selftest_shot) w.request_exit(0);
      return G_SOURCE_REMOVE;
    }, &w);
  }

  if (test_driver_on()) start_test_driver({w.window, w.view, [&w] { standard_action(w, "quit"); }, GTK_MENU_SHELL(bar)});
  const std::string start_page = w.options.dev ? page::dev_page(w.options.dev_token) : kStartPage;
  webkit_web_view_load_uri(w.view, start_page.c_str());
  gtk_widget_show_all(GTK_WIDGET(w.window));
}

}  // namespace

int run(int argc, char** argv) {
  process_init(FrontEnd::Desktop);
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--selftest" && i + 1 < argc) {
      options.selftest = argv[++i];
#if defined(PL_DESKTOP_DEV)
    } else if (a == "--dev") {
      options.dev = true;
      options.dev_token = ids::uuid_v4_hex32();
#endif
#if defined(PL_DESKTOP_TEST_DRIVER)
    } else if (a == "--automation") {  // the switch WebKitWebDriver starts the program with
      options.automation = true;
#endif
    } else {
      say(sink::To::err, fmt::format("portlark-desktop: unknown option {}", a));
      return 2;
    }
  }
  g_window = new Window();
  g_window->options = options;
  if (!gtk_init_check(nullptr, nullptr)) {
    // The application cannot be built: said, and a failure, not a quiet success.
    say(sink::To::err, "Portlark failed to start: no display could be opened");
    return 1;
  }
  g_window->gtk_app = gtk_application_new(kAppId, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(g_window->gtk_app, "activate", G_CALLBACK(on_activate), g_window);
  GSimpleAction* notify_open = g_simple_action_new(kNotifyOpen, G_VARIANT_TYPE_INT32);
  g_signal_connect(notify_open, "activate", G_CALLBACK(on_notify_open), g_window);
  g_action_map_add_action(G_ACTION_MAP(g_window->gtk_app), G_ACTION(notify_open));
  g_object_unref(notify_open);
  // A quit asked by the system (logout, shutdown, kill, Ctrl+C in a
  // terminal) is the same quit as the menu's, without a question: the jobs
  // are stopped and recorded, and the run ends normally.
  for (int signal : {SIGTERM, SIGHUP, SIGINT})
    g_unix_signal_add(signal, [](gpointer) -> gboolean {
      g_window->request_exit(0);
      return G_SOURCE_CONTINUE;
    }, nullptr);
  g_application_run(G_APPLICATION(g_window->gtk_app), 0, nullptr);
  // The loop ended: a quit from the window or the system.
  if (g_window->app) {
    g_window->app->exit_requested();
    g_window->app->exited();
  }
  exit_now(g_window->exit_code);
}

}  // namespace pl::desktop::gtk
