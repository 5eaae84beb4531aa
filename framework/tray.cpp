/*
 * Lets an application create notification-area icons, change them from different threads and
 * receive their events. A Tray is a light handle on a shared TrayCore, which owns the native icon
 * and is also the sink its events arrive at. The application's state store holds a registry of
 * these cores, which is how an icon is found again by id. Changes go through on_main_thread, while
 * creation is refused on any other thread.
 */
#include "framework/tray.h"

#include <mutex>
#include <utility>

#include "framework/app.h"
#include "framework/app_core.h"

namespace fw {

namespace detail {

struct TrayCore final : TraySink, std::enable_shared_from_this<TrayCore> {
  TrayCore(std::weak_ptr<AppCore> owner, TrayOptions tray_options)
      : app(std::move(owner)), options(std::move(tray_options)) {}

  // Weak because the application's registry owns the trays: a strong pointer back would form a
  // cycle.
  std::weak_ptr<AppCore> app;
  TrayOptions options;
  std::unique_ptr<NativeTray> native;  // main thread only

  void menu_item_chosen(const std::string& item_id) override {
    auto core = app.lock();
    if (!core || !options.on_menu_event) return;
    AppHandle handle = core->handle();
    options.on_menu_event(handle, item_id);
  }

  void icon_event(const TrayIconEvent& event) override {
    auto core = app.lock();
    if (!core || !options.on_icon_event) return;
    AppHandle handle = core->handle();
    options.on_icon_event(handle, event);
  }

  // Runs `op` on the main thread: at once there, else posted; when posting
  // fails, here.
  Status on_main_thread(std::function<Status(NativeTray&)> op) {
    auto core = app.lock();
    if (!core) return fail("tray", "the application has ended");
    // Keeps this core alive until a posted run has finished, even if the handles are dropped
    // meanwhile.
    auto self = shared_from_this();
    auto run = [self, op]() -> Status {
      // Checked when the operation runs, as the icon may have gone since it was posted.
      if (!self->native) return fail("tray", "the icon is gone");
      return op(*self->native);
    };
    if (core->on_main_thread()) return run();
    // Success here means only that the operation was queued; its own status is dropped.
    if (core->post([run] { (void)run(); })) return {};
    return run();
  }
};

// The application's icons, kept in its shared-state registry.
struct TrayRegistry {
  std::mutex lock;
  std::vector<std::shared_ptr<TrayCore>> trays;  // guarded by lock

  std::shared_ptr<TrayCore> find(std::string_view id) {
    std::lock_guard guard(lock);
    for (const auto& tray : trays)
      if (tray->options.id == id) return tray;
    return nullptr;
  }
};

}  // namespace detail

Tray::Tray(std::shared_ptr<detail::TrayCore> core) : core_(std::move(core)) {}

const std::string& Tray::id() const { return core_->options.id; }

Status Tray::set_menu(TrayMenu menu) const {
  return core_->on_main_thread(
      [menu = std::move(menu)](NativeTray& native) { return native.set_menu(menu); });
}

Status Tray::set_visible(bool visible) const {
  return core_->on_main_thread(
      [visible](NativeTray& native) { return native.set_visible(visible); });
}

Result<Tray> AppHandle::create_tray(TrayOptions options) const {
  if (!core_->on_main_thread()) return fail("create_tray", "not on the main thread");
  if (options.id.empty()) return fail("create_tray", "the icon needs an id");
  core_->store_state(typeid(detail::TrayRegistry), std::make_shared<detail::TrayRegistry>());
  // Read back from the store instead of using the object just made, so that the id check sees the
  // registry the store really holds.
  auto registry =
      std::static_pointer_cast<detail::TrayRegistry>(core_->find_state(typeid(detail::TrayRegistry)));
  if (registry->find(options.id))
    return fail("create_tray", "an icon with the id \"" + options.id + "\" exists already");
  auto tray = std::make_shared<detail::TrayCore>(core_, std::move(options));
  // The core must exist first, as it is the sink passed here. It is registered only after this
  // succeeds, so a failed creation leaves its id free.
  auto native = core_->runtime->create_tray(tray->options, *tray);
  if (!native) return std::move(native).take_error();
  tray->native = std::move(native).value();
  {
    std::lock_guard guard(registry->lock);
    registry->trays.push_back(tray);
  }
  return Tray(tray);
}

std::optional<Tray> AppHandle::tray(std::string_view id) const {
  auto registry =
      std::static_pointer_cast<detail::TrayRegistry>(core_->find_state(typeid(detail::TrayRegistry)));
  if (!registry) return std::nullopt;
  if (auto found = registry->find(id)) return Tray(found);
  return std::nullopt;
}

}  // namespace fw
