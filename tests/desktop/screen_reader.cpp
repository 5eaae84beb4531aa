/*
 * Wraps libatspi reads of one accessible node and the search for a process's application among the
 * desktop's children. Errors are not collected, so a failed read shows up as an empty string,
 * false or a null node.
 */
#include "tests/desktop/screen_reader.h"

namespace desktop {
namespace {

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
using Text = std::unique_ptr<gchar, Free>;

}  // namespace

std::string name_of(AtspiAccessible* node) {
  Text name(atspi_accessible_get_name(node, nullptr));
  return name ? name.get() : "";
}

std::string role_of(AtspiAccessible* node) {
  Text role(atspi_accessible_get_role_name(node, nullptr));
  return role ? role.get() : "";
}

bool has_state(AtspiAccessible* node, AtspiStateType state) {
  std::unique_ptr<AtspiStateSet, AtspiUnref> states(atspi_accessible_get_state_set(node));
  return states && atspi_state_set_contains(states.get(), state);
}

std::string text_of(AtspiAccessible* node) {
  // The interface comes with its own reference, which the pointer drops on return.
  std::unique_ptr<AtspiText, AtspiUnref> text(atspi_accessible_get_text_iface(node));
  if (!text) return "";
  const int length = atspi_text_get_character_count(text.get(), nullptr);
  Text words(atspi_text_get_text(text.get(), 0, length, nullptr));
  return words ? words.get() : "";
}

AccessibleNode application_of(pid_t pid) {
  AccessibleNode desktop(atspi_get_desktop(0));
  // A null desktop counts as zero children, so the loop is skipped and the caller gets null.
  const int count = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
  for (int i = 0; i < count; ++i) {
    AccessibleNode app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
    // Null children are passed over.
    if (app && atspi_accessible_get_process_id(app.get(), nullptr) == static_cast<guint>(pid)) return app;
  }
  return nullptr;
}

}  // namespace desktop
