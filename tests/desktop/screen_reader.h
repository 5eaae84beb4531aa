#pragma once
// What a screen reader reads of the desktop: the accessibility bus through
// libatspi, as Orca reads it. The program's side needs its bridge on (no
// NO_AT_BRIDGE in its environment).
#include <atspi/atspi.h>
#include <sys/types.h>

#include <memory>
#include <string>

namespace desktop {

struct AtspiUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using AccessibleNode = std::unique_ptr<AtspiAccessible, AtspiUnref>;

std::string name_of(AtspiAccessible* node);
std::string role_of(AtspiAccessible* node);
bool has_state(AtspiAccessible* node, AtspiStateType state);
// The text a node shows (a paragraph's words), "" without a text interface.
std::string text_of(AtspiAccessible* node);

// The application that process `pid` has on the bus; none while it has none.
AccessibleNode application_of(pid_t pid);

// The first node under `root` (depth first, itself included) that `match` takes.
template <class Match>
AccessibleNode find_node(AtspiAccessible* root, Match match, int depth = 0) {
  if (root == nullptr || depth > 40) return nullptr;
  if (match(root)) return AccessibleNode(static_cast<AtspiAccessible*>(g_object_ref(root)));
  const int count = atspi_accessible_get_child_count(root, nullptr);
  for (int i = 0; i < count; ++i) {
    AccessibleNode child(atspi_accessible_get_child_at_index(root, i, nullptr));
    if (auto found = find_node(child.get(), match, depth + 1)) return found;
  }
  return nullptr;
}

}  // namespace desktop
