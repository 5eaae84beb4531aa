// The page's context menu, edited by the application before it shows, and
// the spelling languages of the web view's context.
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {

namespace {

// The names by which the application's handler sees stock actions. They are also the key that
// pairs edited entries with their items again, so two actions sharing a name would be told apart
// only by their order. The array size has to follow the number of rows.
constexpr std::array<std::pair<WebKitContextMenuAction, std::string_view>, 41> action_names{{
    {WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, "other"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "open-link"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, "open-link-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "download-link"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "copy-link"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, "open-image-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "download-image"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "copy-image"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "copy-image-address"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, "open-frame-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "back"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "forward"},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, "stop"},
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "reload"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "copy"},
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "cut"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "paste"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "paste-as-plain-text"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "delete"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "select-all"},
    {WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, "input-methods"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNICODE, "unicode"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI, "insert-emoji"},
    {WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS, "spelling-guess"},
    {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND, "no-spelling-guesses"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING, "ignore-spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING, "learn-spelling"},
    {WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR, "ignore-grammar"},
    {WEBKIT_CONTEXT_MENU_ACTION_FONT_MENU, "font"},
    {WEBKIT_CONTEXT_MENU_ACTION_BOLD, "bold"},
    {WEBKIT_CONTEXT_MENU_ACTION_ITALIC, "italic"},
    {WEBKIT_CONTEXT_MENU_ACTION_UNDERLINE, "underline"},
    {WEBKIT_CONTEXT_MENU_ACTION_OUTLINE, "outline"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "inspect-element"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "open-video-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "open-audio-in-new-window"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_VIDEO_LINK_TO_CLIPBOARD, "copy-video-address"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_AUDIO_LINK_TO_CLIPBOARD, "copy-audio-address"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "download-video"},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "download-audio"},
    {WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN, "enter-video-full-screen"},
}};

// Separators and submenus are settled before the stock action is looked up, so an item with a
// submenu is "other" whatever its action. Actions absent from the table are "other" too.
std::string_view name_of(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return "separator";
  if (webkit_context_menu_item_get_submenu(item) != nullptr) return "other";
  const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
  for (const auto& [known, name] : action_names)
    if (known == action) return name;
  return "other";
}

// Copies the label, because the string belongs to the action. An item without an action or a label
// gives an empty string.
std::string label_of(WebKitContextMenuItem* item) {
  // The item's label lives only on its (deprecated) GtkAction.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkAction* gtk_action = webkit_context_menu_item_get_action(item);
  const char* label = gtk_action ? gtk_action_get_label(gtk_action) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  return label ? label : "";
}

// A menu item as it was before the handler ran, with the name and label it had then. `used` keeps
// one item from being appended twice.
struct Original {
  GObjectPtr<WebKitContextMenuItem> item;
  ContextMenuEntry entry;
  bool used = false;
};

// Describes the menu as plain entries, lets the sink edit that list, then rebuilds the menu from
// what is left, in the list's new order. Returning FALSE lets WebKit show the menu and TRUE
// suppresses it; without a sink the menu shows unchanged.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer data) {
  auto* self = static_cast<GtkNativeWindow*>(data);
  WindowSink* sink = self->sink();
  if (!sink) return FALSE;
  std::vector<Original> originals;
  std::vector<ContextMenuEntry> entries;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
    ContextMenuEntry entry{std::string(name_of(item)), label_of(item)};
    // Our own reference keeps the item alive once the menu is emptied below. The entry is copied
    // here and moved into the list after, so the original label survives the handler's edits.
    originals.push_back({retain(item), entry});
    entries.push_back(std::move(entry));
  }
  sink->context_menu(entries);
  webkit_context_menu_remove_all(menu);
  for (const auto& entry : entries) {
    // The first unused original of the same action: entries keep their
    // order among equals.
    Original* original = nullptr;
    // With two separators in the menu, the first "separator" entry takes the first item and the
    // second takes the next; a third finds none unused and is dropped.
    for (auto& candidate : originals) {
      if (!candidate.used && candidate.entry.action == entry.action) {
        original = &candidate;
        break;
      }
    }
    if (original == nullptr) continue;  // the handler cannot invent entries
    original->used = true;
    WebKitContextMenuItem* item = original->item.get();
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
    // A new label needs a new item built from the stock action: "reload" with another label still
    // reloads. Items that have no stock action to rebuild from, and separators, go back as they
    // were, and a label changed on them is ignored.
    if (entry.label != original->entry.label && entry.action != "other" && entry.action != "separator" &&
        action != WEBKIT_CONTEXT_MENU_ACTION_CUSTOM && action != WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION) {
      webkit_context_menu_append(
          menu, webkit_context_menu_item_new_from_stock_action_with_label(action, entry.label.c_str()));
    } else {
      webkit_context_menu_append(menu, item);
    }
  }
  // Nothing left to offer: no menu at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

// The window is passed as a bare pointer with no reference taken, so it has to outlive the view's
// use of this handler.
void connect_context_menu(GtkNativeWindow& window) {
  g_signal_connect(window.view(), "context-menu", G_CALLBACK(on_context_menu), &window);
}

namespace {

// What the key handler needs later. It holds its own reference to the context and its own copy of
// the languages, since the caller's may be gone by the first key press.
struct SpellingLanguages {
  GObjectPtr<WebKitWebContext> context;
  std::vector<std::string> languages;
};

// The array borrows its strings from `languages` and ends with the null pointer that WebKit
// expects. Checking is switched on for the context, so other views sharing that context get it as
// well.
void set_spelling_languages(WebKitWebContext* context, const std::vector<std::string>& languages) {
  std::vector<const gchar*> names;
  for (const auto& language : languages) names.push_back(language.c_str());
  names.push_back(nullptr);
  webkit_web_context_set_spell_checking_enabled(context, TRUE);
  webkit_web_context_set_spell_checking_languages(context, names.data());
}

}  // namespace

// Puts off turning on spell checking until the view gets its first key press, then does it once.
// An empty list connects nothing and leaves the context's settings as they are.
void set_spelling_languages_at_first_key(WebKitWebView* view, WebKitWebContext* context,
                                         const std::vector<std::string>& languages) {
  if (languages.empty()) return;
  // Owned by the signal connection from here on: its destroy notify deletes it, whether the
  // handler was disconnected after a key press or the view went away without one.
  auto* pending = new SpellingLanguages{adopt(WEBKIT_WEB_CONTEXT(g_object_ref(context))), languages};
  // Before the key reaches the page, so that the word it begins is checked.
  g_signal_connect_data(
      view, "key-press-event",
      G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
        auto* spelling = static_cast<SpellingLanguages*>(data);
        set_spelling_languages(spelling->context.get(), spelling->languages);
        // Matching on the data pointer removes just this connection, as the allocation belongs to
        // it alone. Disconnecting leads to the deletion of `spelling`, so it must come after the
        // last use.
        g_signal_handlers_disconnect_by_data(widget, data);
        // FALSE lets the key travel on to the page as usual.
        return FALSE;
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<SpellingLanguages*>(data); },
      static_cast<GConnectFlags>(0));
}

}  // namespace fw::gtk
