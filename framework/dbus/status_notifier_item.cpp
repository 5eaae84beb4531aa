/*
 * Puts a tray icon and its menu on the session bus as two exported objects, a StatusNotifierItem
 * and a dbusmenu, and passes what the panel reports to a TraySink. The constructor fills in the
 * properties and connects the handlers; show() then exports both objects, claims a bus name and
 * watches for the panel's watcher, and the item registers once it has the name and the watcher is
 * present. The menu handlers answer from the stored menu, which set_menu replaces, raising the
 * revision so that the panel reads it again. withdraw() undoes what show() set up and also serves
 * hiding, failure and destruction.
 */
#include "framework/dbus/status_notifier_item.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include "dbusmenu_glue.h"
#include "framework/dbus/dbus_menu.h"
#include "framework/gtk/glib_ptr.h"
#include "status_notifier_item_glue.h"

namespace fw::dbus {

// Adds one size to the list, or nothing when the dimensions are not positive or the buffer does
// not hold exactly four bytes per pixel.
void add_pixmap(GVariantBuilder& pixmaps, const Icon& icon) {
  const auto pixels = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height);
  if (icon.width > 0 && icon.height > 0 && icon.rgba.size() == pixels * 4) {
    std::vector<std::uint8_t> argb(icon.rgba.size());
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t* in = &icon.rgba[i * 4];
      std::uint8_t* out = &argb[i * 4];
      // Icons arrive as red, green, blue, alpha while the protocol wants alpha first: the bytes
      // 10, 20, 30, 255 become 255, 10, 20, 30.
      out[0] = in[3];
      out[1] = in[0];
      out[2] = in[1];
      out[3] = in[2];
    }
    // The bytes are copied into the variant, so the local vector may end with this block.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&pixmaps, "(ii@ay)", icon.width, icon.height, bytes);
  }
}

// Builds the list of sizes, narrowest first and one per width. An empty icon gives an empty list,
// which is how the constructor fills the pixmaps it has no picture for.
GVariant* icon_pixmap(const Icon& icon, const std::vector<Icon>& more) {
  std::vector<const Icon*> sizes{&icon};
  for (const auto& other : more) sizes.push_back(&other);
  // Stable, so the main icon, first in the list, stays ahead of others of its width and is the one
  // kept. With a main icon of 32 and extras of 16, 32 and 64, the result is 16, the main 32 and
  // 64.
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const Icon* a, const Icon* b) { return a->width < b->width; });
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  // Starts at a width no usable icon has, so the first one is not taken for a repeat.
  int last_width = -1;
  for (const Icon* size : sizes) {
    if (size->width == last_width) continue;
    last_width = size->width;
    add_pixmap(pixmaps, *size);
  }
  return g_variant_builder_end(&pixmaps);
}

// The process id keeps programs apart and the counter keeps items within one program apart: the
// first item of process 4242 is org.kde.StatusNotifierItem-4242-1. The counter is atomic, so two
// threads cannot get the same number.
std::string next_item_name() {
  static std::atomic<int> count{0};
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
         std::to_string(++count);
}

namespace {

using gtk::GErrorOut;
using gtk::GObjectPtr;
using gtk::VariantPtr;

// Copies a null-terminated array as D-Bus handlers receive it; a null array counts as empty.
std::vector<std::string> strings(const gchar* const* names) {
  std::vector<std::string> result;
  for (; names != nullptr && *names != nullptr; ++names) result.emplace_back(*names);
  return result;
}

// This answers the call and uses up the invocation, so the caller must return without completing
// it again.
void invalid_id(GDBusMethodInvocation* invocation, int id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "no menu item with the id %d", id);
}

