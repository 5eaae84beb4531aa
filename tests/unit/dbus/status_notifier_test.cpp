// The notification-area icon on a private session bus, read and driven as a
// panel does: the item's properties, the menu's layout and properties, clicks
// on items, Activate, and registration with a watcher (tests' own program),
// also one that starts late.
#include "framework/dbus/status_notifier_item.h"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/dbus/dbus_menu.h"

// Plays both ends of the tray protocol in one process: the icon is exported on one session bus
// connection, and a second connection calls it by name as a panel would. The default main context
// serves both ends, so calls and waits go through serve_until, which turns that context until an
// answer, a signal or a line in a file has arrived. The fixture makes the icon and a RecordingSink
// collects what it reports, which the tests compare with the calls they made. The watcher is a
// child process whose record file the tests read back.
extern char** environ;

namespace fw::dbus {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Gives back one reference, so a Variant must be built from an owned reference, not a floating
// one. unique_ptr does not call this for null.
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// Serves the main context until `done` or the time is up; true when done.
bool serve_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds succeeds even with no time
  // left. `done` may itself make a bus call, as has_owner does; the deadline is not looked at
  // until it returns.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE means do not block: with no event pending the loop must still come round to the
    // deadline. The short sleep below keeps it from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// A failed call has an error text and a null value; a successful one has a value and an empty
// error.
struct Reply {
  Variant value;
  std::string error;
};

// A method call as a panel makes it, served while it waits for the answer.
Reply call(GDBusConnection* bus, const std::string& name, const char* path, const char* interface,
           const char* method, GVariant* args) {
  struct Pending {
    bool done = false;
    Reply reply;
  } pending;
  // The call takes over a floating `args`, so callers pass the result of g_variant_new without
  // releasing it. No reply type is demanded, which leaves the checking of the reply's shape to the
  // caller.
  g_dbus_connection_call(
      bus, name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        GError* error = nullptr;
        GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (error != nullptr) {
          pending->reply.error = error->message;
          g_error_free(error);
        }
        // Takes over the reference that finish returned; after an error this is null and the reply
        // stays without a value.
        pending->reply.value.reset(value);
        pending->done = true;
      },
      &pending);
  // The call's own timeout of 5000 ms is shorter than this limit of 10 s, so an unanswered call
  // ends through the callback with an error first. Keep that order: the callback writes to
  // `pending`, which lives in this stack frame.
  serve_until([&] { return pending.done; }, 10s);
  return std::move(pending.reply);
}

// Opens a connection of its own, because g_bus_get_sync hands out the one shared by the process.
// The panel thus has a different unique name from the icon's side, and its calls travel through
// the bus. Gives null on failure; otherwise the caller owns the reference.
GDBusConnection* new_connection() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_error_free(error);
    return nullptr;
  }
  // The message bus flag makes the connection say Hello and receive a unique name, without which
  // the bus would not route its calls.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (error != nullptr) g_error_free(error);
  return bus;
}

// Asks the bus itself, not the named program, so it works for names that nobody holds. A failed
// call counts as no owner.
bool has_owner(GDBusConnection* bus, const std::string& name) {
  Reply reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "NameHasOwner", g_variant_new("(s)", name.c_str()));
  gboolean owned = FALSE;
  if (reply.value) g_variant_get(reply.value.get(), "(b)", &owned);
  return owned;
}

// What the icon reported to its owner.
struct RecordingSink : TraySink {
  std::vector<std::string> chosen;
  std::vector<TrayIconEvent> icon_events;
  void menu_item_chosen(const std::string& item_id) override { chosen.push_back(item_id); }
  void icon_event(const TrayIconEvent& event) override { icon_events.push_back(event); }
};

// Tests address these entries by number, counted from 1 in this order: 3 is the check item, 5 the
// greyed one, 6 "quit". Moving or inserting an entry changes those numbers. The fields are kind,
// id, label, enabled and checked.
TrayMenu sample_menu(bool checked = false) {
  using Kind = TrayMenuItem::Kind;
  return {{{Kind::item, "show", "Show Viewer", true, false},
           {Kind::separator, "", "", true, false},
           {Kind::check, "start-minimised", "Start Minimised", true, checked},
           {Kind::item, "extra:snake_case", "Under_score", true, false},
           {Kind::item, "version", "Version 1.2.3", false, false},
           {Kind::item, "quit", "Quit", true, false}}};
}

