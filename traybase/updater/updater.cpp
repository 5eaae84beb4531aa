#include "traybase/updater/updater.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include "framework/i18n.h"
#include "framework/worker_thread.h"
#include "traybase/before_quit.h"
#include "traybase/tray_base_state.h"
#include "traybase/updater/update_service.h"

namespace traybase::updater {
namespace {

void log_line(const std::string& line) {
  std::string text = "[updater] " + line + "\n";
  std::fputs(text.c_str(), stderr);
}

// The name the boxes carry: the tray's application name, else the package name.
std::string display_name(const fw::AppHandle& app) {
  if (auto tray = app.state<TrayBaseState>(); tray && !tray->app_name.empty()) return tray->app_name;
  return app.context().package.name;
}

std::string title(const std::string& name, std::string_view situation) {
  return name + " \u2014 " + std::string(situation);
}

// Steps 2 and 4 report a failure the same way, with their own line.
void report_check_error(const fw::AppHandle& app, bool interactive, const std::string& name,
                        std::string_view line_start, const std::string& error) {
  log_line(std::string(line_start) + error);
  if (interactive)
    show_info_dialog(app, title(name, _("Check for Updates")),
                     std::string(_("Could not check for updates.")) + "\n\n" + error);
  emit_updater_status(app, "error", error);
}

// One check at a time in the whole process, from the feed to the restart:
// two installations of one release would step on each other's files.
std::mutex& update_lock() {
  static std::mutex lock;
  return lock;
}

void report_install_error(const fw::AppHandle& app, bool interactive, const std::string& name,
                          const std::string& error) {
  log_line("install failed: " + error);
  if (interactive)
    show_info_dialog(app, title(name, _("Update Failed")),
                     std::string(_("Could not install the update.")) + "\n\n" + error);
  emit_updater_status(app, "error", error);
}

}  // namespace

void emit_updater_status(const fw::AppHandle& app, std::string_view status, std::optional<std::string> detail) {
  nlohmann::json payload = {{"status", status}, {"detail", nullptr}};
  if (detail) payload["detail"] = std::move(*detail);
  app.emit("updater:status", payload);
}

void show_info_dialog(const fw::AppHandle& app, const std::string& title, const std::string& body) {
  (void)app.show_message(title, body);  // no main loop any more: nobody to show it to
}

bool installation_allowed(const fw::AppHandle& app) { return app.context().updater.install_updates; }

void check_for_updates(const fw::AppHandle& app, bool interactive) {
  const std::string name = display_name(app);
  std::unique_lock<std::mutex> only_one(update_lock(), std::try_to_lock);
  if (!only_one.owns_lock()) {
    log_line("a check is running already");
    if (interactive)
      show_info_dialog(app, title(name, _("Check for Updates")), _("A check for updates is running already."));
    return;
  }
  auto updater = obtain_updater(app.context());
  if (!updater) return report_check_error(app, interactive, name, "unavailable: ", updater.error());
  if (interactive) emit_updater_status(app, "checking", std::nullopt);

  auto checked = check_feed(updater.value());
  if (!checked) return report_check_error(app, interactive, name, "check failed: ", checked.error());
  const std::string& current = updater.value().current_text;
  if (!checked.value()) {
    if (interactive)
      show_info_dialog(app, title(name, _("Up to Date")),
                       fw::fill(_("You're running the latest version ({version})."), "version", current));
    emit_updater_status(app, "uptodate", current);
    return;
  }

  const Release& release = *checked.value();
  const std::string& version = release.version_text;
  log_line("found " + current + " -> " + version + ", downloading\u2026");
  const std::string available =
      fw::fill(fw::fill(_("Version {version} is available (you have {current})."), "version", version), "current",
               current) +
      "\n\n";
  if (!installation_allowed(app)) {
    if (interactive)
      show_info_dialog(app, title(name, _("Update Available")),
                       available + _("Install a release build to apply updates."));
    emit_updater_status(app, "available", version);
    return;
  }
  if (interactive)
    show_info_dialog(app, title(name, _("Update Available")), available + _("Downloading and installing\u2026"));
  else
    emit_updater_status(app, "available", version);

  // The program goes on as usual while the download runs (for up to half an
  // hour): it quits only once the release is installed.
  auto prepared = download_update(updater.value(), release, app.executable());
  if (!prepared) return report_install_error(app, interactive, name, prepared.error());

  // Not quitting while it installs: the installation can still fail (a
  // dismissed password prompt, a build that does not start), and until then
  // the program goes on as usual, its window closing to the tray.
  auto installed = install_update(release, prepared.value());
  std::string error;
  if (installed) {
    set_app_quitting(app, true);
    run_before_quit_hook(app, false);
    // The restart replaces this process, so no destructor would remove the
    // download: it goes now that it is installed.
    { PrivateFolder done = std::move(prepared.value().folder); }
    // Returns only when the new program could not be started.
    if (installed.value().program.empty())
      app.restart();
    else
      app.restart(installed.value().program);
    error = "restart: the new version did not start";
    if (const auto& tar = installed.value().tar)
      if (auto back = switch_current(tar->root, installed.value().previous); !back) error += "; " + back.error();
    set_app_quitting(app, false);
  } else {
    error = installed.error();
  }
  report_install_error(app, interactive, name, error);
}

void start_update_thread(const fw::AppHandle& app) {
  (void)fw::start_worker("updater", [app] {
    std::this_thread::sleep_for(first_check_delay);
    for (;;) {
      check_for_updates(app, false);
      std::this_thread::sleep_for(update_interval);
    }
  });
}

void start_interactive_check(const fw::AppHandle& app) {
  (void)fw::start_worker("update-check", [app] { check_for_updates(app, true); });
}

}  // namespace traybase::updater
