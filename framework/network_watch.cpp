/*
 * Turns the network monitor's signal into calls made only when availability flips. The constructor
 * reads the current answer, then connects a handler that compares each report with the last one;
 * the destructor disconnects it.
 */
#include "framework/network_watch.h"

#include <gio/gio.h>

namespace fw {

struct NetworkWatch::State {
  GNetworkMonitor* monitor = nullptr;  // the process-wide default, not ours
  gulong handler = 0;
  bool last = true;
  std::function<void(bool)> changed;
};

namespace {

// The monitor reports every change of the routes; only a change of the
// answer is passed on.
void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* state = static_cast<NetworkWatch::State*>(data);
  const bool now = available != FALSE;
  // With last true, reports of true, true, false lead to one call, changed(false).
  if (now == state->last) return;
  state->last = now;
  if (state->changed) state->changed(now);
}

}  // namespace

NetworkWatch::NetworkWatch(std::function<void(bool available)> changed)
    : state_(std::make_unique<State>()) {
  state_->changed = std::move(changed);
  state_->monitor = g_network_monitor_get_default();
  if (state_->monitor == nullptr) return;
  state_->last = g_network_monitor_get_network_available(state_->monitor) != FALSE;
  state_->handler = g_signal_connect(state_->monitor, "network-changed",
                                     G_CALLBACK(on_network_changed), state_.get());
}

NetworkWatch::~NetworkWatch() {
  // The monitor can outlive the watch, and a handler left connected would run with freed state.
  if (state_->monitor != nullptr && state_->handler != 0)
    g_signal_handler_disconnect(state_->monitor, state_->handler);
}

bool NetworkWatch::available() const {
  // Without a monitor the network counts as available.
  if (state_->monitor == nullptr) return true;
  return g_network_monitor_get_network_available(state_->monitor) != FALSE;
}

}  // namespace fw