// The four channels hold four different values, so a swapped channel order shows in the first
// pixel.
Icon sample_icon() {
  Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = 0x11;      // red
    icon.rgba[i + 1] = 0x22;  // green
    icon.rgba[i + 2] = 0x33;  // blue
    icon.rgba[i + 3] = 0xff;  // alpha
  }
  return icon;
}

// The record file's lines.
std::vector<std::string> lines_of(const fs::path& path) {
  // A file that is not there yet gives no lines, so a test may poll before the watcher has
  // written.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The tests' watcher program on the same bus, stopped with the object.
class WatcherProcess {
 public:
  explicit WatcherProcess(fs::path record) : record_(std::move(record)) {
    // `argv` points into these strings, so they must stay unchanged until posix_spawn has
    // returned.
    std::vector<std::string> words{STATUS_NOTIFIER_WATCHER_PATH, record_.string()};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // posix_spawn reports failure through its return value. The child inherits the environment,
    // which is how it finds the same session bus.
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~WatcherProcess() { stop(); }
  void stop() {
    // Makes a second call harmless, as when the destructor follows an explicit stop. It also keeps
    // kill from getting -1, which would signal every process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waits for the child to end, so its bus connection is closed before a test goes on to start
    // another watcher.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Tells that the process was spawned, not that it is ready; tests wait for its bus name as well.
  bool started() const { return pid_ > 0; }

 private:
  fs::path record_;
  pid_t pid_ = -1;
};

// Holds one icon, the connection that exports it and the connection that plays the panel. Tests
// call create() themselves, so that a watcher can be started before the icon.
class StatusNotifier : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    service_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(service_bus, nullptr) << "no session bus: run under dbus-run-session";
    panel = new_connection();
    ASSERT_NE(panel, nullptr);
    // mkdtemp replaces the X characters in place, so it needs a writable string, and `folder` is
    // set from it afterwards.
    std::string pattern = (fs::temp_directory_path() / "status-notifier-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    // The icon goes first, while the connection and the sink it was created with still exist.
    item.reset();
    serve_until([] { return false; }, 50ms);  // the bus hears the item go
    // TearDown also runs after a failed ASSERT in SetUp, so either connection may still be null.
    if (panel != nullptr) g_object_unref(panel);
    if (service_bus != nullptr) g_object_unref(service_bus);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Creates the icon and waits until its name is on the bus.
  void create(TrayMenu menu = sample_menu()) {
    TrayOptions options;
    options.id = "main-tray";
    options.icon = sample_icon();
    options.tooltip = "Viewer";
    options.menu = std::move(menu);
    // Rebuilds the bus name the icon is expected to take from the process id and a running number:
    // the second icon of process 4711 is org.kde.StatusNotifierItem-4711-2. The counter is static
    // because the numbers run on from test to test, and it must rise in step with the icons made
    // on the bus.
    name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
           std::to_string(++items_made);
    auto made = create_status_notifier_item(service_bus, "com.example.viewer", options, sink);
    ASSERT_TRUE(made.ok()) << made.error();
    item = std::move(made).value();
    // The name is taken while the main context runs, so calls by name have to wait for it.
    ASSERT_TRUE(serve_until([&] { return has_owner(panel, name); })) << name;
  }

  Reply item_call(const char* method, GVariant* args) {
    return call(panel, name, item_object_path, "org.kde.StatusNotifierItem", method, args);
  }
  Reply menu_call(const char* method, GVariant* args) {
    return call(panel, name, menu_object_path, "com.canonical.dbusmenu", method, args);
  }
  // Get answers with the value boxed in a variant inside a tuple. Unpacking "(v)" gives an owned
  // reference to the inner value, which the returned Variant releases. A failed read is recorded
  // as a test failure and gives null.
  Variant item_property(const char* property) {
    Reply reply = call(panel, name, item_object_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
    EXPECT_EQ(reply.error, "") << property;
    if (!reply.value) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply.value.get(), "(v)", &boxed);
    return Variant(boxed);
  }
  // GetLayout's (revision, layout).
  std::pair<guint32, Variant> layout(int parent = 0, int depth = -1,
                                     std::vector<const char*> names = {}) {
    // The "^as" format reads up to a null pointer. With no names before it, the list is empty and
    // the items come back with their full properties.
    names.push_back(nullptr);
    Reply reply = menu_call("GetLayout",
                            g_variant_new("(ii^as)", parent, depth, names.data()));
    EXPECT_EQ(reply.error, "");
    if (!reply.value) return {0, nullptr};
    guint32 revision = 0;
    GVariant* tree = nullptr;
    // The "@" hands out the layout whole, as an owned reference, instead of unpacking it.
    g_variant_get(reply.value.get(), "(u@(ia{sv}av))", &revision, &tree);
    return {revision, Variant(tree)};
  }

  static inline int items_made = 0;
  GDBusConnection* service_bus = nullptr;
  GDBusConnection* panel = nullptr;
  fs::path folder;
  RecordingSink sink;
  std::string name;
  std::unique_ptr<NativeTray> item;
};

// The children of a layout: (id, properties) each.
std::vector<std::pair<int, Variant>> children(GVariant* tree) {
  std::vector<std::pair<int, Variant>> result;
  // A layout node is (id, properties, children), so index 2 is the list of children.
  Variant kids(g_variant_get_child_value(tree, 2));
  for (gsize i = 0; i < g_variant_n_children(kids.get()); ++i) {
    // The children are an array of variants, so each one has to be unboxed before its fields can
    // be read.
    Variant boxed(g_variant_get_child_value(kids.get(), i));
    Variant child(g_variant_get_variant(boxed.get()));
    gint32 id = 0;
    GVariant* properties = nullptr;
    // The null skips the child's own children; the properties come as an owned reference.
    g_variant_get(child.get(), "(i@a{sv}av)", &id, &properties, nullptr);
    result.emplace_back(id, Variant(properties));
  }
  return result;
}

// "&s" borrows the text from `properties`, and the returned string copies it. The marker
// "(absent)" tells a missing property from an empty one.
std::string text_property(GVariant* properties, const char* key) {
  const gchar* value = nullptr;
  return g_variant_lookup(properties, key, "&s", &value) ? value : "(absent)";
}

// Gives nullopt for a missing key and also for a value of another type, so the caller decides what
// absence means.
std::optional<bool> bool_property(GVariant* properties, const char* key) {
  gboolean value = FALSE;
  if (!g_variant_lookup(properties, key, "b", &value)) return std::nullopt;
  return value;
}

std::optional<int> int_property(GVariant* properties, const char* key) {
  gint32 value = 0;
  if (!g_variant_lookup(properties, key, "i", &value)) return std::nullopt;
  return value;
}

TEST_F(StatusNotifier, TheItemTellsThePanelWhatItIs) {
  create();
  struct Text {
    const char* property;
    const char* value;
  };
  // The Id is the name passed to create_status_notifier_item, not options.id, which is
  // "main-tray"; the Title shows the tooltip text.
  for (const Text& text : {Text{"Id", "com.example.viewer"}, Text{"Category", "ApplicationStatus"},
                           Text{"Status", "Active"}, Text{"Title", "Viewer"},
                           Text{"Menu", menu_object_path}}) {
    SCOPED_TRACE(text.property);
    Variant value = item_property(text.property);
    ASSERT_TRUE(value);
    EXPECT_STREQ(g_variant_get_string(value.get(), nullptr), text.value);
  }
  // False tells the panel that a left click is an activation, not a request for the menu.
  Variant is_menu = item_property("ItemIsMenu");
  ASSERT_TRUE(is_menu);
  EXPECT_FALSE(g_variant_get_boolean(is_menu.get()));

  Variant tooltip = item_property("ToolTip");
  ASSERT_TRUE(tooltip);
  const gchar* title = nullptr;
  // The fields are icon name, pixmaps, title and text; the nulls skip all but the title, which is
  // borrowed and lives as long as `tooltip`.
  g_variant_get(tooltip.get(), "(&sa(iiay)&ss)", nullptr, nullptr, &title, nullptr);
  EXPECT_STREQ(title, "Viewer");

  Variant pixmaps = item_property("IconPixmap");
  ASSERT_TRUE(pixmaps);
  ASSERT_EQ(g_variant_n_children(pixmaps.get()), 1u);
  Variant pixmap(g_variant_get_child_value(pixmaps.get(), 0));
  gint32 width = 0, height = 0;
  GVariant* bytes = nullptr;
  g_variant_get(pixmap.get(), "(ii@ay)", &width, &height, &bytes);
  Variant pixels(bytes);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 32);
  gsize size = 0;
  // The bytes stay inside `pixels`, so `data` is valid while that lives. The size is counted in
  // elements of one byte: 32 * 32 * 4 = 4096.
  const auto* data = static_cast<const std::uint8_t*>(
      g_variant_get_fixed_array(pixels.get(), &size, 1));
  ASSERT_EQ(size, 32u * 32u * 4u);
  // ARGB in network byte order.
  EXPECT_EQ((std::vector<std::uint8_t>{data[0], data[1], data[2], data[3]}),
            (std::vector<std::uint8_t>{0xff, 0x11, 0x22, 0x33}));
}

TEST_F(StatusNotifier, TheLayoutHoldsEveryItemWithItsProperties) {
  create();
  auto [revision, tree] = layout();
  ASSERT_TRUE(tree);
  EXPECT_GE(revision, 1u);
  auto items = children(tree.get());
  ASSERT_EQ(items.size(), 6u);
  struct Row {
    const char* label;
    const char* type;
    bool enabled;
    const char* toggle_type;
    std::optional<int> toggle_state;
  };
  // An underscore in a dbusmenu label marks the access key, so a literal one is sent doubled:
  // "Under_score" becomes "Under__score". The toggle properties must be absent from entries that
  // are not check items, which a plain 0 would not show.
  const Row rows[] = {
      {"Show Viewer", "(absent)", true, "(absent)", std::nullopt},
      {"(absent)", "separator", true, "(absent)", std::nullopt},
      {"Start Minimised", "(absent)", true, "checkmark", 0},
      {"Under__score", "(absent)", true, "(absent)", std::nullopt},
      {"Version 1.2.3", "(absent)", false, "(absent)", std::nullopt},
      {"Quit", "(absent)", true, "(absent)", std::nullopt},
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("item " + std::to_string(i + 1));
    GVariant* properties = items[i].second.get();
    // Ids follow the position, starting at 1, because 0 is the root.
    EXPECT_EQ(items[i].first, static_cast<int>(i + 1));
    EXPECT_EQ(text_property(properties, "label"), rows[i].label);
    EXPECT_EQ(text_property(properties, "type"), rows[i].type);
    // True is the protocol's default for "enabled" and "visible", so leaving either out is as good
    // as sending it.
    EXPECT_EQ(bool_property(properties, "enabled").value_or(true), rows[i].enabled);
    EXPECT_EQ(bool_property(properties, "visible").value_or(true), true);
    EXPECT_EQ(text_property(properties, "toggle-type"), rows[i].toggle_type);
    EXPECT_EQ(int_property(properties, "toggle-state"), rows[i].toggle_state);
  }

  // Naming one property must leave out the others: the first item comes back with its label and
  // nothing else.
  auto [same, labels_only] = layout(0, -1, {"label"});
  auto filtered = children(labels_only.get());
  ASSERT_EQ(filtered.size(), 6u);
  EXPECT_EQ(g_variant_n_children(filtered[0].second.get()), 1u);
  EXPECT_EQ(text_property(filtered[0].second.get(), "label"), "Show Viewer");

  // Depth 0 asks for the root alone, without its children. With 6 as the parent below, the
  // returned node is that item itself.
  auto [again, shallow] = layout(0, 0);
  EXPECT_TRUE(children(shallow.get()).empty());
  auto [one, quit] = layout(6, -1);
  gint32 id = 0;
  g_variant_get(quit.get(), "(i@a{sv}av)", &id, nullptr, nullptr);
  EXPECT_EQ(id, 6);
  // Calls the method directly, as layout() would count the expected error for the unknown id 42 as
  // a failure.
  const gchar* all[] = {nullptr};
  EXPECT_NE(menu_call("GetLayout", g_variant_new("(ii^as)", 42, -1, all)).error, "");
}

TEST_F(StatusNotifier, PropertiesAreReadOneByOneOrInGroups) {
  create();
  Reply label = menu_call("GetProperty", g_variant_new("(is)", 3, "toggle-type"));
  ASSERT_EQ(label.error, "");
  GVariant* value = nullptr;
  g_variant_get(label.value.get(), "(v)", &value);
  EXPECT_STREQ(g_variant_get_string(value, nullptr), "checkmark");
  g_variant_unref(value);
  EXPECT_NE(menu_call("GetProperty", g_variant_new("(is)", 99, "label")).error, "");
  // A property that the item does not have is an error, not a default value: item 1 is no check
  // item.
  EXPECT_NE(menu_call("GetProperty", g_variant_new("(is)", 1, "toggle-state")).error, "");

  // Items 1 and 5 exist and 77 does not, so the answer has two entries in the order asked, and
  // index 1 below is item 5.
  const gint32 ids[] = {1, 5, 77};
  const gchar* names[] = {"enabled", nullptr};
  Reply group = menu_call(
      "GetGroupProperties",
      g_variant_new("(@ai^as)", g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, ids, 3, sizeof(gint32)),
                    names));
  ASSERT_EQ(group.error, "");
  Variant listed(g_variant_get_child_value(group.value.get(), 0));
  ASSERT_EQ(g_variant_n_children(listed.get()), 2u) << "the unknown id is left out";
  gint32 id = 0;
  GVariant* properties = nullptr;
  g_variant_get_child(listed.get(), 1, "(i@a{sv})", &id, &properties);
  EXPECT_EQ(id, 5);
  EXPECT_EQ(bool_property(properties, "enabled"), false);
  g_variant_unref(properties);

  Reply about = menu_call("AboutToShow", g_variant_new("(i)", 0));
  ASSERT_EQ(about.error, "");
  // Starts as TRUE, so the check below passes only if the answer really wrote FALSE.
  gboolean need_update = TRUE;
  g_variant_get(about.value.get(), "(b)", &need_update);
  EXPECT_FALSE(need_update);

  for (const char* property : {"Version", "TextDirection", "Status"}) {
    Reply reply = call(panel, name, menu_object_path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "com.canonical.dbusmenu", property));
    EXPECT_EQ(reply.error, "") << property;
  }
}

