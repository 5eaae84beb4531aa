#pragma once
// The settings record behind its lock. Code outside the tray library reads
// and changes the record only through these, so the lock rule lives here:
// the lock is held to copy, compare or change the record, and across the
// file write and the announcement of that change, never with another lock
// of this library.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "traybase/settings.h"

namespace traybase {

// A copy of the record; nothing before the tray is set up.
std::optional<PersistedSettings> settings_snapshot(const fw::AppHandle& app);

// A text member the record keeps besides its known ones; nothing when it is
// absent or not text.
std::optional<std::string> read_extra_string(const fw::AppHandle& app, std::string_view key);

// Whether a change is announced as "settings:changed" with the whole record.
enum class Announce : bool { no, yes };

// Runs `edit` on the record under the settings lock. When it returns true
// the file is written and, if asked, the change announced, both before the
// lock is released, so the file and the announcements follow the order of
// the changes. A listener must therefore not call these functions; the
// payload carries the whole record. The record keeps the edit, and the
// change is announced, also when the write fails: the program goes on with
// the new value and the next write saves it.
// Without the tray set up nothing happens.
fw::Status update_settings(const fw::AppHandle& app,
                           const std::function<bool(PersistedSettings&)>& edit,
                           Announce announce = Announce::yes);

// Announces the record as it is now ("settings:changed"), under the lock.
void announce_settings(const fw::AppHandle& app);

// The program's own bookkeeping, written without an announcement: nothing in
// the tray shows these.
// Stores `value` under `key`; writes only when the stored value differs.
fw::Status set_extra_value(const fw::AppHandle& app, std::string_view key, nlohmann::json value);
// Drops `key`; writes only when a value was there.
fw::Status erase_extra(const fw::AppHandle& app, std::string_view key);
// Stores the opacity as given; writes only when it differs.
fw::Status set_opacity(const fw::AppHandle& app, double opacity);

}  // namespace traybase
