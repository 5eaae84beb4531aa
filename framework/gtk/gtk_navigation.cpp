// Navigations, new-window requests and page loads of the web view.
//
// The engine asks about a navigation before it knows which frame it will
// load into, and a frame's navigation looks exactly like the page's then. So
// the handler hears about a navigation once its frame is known: the page's
// own when its provisional load starts (or is redirected), a frame's when its
// response arrives. A navigation the handler cancels at that point is
// stopped before anything of it is shown. Schemes the engine cannot load
// never reach a frame; they are decided at once, as the page's.
#include <deque>
#include <string_view>

#include "framework/gtk/gtk_native_window.h"
#include "framework/gtk/local_scheme.h"

namespace fw::gtk {

namespace {

// Navigations allowed but not yet seen in a frame; a few at most at a time.
constexpr std::size_t pending_limit = 64;

struct NavigationTrack {
  std::shared_ptr<SinkLink> link;
  std::deque<NavigationRequest> pending;
  // The page's load that the handler cancelled: its end is not reported.
  bool stopped_load = false;
};

bool engine_loads(std::string_view url) {
  for (std::string_view scheme : {"http:", "https:", "about:", "data:", "blob:", "file:"})
    if (url.substr(0, scheme.size()) == scheme) return true;
  const std::string_view local = local_scheme;
  return url.substr(0, local.size()) == local && url.substr(local.size(), 1) == ":";
}

std::string request_url(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

NavigationRequest describe(WebKitNavigationAction* action) {
  NavigationRequest request;
  request.url = request_url(webkit_navigation_action_get_request(action));
  request.user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
  request.mouse_button = webkit_navigation_action_get_mouse_button(action);
  const guint state = webkit_navigation_action_get_modifiers(action);
  request.modifiers.shift = (state & GDK_SHIFT_MASK) != 0;
  request.modifiers.control = (state & GDK_CONTROL_MASK) != 0;
  request.modifiers.alt = (state & GDK_MOD1_MASK) != 0;
  request.modifiers.meta = (state & (GDK_META_MASK | GDK_SUPER_MASK)) != 0;
  if (const char* target = webkit_navigation_action_get_frame_name(action)) request.target = target;
  return request;
}

// The pending navigation to `url`, taken out of the queue; else a bare one.
NavigationRequest take_pending(NavigationTrack& track, const std::string& url) {
  for (auto it = track.pending.begin(); it != track.pending.end(); ++it) {
    if (it->url != url) continue;
    NavigationRequest found = std::move(*it);
    track.pending.erase(it);
    return found;
  }
  NavigationRequest bare;
  bare.url = url;
  return bare;
}

bool has_pending(const NavigationTrack& track, const std::string& url) {
  for (const auto& request : track.pending)
    if (request.url == url) return true;
  return false;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* track = static_cast<NavigationTrack*>(data);
  WindowSink* sink = track->link->sink;
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const std::string url = request_url(webkit_response_policy_decision_get_request(response));
    if (!sink || !has_pending(*track, url)) return FALSE;
    NavigationRequest request = take_pending(*track, url);
    request.main_frame = false;
    if (sink->navigation_requested(request) == NavigationDecision::cancel) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NavigationRequest request = describe(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (sink) sink->new_window_requested(request);
    webkit_policy_decision_ignore(decision);  // never a second web view
    return TRUE;
  }
  if (!engine_loads(request.url)) {
    if (sink && sink->navigation_requested(request) == NavigationDecision::cancel) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (track->pending.size() >= pending_limit) track->pending.pop_front();
  track->pending.push_back(std::move(request));
  webkit_policy_decision_use(decision);
  return TRUE;
}

// A script's window.open arrives here only; the answer is always no view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* track = static_cast<NavigationTrack*>(data);
  if (WindowSink* sink = track->link->sink) sink->new_window_requested(describe(action));
  return nullptr;
}

// The page's navigation has started loading (or been redirected): now it is
// known to be the page's, and the handler decides.
bool page_navigation_allowed(NavigationTrack& track, WebKitWebView* view) {
  WindowSink* sink = track.link->sink;
  if (!sink) return true;
  const char* uri = webkit_web_view_get_uri(view);
  NavigationRequest request = take_pending(track, uri ? uri : "");
  request.main_frame = true;
  if (sink->navigation_requested(request) == NavigationDecision::allow) return true;
  track.stopped_load = true;
  webkit_web_view_stop_loading(view);
  return false;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* track = static_cast<NavigationTrack*>(data);
  PageLoadEvent load;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      track->stopped_load = false;
      if (!page_navigation_allowed(*track, view)) return;
      load.phase = PageLoadEvent::Phase::started;
      break;
    case WEBKIT_LOAD_REDIRECTED:
      if (!track->stopped_load) (void)page_navigation_allowed(*track, view);
      return;
    case WEBKIT_LOAD_FINISHED:
      if (track->stopped_load) {
        track->stopped_load = false;
        return;
      }
      load.phase = PageLoadEvent::Phase::finished;
      break;
    default:
      return;
  }
  WindowSink* sink = track->link->sink;
  if (!sink) return;
  const char* uri = webkit_web_view_get_uri(view);
  load.url = uri ? uri : "";
  sink->page_load(load);
}

}  // namespace

void connect_navigation(GtkNativeWindow& window) {
  WebKitWebView* view = window.view();
  auto* track = new NavigationTrack;
  track->link = window.link();
  g_object_set_data_full(G_OBJECT(view), "lumenbox-navigation", track,
                         [](gpointer p) { delete static_cast<NavigationTrack*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), track);
  g_signal_connect(view, "create", G_CALLBACK(on_create), track);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), track);
}

}  // namespace fw::gtk