TEST_F(StatusNotifier, ClicksOnEnabledItemsReachTheOwnerAndNothingElseDoes) {
  create();
  struct Click {
    int id;
    const char* event;
    std::vector<std::string> chosen;
    bool error;
  };
  // An entry that exists but cannot be chosen swallows the click without an error; an id that is
  // not in the menu is an error. In both cases the owner hears nothing.
  const Click clicks[] = {
      {1, "clicked", {"show"}, false},
      {6, "clicked", {"quit"}, false},
      {3, "clicked", {"start-minimised"}, false},
      {1, "hovered", {}, false},
      {2, "clicked", {}, false},  // a separator
      {5, "clicked", {}, false},  // greyed out
      {0, "clicked", {}, false},  // the root
      {42, "clicked", {}, true},
  };
  for (const Click& click : clicks) {
    SCOPED_TRACE(std::to_string(click.id) + " " + click.event);
    sink.chosen.clear();
    Reply reply = menu_call("Event", g_variant_new("(isvu)", click.id, click.event,
                                                   g_variant_new_int32(0), 0u));
    EXPECT_EQ(!reply.error.empty(), click.error) << reply.error;
    // Compared as soon as the answer is in, so the owner must have been told by then.
    EXPECT_EQ(sink.chosen, click.chosen);
  }

  // One unknown id does not fail the group: item 4 is still chosen, and 77 comes back in the list
  // of ids not found.
  sink.chosen.clear();
  GVariantBuilder events;
  g_variant_builder_init(&events, G_VARIANT_TYPE("a(isvu)"));
  g_variant_builder_add(&events, "(isvu)", 4, "clicked", g_variant_new_int32(0), 0u);
  g_variant_builder_add(&events, "(isvu)", 77, "clicked", g_variant_new_int32(0), 0u);
  // g_variant_new ends the builder and takes its contents, so `events` needs no clearing.
  Reply group = menu_call("EventGroup", g_variant_new("(a(isvu))", &events));
  ASSERT_EQ(group.error, "");
  Variant errors(g_variant_get_child_value(group.value.get(), 0));
  ASSERT_EQ(g_variant_n_children(errors.get()), 1u);
  EXPECT_EQ(sink.chosen, std::vector<std::string>{"extra:snake_case"});
}

