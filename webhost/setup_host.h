#pragma once
// Brings the application to its running state: windows, handlers, cookies, tray.
#include "framework/app.h"
#include "traybase/settings.h"
#include "webhost/host.h"

namespace webhost {

// Brings the application to its running state, once, on the main thread.
fw::Status setup_host(fw::AppHandle& app, const HostConfig& config);

// The tray's configuration for this program.
traybase::TrayBaseConfig tray_base_config(const HostConfig& config);

}  // namespace webhost
