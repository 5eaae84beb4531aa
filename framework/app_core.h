#pragma once
// The shared objects behind AppHandle and Window. Internal to framework/.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/app.h"
#include "framework/runtime.h"

namespace fw::detail {

struct WindowCore;

struct AppCore final : RuntimeHost, std::enable_shared_from_this<AppCore> {
  AppContext context;
  std::vector<std::string> args;
  RuntimePtr runtime;
  std::thread::id main_thread;
  std::filesystem::path executable;  // recorded at build, for restart

  // Fixed before the loop runs; read only afterwards.
  std::vector<Plugin> plugins;
  SetupHook setup_hook;
  std::vector<WindowEventHandler> window_event_handlers;
  std::vector<PageLoadHandler> page_load_handlers;
  RunEventHandler run_event_handler;

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
  AppHandle handle() { return AppHandle(shared_from_this()); }

  Status post(std::function<void()> task);
  Status post_after(std::chrono::milliseconds delay, std::function<void()> task);

  std::shared_ptr<void> find_state(std::type_index type);
  bool store_state(std::type_index type, std::shared_ptr<void> object);

  void emit(std::string_view event, const nlohmann::json& payload);
  std::uint64_t listen(std::string event, EventListener listener);
  void unlisten(std::uint64_t id);

  void set_appearance(const Appearance& appearance);
  Appearance appearance();

  void add_window(std::shared_ptr<WindowCore> window);
  void remove_window(const WindowCore* window);
  std::shared_ptr<WindowCore> find_window(std::string_view label);
  std::vector<std::shared_ptr<WindowCore>> all_windows();

  // RuntimeHost
  void set_run_event_handler(RunEventHandler handler) override {
    run_event_handler = std::move(handler);
  }
  void ready() override;
  void exit_requested(int code) override;
  void second_instance(const std::vector<std::string>& args, const std::string& cwd) override;
  void run_posted_tasks() override;
  void loop_ended(int code) override;
  void shut_down() override;

 private:
  void deliver_run_event(RunEvent& event);

  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;

  struct Listener {
    std::uint64_t id;
    std::string event;
    std::shared_ptr<EventListener> call;
  };
  std::mutex listener_mutex_;
  std::uint64_t next_listener_id_ = 1;
  std::vector<Listener> listeners_;

  std::mutex window_mutex_;
  std::vector<std::shared_ptr<WindowCore>> windows_;  // in creation order

  std::mutex task_mutex_;
  std::deque<std::function<void()>> tasks_;
  bool tasks_closed_ = false;

  std::mutex appearance_mutex_;
  Appearance appearance_;

  bool ready_done_ = false;  // main thread only
  bool loop_done_ = false;   // main thread only
};

struct WindowCore final : WindowSink, std::enable_shared_from_this<WindowCore> {
  WindowCore(std::weak_ptr<AppCore> app, WindowOptions options);
  ~WindowCore() override;

  std::weak_ptr<AppCore> app;
  WindowOptions options;
  std::unique_ptr<NativeWindow> native;  // set once created; used on the main thread only
  bool gone = false;                     // main thread only
  std::atomic<std::uint64_t> cookie_changes{0};  // read from any thread
  // Wakes the threads waiting for the next change.
  std::mutex cookie_change_mutex;
  std::condition_variable cookie_changed;
  void wake_cookie_waiters();

  // Runs `op` on the main thread: at once there, otherwise posted and waited for.
  template <class R>
  R call(std::string_view step, std::function<R(NativeWindow&)> op);
  // The same for the engine's asynchronous calls; refused on the main thread.
  template <class R>
  R call_async(std::string_view step, std::function<void(NativeWindow&, std::function<void(R)>)> op);

  // WindowSink
  bool close_requested() override;
  void focus_changed(bool focused) override;
  void destroyed() override;
  void page_load(const PageLoadEvent& event) override;
  void cookies_changed() override;
  NavigationDecision navigation_requested(const NavigationRequest& request) override;
  bool navigation_refused(const NavigationRequest& request) override;
  void script_message(const ScriptMessage& message) override;
  void band_button_pressed(int index) override;
  void new_window_requested(const NavigationRequest& request) override;
  bool link_clicked(const NavigationRequest& request) override;
  bool download(DownloadEvent& event) override;
  bool key_pressed(const KeyPress& key) override;
  bool wheel_turned(const WheelTurn& turn) override;
  void context_menu(std::vector<ContextMenuEntry>& entries) override;
  bool load_failed(const LoadFailure& failure) override;
  void engine_process_ended(const EngineProcessEnd& end) override;

 private:
  template <class R>
  R call_here(std::string_view step, const std::function<R(NativeWindow&)>& op);
  void deliver_window_event(WindowEvent& event);
};

// A window core whose last release happens on the main thread.
std::shared_ptr<WindowCore> make_window_core(const std::shared_ptr<AppCore>& app,
                                             WindowOptions options);

}  // namespace fw::detail