TEST_F(StatusNotifier, ActivateIsALeftClickAndTheMenuRequestIsNoClick) {
  create();
  ASSERT_EQ(item_call("Activate", g_variant_new("(ii)", 10, 20)).error, "");
  ASSERT_EQ(item_call("ContextMenu", g_variant_new("(ii)", 10, 20)).error, "");
  ASSERT_EQ(item_call("SecondaryActivate", g_variant_new("(ii)", 10, 20)).error, "");
  // The sink keeps the order of the calls, so the indexes below are Activate, ContextMenu and
  // SecondaryActivate.
  ASSERT_EQ(sink.icon_events.size(), 3u);
  using Event = TrayIconEvent;
  EXPECT_EQ(sink.icon_events[0].kind, Event::Kind::click);
  EXPECT_EQ(sink.icon_events[0].button, Event::Button::left);
  EXPECT_EQ(sink.icon_events[0].state, Event::ButtonState::up);
  EXPECT_EQ(sink.icon_events[0].x, 10);
  EXPECT_EQ(sink.icon_events[1].kind, Event::Kind::context_menu);
  EXPECT_EQ(sink.icon_events[2].button, Event::Button::middle);
  EXPECT_TRUE(sink.chosen.empty());
}

TEST_F(StatusNotifier, ANewMenuIsAnnouncedWithANewRevision) {
  create();
  struct Heard {
    std::vector<guint32> revisions;
    std::vector<std::pair<int, int>> toggles;  // id, new state
  } heard;
  // With no signal name given, one handler hears the whole menu interface and sorts the signals
  // itself. It writes to `heard` on this stack frame, hence the unsubscribe at the end.
  const guint subscription = g_dbus_connection_signal_subscribe(
      panel, name.c_str(), "com.canonical.dbusmenu", nullptr, menu_object_path, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
         GVariant* args, gpointer data) {
        auto& heard = *static_cast<Heard*>(data);
        if (g_strcmp0(signal, "LayoutUpdated") == 0) {
          guint32 revision = 0;
          g_variant_get(args, "(ui)", &revision, nullptr);
          heard.revisions.push_back(revision);
        } else if (g_strcmp0(signal, "ItemsPropertiesUpdated") == 0) {
          GVariantIter* updated = nullptr;
          g_variant_get(args, "(a(ia{sv})a(ias))", &updated, nullptr);
          gint32 id = 0;
          GVariant* properties = nullptr;
          // The "@" hands out a new reference on each round, which the loop releases after reading
          // it.
          while (g_variant_iter_next(updated, "(i@a{sv})", &id, &properties)) {
            // -1 stands for an update without a toggle state, which cannot be mistaken for 0 or 1.
            heard.toggles.emplace_back(id, int_property(properties, "toggle-state").value_or(-1));
            g_variant_unref(properties);
          }
          g_variant_iter_free(updated);
        }
      },
      &heard, nullptr);
  // Takes the revision to compare with. The answered call also shows that the bus has dealt with
  // the subscription, which was sent earlier on the same connection, so the signals below are not
  // missed.
  auto [before, old_tree] = layout();
  ASSERT_TRUE(item->set_menu(sample_menu(true)).ok());
  // Waits for LayoutUpdated alone, yet the toggles are checked right after it.
  // ItemsPropertiesUpdated therefore has to be sent first.
  ASSERT_TRUE(serve_until([&] { return !heard.revisions.empty(); }));
  EXPECT_GT(heard.revisions[0], before);
  // The two menus differ in the check mark alone, so item 3 with its new state 1 is the one update
  // expected.
  EXPECT_EQ(heard.toggles, (std::vector<std::pair<int, int>>{{3, 1}}));
  auto [after, tree] = layout();
  EXPECT_EQ(after, heard.revisions[0]);
  EXPECT_EQ(int_property(children(tree.get())[2].second.get(), "toggle-state"), 1);
  g_dbus_connection_signal_unsubscribe(panel, subscription);
}