class StatusNotifierItem final : public NativeTray {
 public:
  // The sink is kept by reference and has to outlive the item. Nothing reaches the bus yet; that
  // is left to show(), so the panel never sees half-filled properties.
  StatusNotifierItem(GDBusConnection* bus, const std::string& item_id, const TrayOptions& options,
                     TraySink& sink)
      : bus_(gtk::retain(bus)),
        sink_(sink),
        menu_(options.menu),
        name_(next_item_name()),
        item_(fw_dbus_status_notifier_item_skeleton_new()),
        menu_skeleton_(fw_dbus_dbusmenu_skeleton_new()) {
    fw_dbus_status_notifier_item_set_id(item_.get(), item_id.c_str());
    fw_dbus_status_notifier_item_set_category(item_.get(), "ApplicationStatus");
    fw_dbus_status_notifier_item_set_status(item_.get(), "Active");
    fw_dbus_status_notifier_item_set_title(item_.get(), options.tooltip.c_str());
    fw_dbus_status_notifier_item_set_window_id(item_.get(), 0);
    fw_dbus_status_notifier_item_set_icon_theme_path(item_.get(), "");
    fw_dbus_status_notifier_item_set_icon_name(item_.get(), options.icon_name.c_str());
    fw_dbus_status_notifier_item_set_icon_pixmap(item_.get(), icon_pixmap(options.icon, options.more_icons));
    fw_dbus_status_notifier_item_set_overlay_icon_name(item_.get(), "");
    fw_dbus_status_notifier_item_set_overlay_icon_pixmap(item_.get(), icon_pixmap({}));
    fw_dbus_status_notifier_item_set_attention_icon_name(item_.get(), "");
    fw_dbus_status_notifier_item_set_attention_icon_pixmap(item_.get(), icon_pixmap({}));
    fw_dbus_status_notifier_item_set_attention_movie_name(item_.get(), "");
    // The fields are icon name, pixmaps, title and description; the tooltip text goes into the
    // title.
    fw_dbus_status_notifier_item_set_tool_tip(
        item_.get(), g_variant_new("(s@a(iiay)ss)", "", icon_pixmap({}), options.tooltip.c_str(), ""));
    // Tells the panel where the menu is, so it must be the path under which show() exports
    // menu_skeleton_.
    fw_dbus_status_notifier_item_set_menu(item_.get(), menu_object_path);
    fw_dbus_status_notifier_item_set_item_is_menu(item_.get(), options.menu_on_left_click);

    fw_dbus_dbusmenu_set_version(menu_skeleton_.get(), 3);
    fw_dbus_dbusmenu_set_text_direction(menu_skeleton_.get(), "ltr");
    fw_dbus_dbusmenu_set_status(menu_skeleton_.get(), "normal");
    const gchar* no_paths[] = {nullptr};
    fw_dbus_dbusmenu_set_icon_theme_path(menu_skeleton_.get(), no_paths);

    using Kind = TrayIconEvent::Kind;
    using Button = TrayIconEvent::Button;
    // The additional parentheses keep the comma between the template arguments from splitting the
    // macro's argument. The handlers get a bare pointer to this object, which the destructor has
    // to disconnect.
    g_signal_connect(item_.get(), "handle-activate",
                     G_CALLBACK((on_pointer<Kind::click, Button::left>)), this);
    g_signal_connect(item_.get(), "handle-secondary-activate",
                     G_CALLBACK((on_pointer<Kind::click, Button::middle>)), this);
    g_signal_connect(item_.get(), "handle-context-menu",
                     G_CALLBACK((on_pointer<Kind::context_menu, Button::right>)), this);
    g_signal_connect(item_.get(), "handle-scroll", G_CALLBACK(on_scroll), this);
    g_signal_connect(menu_skeleton_.get(), "handle-get-layout", G_CALLBACK(on_get_layout), this);
    g_signal_connect(menu_skeleton_.get(), "handle-get-group-properties",
                     G_CALLBACK(on_get_group_properties), this);
    g_signal_connect(menu_skeleton_.get(), "handle-get-property", G_CALLBACK(on_get_property), this);
    g_signal_connect(menu_skeleton_.get(), "handle-event", G_CALLBACK(on_event), this);
    g_signal_connect(menu_skeleton_.get(), "handle-event-group", G_CALLBACK(on_event_group), this);
    g_signal_connect(menu_skeleton_.get(), "handle-about-to-show", G_CALLBACK(on_about_to_show), this);
    g_signal_connect(menu_skeleton_.get(), "handle-about-to-show-group",
                     G_CALLBACK(on_about_to_show_group), this);
  }

  ~StatusNotifierItem() override {
    withdraw();
    // Other holders of a reference could keep a skeleton alive beyond this object; disconnecting
    // ensures that no handler is then called with a dangling pointer.
    g_signal_handlers_disconnect_by_data(item_.get(), this);
    g_signal_handlers_disconnect_by_data(menu_skeleton_.get(), this);
  }

  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  Status set_menu(const TrayMenu& menu) override {
    // The comparison needs the old menu, so it comes before the assignment.
    const VariantPtr changes = gtk::sink(menu_property_changes(menu_, menu));
    menu_ = menu;
    // Raised for a hidden item too, so that a panel which saw an earlier revision can tell that
    // the menu changed meanwhile.
    ++revision_;
    if (!shown_) return {};
    if (changes != nullptr) {
      // The changes are a pair: first the properties that have new values, then those that were
      // removed. Both are announced after menu_ was replaced, so a panel that asks back gets the
      // new menu.
      const VariantPtr updated(g_variant_get_child_value(changes.get(), 0));
      const VariantPtr removed(g_variant_get_child_value(changes.get(), 1));
      fw_dbus_dbusmenu_emit_items_properties_updated(menu_skeleton_.get(), updated.get(), removed.get());
    }
    fw_dbus_dbusmenu_emit_layout_updated(menu_skeleton_.get(), revision_, menu_root_id);
    return {};
  }

