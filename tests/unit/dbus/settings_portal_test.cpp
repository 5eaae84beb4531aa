// The desktop's appearance read from a Settings portal on a private session
// bus: a stand-in that implements org.freedesktop.portal.Settings whole, as
// xdg-desktop-portal does (Read, ReadAll, ReadOne from version 2, the version
// property and SettingChanged), in both versions; and no portal at all.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "framework/appearance.h"
#include "framework/testing/test_runtime.h"

namespace {

// The object is registered under this path and SettingChanged is emitted from it, so a client that
// filters signals by path hears the same object that answers its calls.
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";

// The XML decides which calls reach on_call. GDBus itself refuses a method the interface does not
// declare, so a ReadOne sent to version 1 never gets into called_, and a client that falls back
// leaves just its Read there. The two texts differ in ReadOne alone.
const char* settings_xml(unsigned version) {
  // Version 1 has no ReadOne: a client calling it gets UnknownMethod.
  return version >= 2 ? "<node><interface name='org.freedesktop.portal.Settings'>"
                        "<method name='ReadAll'><arg type='as' name='namespaces' direction='in'/>"
                        "<arg type='a{sa{sv}}' name='value' direction='out'/></method>"
                        "<method name='Read'><arg type='s' name='namespace' direction='in'/>"
                        "<arg type='s' name='key' direction='in'/>"
                        "<arg type='v' name='value' direction='out'/></method>"
                        "<method name='ReadOne'><arg type='s' name='namespace' direction='in'/>"
                        "<arg type='s' name='key' direction='in'/>"
                        "<arg type='v' name='value' direction='out'/></method>"
                        "<signal name='SettingChanged'><arg type='s' name='namespace'/>"
                        "<arg type='s' name='key'/><arg type='v' name='value'/></signal>"
                        "<property name='version' type='u' access='read'/></interface></node>"
                      : "<node><interface name='org.freedesktop.portal.Settings'>"
                        "<method name='ReadAll'><arg type='as' name='namespaces' direction='in'/>"
                        "<arg type='a{sa{sv}}' name='value' direction='out'/></method>"
                        "<method name='Read'><arg type='s' name='namespace' direction='in'/>"
                        "<arg type='s' name='key' direction='in'/>"
                        "<arg type='v' name='value' direction='out'/></method>"
                        "<signal name='SettingChanged'><arg type='s' name='namespace'/>"
                        "<arg type='s' name='key'/><arg type='v' name='value'/></signal>"
                        "<property name='version' type='u' access='read'/></interface></node>";
}

using Values = std::map<std::string, std::map<std::string, std::uint32_t>>;

// The portal on a connection and a thread of its own, owning the portal's name.
class StandInPortal {
 public:
  // Returns once start() has finished on the new thread, so a client created after the constructor
  // finds the name and the object already on the bus.
  StandInPortal(unsigned version, Values values) : version_(version), values_(std::move(values)) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<void> up;
    auto ready = up.get_future();
    thread_ = std::thread([this, &up] {
      // Must come before start(): GDBus delivers an object's method calls to the context that was
      // the thread's default at registration. Without it they would go to the global default
      // context, which this loop does not run.
      g_main_context_push_thread_default(context_);
      start();
      // Reached even when an assertion makes start() return early, so the constructor does not
      // wait forever.
      up.set_value();
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    ready.wait();
  }

  // Takes the object off the bus on the loop's own thread, then joins before dropping the
  // references that thread was using. Closing the connection makes the bus release the name, which
  // lets the next portal in a table of cases take it.
  ~StandInPortal() {
    invoke([this] {
      if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      // Quitting from inside a task only marks the loop to stop; the task still completes and
      // releases invoke() before g_main_loop_run returns.
      g_main_loop_quit(loop_);
    });
    thread_.join();
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  // The desktop's setting changes: the new value, then SettingChanged.
  void change(const std::string& space, const std::string& key, std::uint32_t value) {
    invoke([=, this] {
      // Stored before the signal goes out, so a client that reads again on SettingChanged gets the
      // new value. A namespace or key not yet present is created.
      values_[space][key] = value;
      g_dbus_connection_emit_signal(bus_, nullptr, portal_path, settings_interface, "SettingChanged",
                                    g_variant_new("(ssv)", space.c_str(), key.c_str(),
                                                  g_variant_new_uint32(value)),
                                    nullptr);
      // Pushes the signal out of this connection before change() returns to the test.
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    });
  }

  // Copies on the portal's thread, where on_call appends, so called_ needs no lock.
  std::vector<std::string> methods_called() {
    std::vector<std::string> copy;
    invoke([&] { copy = called_; });
    return copy;
  }

 private:
  // Runs the task on the portal's context and blocks until it is done. That wait is what allows
  // the task and the promise to be captured by reference, and it makes the caller see everything
  // the task wrote.
  template <class F>
  void invoke(F task) {
    std::promise<void> done;
    auto finished = done.get_future();
    // On the heap because the source lets go of it only after the callback has returned, when
    // invoke() may have returned too. The destroy notification deletes it.
    auto* call = new std::function<void()>([&] {
      task();
      done.set_value();
    });
    g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT,
                               [](gpointer data) -> gboolean {
                                 (*static_cast<std::function<void()>*>(data))();
                                 // Removes the source after one run; otherwise the task would run
                                 // again and again.
                                 return G_SOURCE_REMOVE;
                               },
                               call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    finished.wait();
  }

  // Runs on the portal's thread. The object is registered before the name is requested, so whoever
  // sees the name appear can call the object at once.
  void start() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    // A connection of its own rather than the shared one from g_bus_get, so closing it leaves
    // other users of the bus in this process alone. The message bus flag makes it say Hello and
    // receive a unique name, without which it could not request another.
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(bus_, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(settings_xml(version_), nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_get_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, portal_path, node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
    // The registration holds its own reference to the interface description, so the parsed node
    // can go now.
    g_dbus_node_info_unref(node);
    GVariant* owned = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // Null means that the call failed or had no reply within 5000 milliseconds.
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
  }

  // An empty pattern matches every namespace, a trailing star matches by prefix, and anything else
  // must be equal. "org.gnome.*" is cut to "org.gnome.", and rfind from position 0 tests only the
  // start, so "org.gnome.desktop.interface" matches and "org.freedesktop.appearance" does not.
  static bool glob_matches(const std::string& pattern, const std::string& space) {
    if (pattern.empty()) return true;
    if (pattern.back() == '*') return space.rfind(pattern.substr(0, pattern.size() - 1), 0) == 0;
    return pattern == space;
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    // Recorded before the answer is worked out, so a read that ends in NotFound counts as well.
    self->called_.emplace_back(method);
    if (g_strcmp0(method, "ReadAll") == 0) {
      GVariantIter* patterns = nullptr;
      g_variant_get(parameters, "(as)", &patterns);
      std::vector<std::string> wanted;
      const gchar* pattern = nullptr;
      while (g_variant_iter_next(patterns, "&s", &pattern)) wanted.emplace_back(pattern);
      g_variant_iter_free(patterns);
      GVariantBuilder all;
      g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
      for (const auto& [space, keys] : self->values_) {
        // An empty list of patterns asks for all namespaces.
        bool match = wanted.empty();
        for (const auto& p : wanted) match = match || glob_matches(p, space);
        if (!match) continue;
        GVariantBuilder one;
        g_variant_builder_init(&one, G_VARIANT_TYPE("a{sv}"));
        for (const auto& [key, value] : keys)
          g_variant_builder_add(&one, "{sv}", key.c_str(), g_variant_new_uint32(value));
        // Adding a builder through its address also ends it and frees its contents, so neither
        // builder is cleared by hand.
        g_variant_builder_add(&all, "{sa{sv}}", space.c_str(), &one);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
      return;
    }
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    // Both strings are borrowed from the parameters and must not be freed.
    g_variant_get(parameters, "(&s&s)", &space, &key);
    auto found_space = self->values_.find(space);
    // Looks without operator[] on the outer or inner map, which would create the missing setting
    // and turn the next NotFound into a value of 0.
    if (found_space == self->values_.end() || found_space->second.count(key) == 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                 "Requested setting not found");
      return;
    }
    GVariant* value = g_variant_new_uint32(found_space->second[key]);
    // Read wraps the value in one variant more than ReadOne does.
    if (g_strcmp0(method, "Read") == 0) value = g_variant_new_variant(value);
    // The "(v)" format adds one variant itself. For a stored 1, ReadOne answers a variant holding
    // uint32 1, and Read a variant holding a variant holding uint32 1.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar* property, GError** error, gpointer data) {
    if (g_strcmp0(property, "version") == 0)
      return g_variant_new_uint32(static_cast<StandInPortal*>(data)->version_);
    // A getter that returns null has to set the error, which GDBus sends to the caller.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  unsigned version_;
  // Set before the thread starts and from then on used only on it, as called_ is; the tests get at
  // both through invoke().
  Values values_;
  std::vector<std::string> called_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  // 0 means not registered, which is also what a failed registration returns.
  guint registration_ = 0;
  std::thread thread_;
};

// A program that watches the desktop's appearance and keeps every answer.
struct Watcher {
  // Declared before the application, so it is destroyed after the application built on its
  // runtime.
  fw::testing::Probe probe;
  std::optional<fw::Application> application;
  std::vector<fw::Appearance> seen;

  fw::AppHandle start() {
    fw::AppContext context;
    context.product_name = "Lumenbox";
    context.identifier = "com.lumenbox.test";
    auto built = fw::Builder().build(context, probe.runtime(), {});
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(built.ok());
    application.emplace(std::move(built).value());
    probe.start();
    return application->handle();
  }

  void watch(const fw::AppHandle& app) {
    // The callback keeps a pointer to this Watcher, so the Watcher must stay where it is while the
    // application can still call it.
    fw::watch_desktop_appearance(app, [this](const fw::Appearance& appearance) { seen.push_back(appearance); });
  }

  // Runs the loop for at most 50 rounds and stops as soon as enough answers are in. True also when
  // more than count have arrived, so a test that needs an exact number checks the size itself.
  bool serve_until_seen(std::size_t count) {
    for (int i = 0; i < 50 && seen.size() < count; ++i) probe.wait_and_run(100);
    return seen.size() >= count;
  }
};

// Gives each TEST_F a Watcher of its own. The table test below uses another suite name because
// GoogleTest does not let TEST and TEST_F share one.
struct DesktopAppearance : ::testing::Test, Watcher {};

const std::string appearance_space = "org.freedesktop.appearance";

TEST(DesktopAppearanceFirst, TheFirstAnswerNamesTheSchemeAndContrastInEitherVersionOfThePortal) {
  const struct {
    unsigned version;
    Values values;
    fw::Appearance expected;
    // The method expected last in the portal's record, which tells a direct ReadOne from a
    // fallback to Read.
    const char* read_with;
  } cases[] = {
      {2, {{appearance_space, {{"color-scheme", 1}, {"contrast", 0}}}}, {fw::ColorScheme::dark, false}, "ReadOne"},
      {2, {{appearance_space, {{"color-scheme", 2}, {"contrast", 1}}}}, {fw::ColorScheme::light, true}, "ReadOne"},
      // Older portals: ReadOne is unknown, Read wraps the value twice.
      {1, {{appearance_space, {{"color-scheme", 1}}}}, {fw::ColorScheme::dark, false}, "Read"},
      {1, {{appearance_space, {{"color-scheme", 0}, {"contrast", 1}}}},
       {fw::ColorScheme::no_preference, true}, "Read"},
      // A portal without the setting: no preference, not the toolkit's say.
      {2, {{"org.gnome.desktop.interface", {{"color-scheme", 1}}}}, {fw::ColorScheme::no_preference, false},
       "ReadOne"},
      // Values from a later portal than this program knows.
      {2, {{appearance_space, {{"color-scheme", 7}, {"contrast", 9}}}}, {fw::ColorScheme::no_preference, false},
       "ReadOne"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << ", expected scheme "
                                    << fw::color_scheme_name(c.expected.scheme));
    // A new portal and a new program for each case; the portal is declared first, so it outlives
    // the program that talks to it.
    StandInPortal portal(c.version, c.values);
    Watcher fresh;
    auto app = fresh.start();
    fresh.watch(app);
    ASSERT_TRUE(fresh.serve_until_seen(1));
    EXPECT_EQ(fresh.seen.front(), c.expected);
    auto calls = portal.methods_called();
    // Guards back(), which is undefined on an empty vector.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), c.read_with);
  }
}

TEST_F(DesktopAppearance, FollowsEachChangeOfTheSettingAndNothingElse) {
  StandInPortal portal(2, {{appearance_space, {{"color-scheme", 2}, {"contrast", 0}}}});
  auto app = start();
  watch(app);
  ASSERT_TRUE(serve_until_seen(1));
  EXPECT_EQ(seen.back(), (fw::Appearance{fw::ColorScheme::light, false}));

  portal.change(appearance_space, "color-scheme", 1);
  ASSERT_TRUE(serve_until_seen(2));
  EXPECT_EQ(seen.back(), (fw::Appearance{fw::ColorScheme::dark, false}));

  // The scheme must stay dark here: a signal carries one key, and the other keeps its last value.
  portal.change(appearance_space, "contrast", 1);
  ASSERT_TRUE(serve_until_seen(3));
  EXPECT_EQ(seen.back(), (fw::Appearance{fw::ColorScheme::dark, true}));

  // Another namespace's key of the same name, and a change to the same
  // value, are no change of the appearance; the next real one still arrives.
  portal.change("org.gnome.desktop.interface", "color-scheme", 2);
  portal.change(appearance_space, "contrast", 1);
  portal.change(appearance_space, "color-scheme", 0);
  ASSERT_TRUE(serve_until_seen(4));
  // Signals from one sender arrive in order, so an answer to either ignored change would have come
  // before the real one. Had the other namespace counted, the fourth answer would be light with
  // contrast and the next check would fail.
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen.back(), (fw::Appearance{fw::ColorScheme::no_preference, true}));
}

TEST_F(DesktopAppearance, WithoutAPortalTheToolkitsOwnSayAnswers) {
  auto app = start();
  watch(app);
  // An answer has to arrive even with nobody owning the portal's name.
  ASSERT_TRUE(serve_until_seen(1));
  // The test runtime's toolkit has no preference of its own.
  EXPECT_EQ(seen.front(), (fw::Appearance{app.toolkit_color_scheme(), false}));
}

// Any one of the three signs is enough for dark. The "darkness" row expects that the word at the
// start of a theme's name does not count, unlike the ending in "Adwaita-dark".
TEST(ToolkitScheme, DarkFromItsPreferenceItsThemeOrGtkTheme) {
  const struct {
    fw::ToolkitTheme theme;
    const char* env;
    fw::ColorScheme expected;
  } cases[] = {
      {{false, "Adwaita"}, "", fw::ColorScheme::no_preference},
      {{true, "Adwaita"}, "", fw::ColorScheme::dark},
      {{false, "Adwaita-dark"}, "", fw::ColorScheme::dark},
      {{false, "Adwaita"}, "Adwaita:dark", fw::ColorScheme::dark},
      {{false, "darkness"}, "Adwaita", fw::ColorScheme::no_preference},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::toolkit_color_scheme(c.theme, c.env), c.expected) << c.theme.theme_name << " " << c.env;
}

// No preference leaves even a dark theme as it is. Dark sets the flag and keeps the name, while
// light clears the flag and also turns "Adwaita-dark" into "Adwaita".
TEST(ToolkitScheme, TheToolkitIsSetFromTheDesktopsOwnTheme) {
  const fw::ToolkitTheme light_theme{false, "Adwaita"};
  const fw::ToolkitTheme dark_theme{false, "Adwaita-dark"};
  EXPECT_EQ(fw::toolkit_theme_for(fw::ColorScheme::no_preference, dark_theme), dark_theme);
  EXPECT_EQ(fw::toolkit_theme_for(fw::ColorScheme::dark, light_theme), (fw::ToolkitTheme{true, "Adwaita"}));
  EXPECT_EQ(fw::toolkit_theme_for(fw::ColorScheme::light, dark_theme), (fw::ToolkitTheme{false, "Adwaita"}));
  EXPECT_EQ(fw::toolkit_theme_for(fw::ColorScheme::light, fw::ToolkitTheme{true, "Adwaita"}), light_theme);
}

}  // namespace