TEST_F(StatusNotifier, RegistersWithTheWatcherAndAgainWithALateOne) {
  // Both watchers write to this one record, so the count runs on from 1 to 2 to 3 through the
  // test.
  const fs::path record = folder / "watcher.log";
  // Counts the lines that begin with this icon's name. The space after the name keeps an icon
  // ending in -1 from matching one ending in -12.
  auto registrations = [&] {
    int count = 0;
    for (const auto& line : lines_of(record))
      if (line.rfind("registered " + name + " ", 0) == 0) ++count;
    return count;
  };
  {
    WatcherProcess watcher(record);
    ASSERT_TRUE(watcher.started());
    // The watcher must hold its name before the icon is made, so that this part tests an icon that
    // finds a watcher already there.
    ASSERT_TRUE(serve_until([&] { return has_owner(panel, "org.kde.StatusNotifierWatcher"); }));
    create();
    ASSERT_TRUE(serve_until([&] { return registrations() == 1; })) << "no registration";

    Reply items = call(panel, "org.kde.StatusNotifierWatcher", watcher_path,
                       "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", watcher_name, "RegisteredStatusNotifierItems"));
    ASSERT_EQ(items.error, "");
    // Searches the printed form, which spares unpacking the nested list; the printed text must be
    // freed.
    gchar* printed = g_variant_print(items.value.get(), FALSE);
    EXPECT_NE(std::string(printed).find(name + "/StatusNotifierItem"), std::string::npos) << printed;
    g_free(printed);
  }
  // The panel restarts: the new watcher hears of the item without being asked.
  WatcherProcess late(record);
  // The test makes no call to the icon here: it has to notice the new owner of the watcher's name
  // by itself.
  ASSERT_TRUE(serve_until([&] { return registrations() == 2; })) << "no registration with the late watcher";

  // Taken off the desktop: the name leaves the bus and the watcher drops it.
  ASSERT_TRUE(item->set_visible(false).ok());
  ASSERT_TRUE(serve_until([&] { return !has_owner(panel, name); }));
  ASSERT_TRUE(serve_until([&] {
    for (const auto& line : lines_of(record))
      if (line == "unregistered " + name + "/StatusNotifierItem") return true;
    return false;
  }));
  // Calls the exporting connection by its unique name. The icon's own name has no owner by now, so
  // a call to that would fail even if the object were still exported.
  EXPECT_NE(call(service_bus, g_dbus_connection_get_unique_name(service_bus), item_object_path,
                 "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"))
                .error,
            "")
      << "the item is no longer exported";

  // And back.
  ASSERT_TRUE(item->set_visible(true).ok());
  // The record is searched for the same name, so an icon shown again must keep its number instead
  // of taking a new one.
  ASSERT_TRUE(serve_until([&] { return registrations() == 3; }));
}

