#pragma once
// The compiled configuration: identity, window entry, front end, icon.
#include "framework/context.h"

namespace app {

inline constexpr const char* product_name = "Lumenbox";
// Set at build time (the CMake cache value LUMENBOX_VERSION).
inline constexpr const char* version = LUMENBOX_VERSION;
inline constexpr const char* identifier = "com.lumenbox.desktop.photos.companion";

// The updater's part of the compiled configuration (build options
// LUMENBOX_UPDATE_ENDPOINT, LUMENBOX_UPDATE_PUBKEY, LUMENBOX_INSTALL_UPDATES,
// LUMENBOX_BUNDLE_TYPE).
fw::UpdaterConfig updater_config();

// Builds the application context from what is compiled into the program.
// Throws only when the compiled-in data is broken.
fw::AppContext build_app_context();

}  // namespace app