  Status set_visible(bool visible) override {
    // Asking for the present state does nothing, which keeps the objects from being exported and
    // the name from being claimed twice.
    if (visible == shown_) return {};
    if (!visible) {
      withdraw();
      return {};
    }
    return show();
  }

  Status show() {
    shown_ = true;
    // Without a connection the item only remembers that it is shown, and this counts as success.
    if (bus_ == nullptr) return {};
    GErrorOut error;
    if (!g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(item_.get()), bus_.get(),
                                          item_object_path, error.out()) ||
        !g_dbus_interface_skeleton_export(G_DBUS_INTERFACE_SKELETON(menu_skeleton_.get()), bus_.get(),
                                          menu_object_path, error.out())) {
      // Also sets shown_ back to false, so a later set_visible(true) tries again instead of
      // returning at once.
      withdraw();
      return fail("tray icon", error.message("export failed"));
    }
    // The name is claimed after the export, so whoever sees it appear finds the objects already
    // there.
    owner_id_ = g_bus_own_name_on_connection(bus_.get(), name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             on_name_acquired, on_name_lost, this, nullptr);
    // Name and watcher are reported through callbacks in either order; each callback sets its flag
    // and tries to register.
    watch_id_ = g_bus_watch_name_on_connection(bus_.get(), watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this,
                                               nullptr);
    return {};
  }

 private:
  // Off the bus: no name, no objects, no watching, no registration under way.
  void withdraw() {
    shown_ = false;
    if (cancel_ != nullptr) {
      // A registration still waiting for its reply ends as cancelled, which on_registered passes
      // over in silence.
      g_cancellable_cancel(cancel_.get());
      cancel_.reset();
    }
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (owner_id_ != 0) g_bus_unown_name(owner_id_);
    // Zero stands for no claim and no watch, as GLib hands out only nonzero ids; the checks above
    // rely on it.
    watch_id_ = owner_id_ = 0;
    name_owned_ = watcher_present_ = false;
    g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(item_.get()));
    g_dbus_interface_skeleton_unexport(G_DBUS_INTERFACE_SKELETON(menu_skeleton_.get()));
  }

  // A watcher keeps the items it was told about; each new one is told.
  void register_with_watcher() {
    // Called from both callbacks, so the first of the two stops here and the second sends. When
    // the watcher restarts, name_owned_ is still true and its appearance alone is enough to
    // register again.
    if (!name_owned_ || !watcher_present_) return;
    // At most one registration is left under way; a newer one replaces it.
    if (cancel_ != nullptr) g_cancellable_cancel(cancel_.get());
    cancel_ = gtk::adopt(g_cancellable_new());
    // No pointer to the item goes along, since the reply may arrive after the item is gone.
    g_dbus_connection_call(bus_.get(), watcher_name, watcher_path, watcher_name,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_.get(), on_registered, nullptr);
  }

  static void on_registered(GObject* bus, GAsyncResult* result, gpointer) {
    GErrorOut error;
    const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, error.out()));
    // Cancelling is the item's own doing and no failure. Other errors are only printed, and the
    // item stays exported for a watcher that appears later.
    if (error && !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))
      std::fprintf(stderr, "[framework] tray icon: registering with the panel: %s\n",
                   error.get()->message);
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->name_owned_ = true;
    self->register_with_watcher();
  }
  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Reported while the name is held or claimed; after withdraw() both are cleared and nothing is
    // printed.
    if (self->name_owned_ || self->owner_id_ != 0)
      std::fprintf(stderr, "[framework] tray icon: the bus name %s is not ours\n", name);
    self->name_owned_ = false;
  }
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    self->watcher_present_ = true;
    self->register_with_watcher();
  }
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    // Nothing is sent without a watcher, and the next one to appear is told about the item anew.
    static_cast<StatusNotifierItem*>(data)->watcher_present_ = false;
  }

  // ---- org.kde.StatusNotifierItem ----

  // Answered first: the handler may take its time or end the program.
  void report(GDBusMethodInvocation* invocation, const TrayIconEvent& event) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    sink_.icon_event(event);
  }
  // Activate is a left click, SecondaryActivate a middle one; ContextMenu
  // only tells the handler, since the panel draws the exported menu itself.
  template <TrayIconEvent::Kind kind, TrayIconEvent::Button button>
  static gboolean on_pointer(FwDbusStatusNotifierItem*, GDBusMethodInvocation* invocation, gint x,
                             gint y, gpointer data) {
    // The panel reports a finished click rather than press and release, so the button state is
    // given as up.
    static_cast<StatusNotifierItem*>(data)->report(
        invocation, {kind, button, TrayIconEvent::ButtonState::up, x, y});
    // TRUE tells the skeleton that the call is dealt with; on FALSE it would answer with an error
    // of its own. The other handlers return TRUE for the same reason, even after an error.
    return TRUE;
  }
  static gboolean on_scroll(FwDbusStatusNotifierItem*, GDBusMethodInvocation* invocation, gint,
                            const gchar*, gpointer data) {
    // Only the fact of scrolling is passed on: the amount and direction are dropped, and since the
    // call carries no position, 0, 0 is given.
    static_cast<StatusNotifierItem*>(data)->report(
        invocation, {TrayIconEvent::Kind::scroll, TrayIconEvent::Button::middle,
                     TrayIconEvent::ButtonState::up, 0, 0});
    return TRUE;
  }

  // ---- com.canonical.dbusmenu ----

  static gboolean on_get_layout(FwDbusDbusmenu* menu, GDBusMethodInvocation* invocation,
                                gint parent, gint depth, const gchar* const* names,
                                gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    GVariant* layout = menu_layout(self->menu_, parent, depth, strings(names));
    // No layout means that the menu has no such parent.
    if (layout == nullptr) {
      invalid_id(invocation, parent);
      return TRUE;
    }
    // The revision goes with the layout, so the panel can match it against the one announced by
    // set_menu.
    fw_dbus_dbusmenu_complete_get_layout(menu, invocation, self->revision_, layout);
    return TRUE;
  }

  static gboolean on_get_group_properties(FwDbusDbusmenu* menu, GDBusMethodInvocation* invocation,
                                          GVariant* ids, const gchar* const* names,
                                          gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    const auto wanted = strings(names);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a(ia{sv})"));
    // Ids the menu lacks are left out of the answer instead of failing the whole call.
    auto add = [&](int id) {
      if (GVariant* found = menu_properties(self->menu_, id, wanted))
        g_variant_builder_add(&properties, "(i@a{sv})", id, found);
    };
    // The last id equals the number of items, so the loop below includes it: with three items it
    // ends at 3.
    if (g_variant_n_children(ids) == 0) {
      // No ids asks for every item.
      for (int id = menu_root_id; id <= static_cast<int>(self->menu_.items.size()); ++id) add(id);
    } else {
      GVariantIter iter;
      g_variant_iter_init(&iter, ids);
      gint32 id = 0;
      while (g_variant_iter_next(&iter, "i", &id)) add(id);
    }
    fw_dbus_dbusmenu_complete_get_group_properties(menu, invocation,
                                                   g_variant_builder_end(&properties));
    return TRUE;
  }

  static gboolean on_get_property(FwDbusDbusmenu* menu, GDBusMethodInvocation* invocation,
                                  gint id, const gchar* name, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    // Null here means an unknown id, while a known item without this property gives a dictionary
    // that lacks it; the two get different errors.
    const VariantPtr properties = gtk::sink(menu_properties(self->menu_, id, {name}));
    if (properties == nullptr) {
      invalid_id(invocation, id);
      return TRUE;
    }
    const VariantPtr value(g_variant_lookup_value(properties.get(), name, nullptr));
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "the menu item %d has no property %s", id, name);
      return TRUE;
    }
    // The lookup has already unwrapped the value, and the reply must be a variant, so it is
    // wrapped again.
    fw_dbus_dbusmenu_complete_get_property(menu, invocation, g_variant_new_variant(value.get()));
    return TRUE;
  }

  // False, after answering the call with an error, for an id the menu lacks.
  bool known(GDBusMethodInvocation* invocation, int id) const {
    if (has_menu_id(menu_, id)) return true;
    invalid_id(invocation, id);
    return false;
  }

  // The item id a click on `id` chooses; empty when nothing can be chosen there.
  std::string chosen(int id, const char* event_id) const {
    const TrayMenuItem* item = menu_item(menu_, id);
    // Events other than "clicked" are accepted by the callers but choose nothing.
    if (item == nullptr || g_strcmp0(event_id, "clicked") != 0) return {};
    if (item->kind == TrayMenuItem::Kind::separator || !item->enabled) return {};
    return item->id;
  }

  static gboolean on_event(FwDbusDbusmenu* menu, GDBusMethodInvocation* invocation, gint id,
                           const gchar* event_id, GVariant*, guint, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    if (!self->known(invocation, id)) return TRUE;
    // Copied before the sink is called, because its handler may replace the menu that holds the
    // string.
    std::string item_id = self->chosen(id, event_id);
    // The panel gets its answer before the handler runs, so a slow handler does not keep it
    // waiting.
    fw_dbus_dbusmenu_complete_event(menu, invocation);
    if (!item_id.empty()) self->sink_.menu_item_chosen(item_id);
    return TRUE;
  }

  static gboolean on_event_group(FwDbusDbusmenu* menu, GDBusMethodInvocation* invocation,
                                 GVariant* events, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    std::vector<std::string> chosen_items;
    std::size_t unknown = 0;
    GVariantIter iter;
    g_variant_iter_init(&iter, events);
    gint32 id = 0;
    const gchar* event_id = nullptr;
    // The null places skip the event's data and timestamp. The event name is lent by the events
    // variant and is used only within the loop.
    while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
      if (!has_menu_id(self->menu_, id)) {
        // An unknown id is reported back while the other events still count: of three events with
        // one unknown, two are handled and one id is returned.
        g_variant_builder_add(&errors, "i", id);
        ++unknown;
        continue;
      }
      if (auto item_id = self->chosen(id, event_id); !item_id.empty())
        chosen_items.push_back(std::move(item_id));
    }
    // The call fails only if every event was unknown; an empty group has no unknown ones and
    // succeeds with an empty list.
    if (unknown > 0 && unknown == g_variant_n_children(events)) {
      // The builder is not ended on this path, so it must be cleared to free what it holds.
      g_variant_builder_clear(&errors);
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "none of the events names a menu item");
      return TRUE;
    }
    fw_dbus_dbusmenu_complete_event_group(menu, invocation, g_variant_builder_end(&errors));
    // Runs after all ids were looked up, so they are read against one and the same menu even if a
    // handler changes it.
    for (const auto& item_id : chosen_items) self->sink_.menu_item_chosen(item_id);
    return TRUE;
  }

  // The menu is always up to date: nothing needs refreshing before it opens.
  static gboolean on_about_to_show(FwDbusDbusmenu* menu, GDBusMethodInvocation* invocation,
                                   gint id, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    if (!self->known(invocation, id)) return TRUE;
    // FALSE says that the panel may show the layout it has without reading it again.
    fw_dbus_dbusmenu_complete_about_to_show(menu, invocation, FALSE);
    return TRUE;
  }

  static gboolean on_about_to_show_group(FwDbusDbusmenu* menu, GDBusMethodInvocation* invocation,
                                         GVariant* ids, gpointer data) {
    auto* self = static_cast<StatusNotifierItem*>(data);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    GVariantIter iter;
    g_variant_iter_init(&iter, ids);
    gint32 id = 0;
    while (g_variant_iter_next(&iter, "i", &id))
      if (!has_menu_id(self->menu_, id)) g_variant_builder_add(&errors, "i", id);
    // The first list names the menus that need an update and stays empty; its type is spelled out
    // because there is no element to take it from. The second holds the ids not found.
    fw_dbus_dbusmenu_complete_about_to_show_group(
        menu, invocation, g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
        g_variant_builder_end(&errors));
    return TRUE;
  }

  // Held for the item's lifetime; it may be null, which show() allows for.
  GObjectPtr<GDBusConnection> bus_;
  TraySink& sink_;
  TrayMenu menu_;
  guint revision_ = 1;
  std::string name_;
  GObjectPtr<FwDbusStatusNotifierItem> item_;
  GObjectPtr<FwDbusDbusmenu> menu_skeleton_;
  // True from the start of show() until withdraw(); set_menu sends its signals only while it is
  // set.
  bool shown_ = false;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  bool name_owned_ = false;
  bool watcher_present_ = false;
  // Belongs to the latest registration and stays set after its reply; cancelling it then has no
  // effect.
  GObjectPtr<GCancellable> cancel_;
};

}  // namespace

Result<std::unique_ptr<NativeTray>> create_status_notifier_item(GDBusConnection* bus,
                                                                const std::string& item_id,
                                                                const TrayOptions& options,
                                                                TraySink& sink) {
  auto item = std::make_unique<StatusNotifierItem>(bus, item_id, options, sink);
  // On failure the item is destroyed on return and the caller gets only the error.
  if (Status shown = item->show(); !shown) return std::move(shown).take_error();
  return std::unique_ptr<NativeTray>(std::move(item));
}

}  // namespace fw::dbus