TEST_F(StatusNotifier, WithoutAWatcherTheItemStillServesItsMenu) {
  create();
  // No watcher is started in this test, so the icon has to take its name and export its menu
  // without one.
  auto [revision, tree] = layout();
  EXPECT_EQ(children(tree.get()).size(), 6u);
}

TEST(StatusNotifierWithoutBus, TheIconShowsNowhereAndStillTakesMenus) {
  RecordingSink sink;
  TrayOptions options;
  options.id = "main-tray";
  // With a null connection, creation still succeeds and later changes report success, so the owner
  // needs no separate path for a desktop without a bus.
  auto made = create_status_notifier_item(nullptr, "com.example.viewer", options, sink);
  ASSERT_TRUE(made.ok());
  EXPECT_TRUE(made.value()->set_menu(sample_menu()).ok());
  EXPECT_TRUE(made.value()->set_visible(false).ok());
}

TEST(IconPixmap, ABrokenIconGivesNoPixmap) {
  // 12 bytes are far short of the 4096 that 32 by 32 pixels need, so the list must come back
  // empty. The result is floating and must be sunk before a Variant may own it.
  Variant none(g_variant_ref_sink(icon_pixmap(Icon{32, 32, std::vector<std::uint8_t>(12)})));
  EXPECT_EQ(g_variant_n_children(none.get()), 0u);
}

}  // namespace
}  // namespace fw::dbus
