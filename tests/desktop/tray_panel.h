#pragma once
// A panel's view of the program's notification-area icon over the session
// bus: the item's properties, its menu as GetLayout gives it, clicks on menu
// items and on the icon, and the tests' StatusNotifierWatcher program.
#include <gio/gio.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// One menu entry as the panel draws it.
struct PanelEntry {
  int id = 0;
  std::string type;   // "separator" or "standard"
  std::string label;  // access-key underscores as sent
  bool enabled = true;
  std::string toggle_type;  // "checkmark" or ""
  int toggle_state = -1;    // -1 without a check mark
};

class TrayPanel {
 public:
  TrayPanel();
  ~TrayPanel();
  TrayPanel(const TrayPanel&) = delete;
  TrayPanel& operator=(const TrayPanel&) = delete;

  // The well-known name the program's item takes.
  static std::string item_name(pid_t pid);

  bool connected() const { return bus_ != nullptr; }
  bool has_owner(const std::string& name);
  // A property of the item; nothing when it cannot be read. A new reference.
  GVariant* item_property(const std::string& name, const char* property);
  std::optional<std::string> text_property(const std::string& name, const char* property);
  // The menu, and the layout's revision; nothing when it cannot be read.
  std::optional<std::vector<PanelEntry>> menu(const std::string& name, unsigned* revision = nullptr);
  // Chooses the entry with that label as a click in the panel does; false
  // when there is no such entry or the call failed.
  bool click(const std::string& name, const std::string& label);
  bool activate(const std::string& name);
  // The items the desktop's StatusNotifierWatcher lists.
  std::vector<std::string> watcher_items();
  // What a call to the item's object reports, "" on success.
  std::string call_error(const std::string& name, const char* interface, const char* method,
                         GVariant* args);

 private:
  GVariant* call(const std::string& name, const char* path, const char* interface,
                 const char* method, GVariant* args, std::string* error = nullptr);
  GDBusConnection* bus_ = nullptr;
};

// The record file's lines of the tests' watcher.
std::vector<std::string> watcher_record(const std::filesystem::path& record);
// How often the item `name` registered with a watcher writing `record`.
int registrations(const std::filesystem::path& record, const std::string& name);

}  // namespace desktop
