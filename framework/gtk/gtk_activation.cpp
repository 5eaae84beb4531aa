#include "framework/gtk/gtk_activation.h"

#include <string>

#include "framework/gtk/gtk_fonts.h"

namespace fw::gtk {

namespace {

struct ForwardingApplication {
  GtkApplication parent;
};

struct ForwardingApplicationClass {
  GtkApplicationClass parent;
};

// Read once, when the first application is made: the environment is not
// changed once threads run.
std::string& launcher_token() {
  static std::string token;
  return token;
}

G_DEFINE_TYPE(ForwardingApplication, forwarding_application, GTK_TYPE_APPLICATION)

void forwarding_application_add_platform_data(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(forwarding_application_parent_class)->add_platform_data(application, builder);
  const std::string& token = launcher_token();
  if (token.empty()) return;
  // GTK's own entry, when its launcher set one, comes first and is the one
  // the running instance reads; launchers that set both give the same token.
  g_variant_builder_add(builder, "{sv}", "desktop-startup-id", g_variant_new_string(token.c_str()));
  g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token.c_str()));
}

// Only the instance that runs starts up; GTK's own start-up (the display,
// then the theme) is the time the fonts load in.
void forwarding_application_startup(GApplication* application) {
  load_fonts_ahead();
  G_APPLICATION_CLASS(forwarding_application_parent_class)->startup(application);
}

void forwarding_application_class_init(ForwardingApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->add_platform_data = forwarding_application_add_platform_data;
  G_APPLICATION_CLASS(klass)->startup = forwarding_application_startup;
}

void forwarding_application_init(ForwardingApplication*) {}

}  // namespace

GtkApplication* new_application(const char* id, GApplicationFlags flags) {
  const gchar* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token != nullptr) {
    if (g_utf8_validate(token, -1, nullptr)) launcher_token() = token;
    g_unsetenv("XDG_ACTIVATION_TOKEN");
  }
  return GTK_APPLICATION(
      g_object_new(forwarding_application_get_type(), "application-id", id, "flags", flags, nullptr));
}

}  // namespace fw::gtk
