// Questions of the window's own, drawn by GTK outside the web page.
#include <algorithm>
#include <memory>

#include "parts.hpp"
#include "pl/base/crypto.hpp"

namespace pl::desktop::gtk {

namespace {

// Made by ask() and deleted by finish(), which is the only place that frees it. entry stays null
// for a question without a text field.
struct Open {
  Question question;
  GtkWidget* dialog = nullptr;
  GtkWidget* entry = nullptr;
  std::function<void(Response)> done;
};

// Being in this list means not yet answered. finish() relies on it to tell a live question from
// one already freed.
std::vector<Open*> g_open;  // oldest first; the window's thread only
std::function<void(const Question&)> g_watcher;

// Answers once: the pressed button, or none when the question went away.
void finish(Open* open, std::optional<size_t> button) {
  // Only the pointer's value is compared, so a second call for an answered question returns here
  // without reading freed memory.
  auto it = std::find(g_open.begin(), g_open.end(), open);
  if (it == g_open.end()) return;
  g_open.erase(it);
  Response response;
  response.button = button;
  if (open->entry) {
    // GTK owns the returned text, so it is copied before the entry is cleared and destroyed.
    response.typed = gtk_entry_get_text(GTK_ENTRY(open->entry));
    // GTK's buffer clears the memory of text it drops.
    gtk_entry_set_text(GTK_ENTRY(open->entry), "");
  }
  // Taken out first, because open is deleted before the callback runs.
  auto done = std::move(open->done);
  // Destroying the dialog emits "destroy", whose handler would call finish() again, so the
  // handlers carrying this pointer are removed first.
  g_signal_handlers_disconnect_matched(open->dialog, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, open);
  gtk_widget_destroy(open->dialog);
  delete open;
  // Called after the question has left the list and the screen, so the callback can ask another
  // one, which is then the newest.
  if (done) done(std::move(response));
  crypto::memzero(response.typed);
}

GtkWidget* wrapped_label(const std::string& text, bool bold) {
  GtkWidget* label = gtk_label_new(nullptr);
  if (bold) {
    // The text goes into Pango markup, so characters such as < and & are escaped to show as
    // written. The plain branch sets text without markup and needs no escaping.
    gchar* escaped = g_markup_escape_text(text.c_str(), -1);
    gchar* markup = g_strdup_printf("<b>%s</b>", escaped);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
    g_free(escaped);
  } else {
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
  }
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  // A name of thousands of characters without a space (a request's title may
  // hold one) breaks inside the word, so the question stays on the screen.
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

// The newest open question.
Open* newest() { return g_open.empty() ? nullptr : g_open.back(); }

}  // namespace

// Returns at once, without waiting for an answer; done is called later from finish(), with the
// button's index or none.
void ask(GtkWindow* parent, Question question, std::function<void(Response)> done) {
  auto* open = new Open{std::move(question), nullptr, nullptr, std::move(done)};
  // The argument has been moved from, so everything below reads the copy held by open.
  const Question& q = open->question;
  GtkWidget* dialog = gtk_dialog_new();
  open->dialog = dialog;
  gtk_window_set_title(GTK_WINDOW(dialog), "Portlark");
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // If the parent goes, the dialog is destroyed with it, and the "destroy" handler below still
  // gives the caller an answer, with no button.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  gtk_box_pack_start(GTK_BOX(box), wrapped_label(q.primary, true), FALSE, FALSE, 0);
  for (const std::string& line : q.lines) gtk_box_pack_start(GTK_BOX(box), wrapped_label(line, false), FALSE, FALSE, 0);
  if (q.entry) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(q.entry->c_str()), FALSE, FALSE, 0);
    open->entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(open->entry), q.hidden ? FALSE : TRUE);
    if (q.hidden) gtk_entry_set_input_purpose(GTK_ENTRY(open->entry), GTK_INPUT_PURPOSE_PASSWORD);
    // Enter in the field presses the default button, if one is set below.
    gtk_entry_set_activates_default(GTK_ENTRY(open->entry), TRUE);
    gtk_box_pack_start(GTK_BOX(row), open->entry, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  }
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
  // The response id is the button's index. It is 0 or more, while GTK's own responses, such as
  // closing the window, are negative, so the two never mix.
  for (size_t i = 0; i < q.buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(dialog), q.buttons[i].c_str(), static_cast<gint>(i));
  // An index past the last button means the question has no default.
  if (q.default_button < q.buttons.size())
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(q.default_button));

  // Button responses are their index; closing it (Escape, the window
  // manager, the window going) is no button.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint id, gpointer data) {
                     finish(static_cast<Open*>(data), id >= 0 ? std::optional<size_t>(static_cast<size_t>(id))
                                                              : std::nullopt);
                   }),
                   open);
  // Covers a dialog destroyed without a response. After a response this handler is already
  // disconnected.
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     finish(static_cast<Open*>(data), std::nullopt);
                   }),
                   open);
  // Listed before it is shown and before the watcher is told, so type_into_question() and
  // press_in_question() called from there reach this question.
  g_open.push_back(open);
  gtk_widget_show_all(dialog);
  if (open->entry) gtk_widget_grab_focus(open->entry);
  if (g_watcher) g_watcher(q);
}

// Replaces the text in the newest question's field, and returns false when no question is open or
// it has no field.
bool type_into_question(std::string_view text) {
  Open* open = newest();
  if (!open || !open->entry) return false;
  gtk_entry_set_text(GTK_ENTRY(open->entry), std::string(text).c_str());
  return true;
}

bool press_in_question(std::string_view label) {
  Open* open = newest();
  if (!open) return false;
  for (size_t i = 0; i < open->question.buttons.size(); ++i)
    if (open->question.buttons[i] == label) {
      // Emits "response" directly, so finish() has run and open is freed when this returns;
      // nothing may read open after it. With two buttons of the same label the first is pressed.
      gtk_dialog_response(GTK_DIALOG(open->dialog), static_cast<gint>(i));
      return true;
    }
  return false;
}

// Holds one watcher: a new one replaces the old, and an empty function turns it off.
void watch_questions(std::function<void(const Question&)> watcher) { g_watcher = std::move(watcher); }

}  // namespace pl::desktop::gtk
