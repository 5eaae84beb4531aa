// Navigations, new-window requests and page loads of the web view.
//
// The engine asks about a navigation before it knows which frame it will
// load into, and then a frame's navigation looks exactly like the page's. So
// navigations are let through one at a time, and each is told to the handler
// as soon as its frame shows: the page's own as its load starts, a frame's
// when its response arrives. One whose frame has not shown in time (a frame
// that loads nothing, or a page whose scripts keep the engine busy) stops
// holding the others up and is told once its frame does show. A page
// navigation the handler cancels is stopped before anything of it is shown;
// a frame's is refused at its response. Schemes the engine cannot load never
// reach a frame; they are decided at once, as the page's. The program's own
// navigation is the page's for certain: it replaces whatever was in flight,
// which then never shows, and goes ahead at once.
#include <deque>
#include <string_view>
#include <vector>

#include "framework/gtk/gtk_native_window.h"
#include "framework/gtk/local_scheme.h"

namespace fw::gtk {

namespace {

// A page's load usually starts within one round trip to the web process; a
// navigation that has not started one by then no longer holds the next back.
constexpr guint frame_classify_ms = 300;
// Navigations still waiting for their frame to show; a few at most.
constexpr std::size_t unclassified_limit = 64;

struct HeldNavigation {
  GObjectPtr<WebKitPolicyDecision> decision;
  NavigationRequest request;
};

struct NavigationTrack {
  std::shared_ptr<SinkLink> link;
  WebKitWebView* view = nullptr;  // owns this track
  // The navigation let through whose frame is not known yet.
  std::optional<NavigationRequest> in_flight;
  // The program's navigation asked for and not decided yet: the page's.
  std::optional<std::string> own_navigation;
  guint in_flight_timer = 0;
  // Navigations the engine waits for while one is in flight.
  std::deque<HeldNavigation> waiting;
  // Navigations let through whose frame did not show in time, oldest first.
  std::deque<NavigationRequest> unclassified;
  // The page's load that the handler cancelled: its end is not reported.
  bool stopped_load = false;

  ~NavigationTrack() {
    if (in_flight_timer) g_source_remove(in_flight_timer);
  }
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
  request.link =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  return request;
}

NavigationDecision ask(NavigationTrack& track, NavigationRequest request, bool main_frame) {
  WindowSink* sink = track.link->sink;
  if (!sink) return NavigationDecision::allow;
  request.main_frame = main_frame;
  return sink->navigation_requested(request);
}

void let_through(NavigationTrack& track, GObjectPtr<WebKitPolicyDecision> decision,
                 NavigationRequest request, bool page = false);

void forget_in_flight(NavigationTrack& track) {
  track.in_flight.reset();
  if (track.in_flight_timer) {
    g_source_remove(track.in_flight_timer);
    track.in_flight_timer = 0;
  }
}

// The navigation in flight is settled; the next one waiting goes ahead.
void settle(NavigationTrack& track) {
  forget_in_flight(track);
  if (track.waiting.empty()) return;
  HeldNavigation next = std::move(track.waiting.front());
  track.waiting.pop_front();
  let_through(track, std::move(next.decision), std::move(next.request));
}

gboolean on_frame_timeout(gpointer data) {
  auto* track = static_cast<NavigationTrack*>(data);
  track->in_flight_timer = 0;
  if (track->in_flight) {
    // A frame that never shows (one that loads nothing) is never told.
    if (track->unclassified.size() >= unclassified_limit) track->unclassified.pop_front();
    track->unclassified.push_back(std::move(*track->in_flight));
  }
  settle(*track);
  return G_SOURCE_REMOVE;
}

// The unclassified navigation to `url`, taken out of the list.
std::optional<NavigationRequest> take_unclassified(NavigationTrack& track, std::string_view url,
                                                   bool (*matches)(std::string_view, std::string_view)) {
  for (auto it = track.unclassified.begin(); it != track.unclassified.end(); ++it) {
    if (!matches(it->url, url)) continue;
    NavigationRequest request = std::move(*it);
    track.unclassified.erase(it);
    return request;
  }
  return std::nullopt;
}

bool same_text(std::string_view a, std::string_view b) { return a == b; }

// A page's navigation waits for its load to start, however long that takes.
void let_through(NavigationTrack& track, GObjectPtr<WebKitPolicyDecision> decision,
                 NavigationRequest request, bool page) {
  track.in_flight = std::move(request);
  if (!page) track.in_flight_timer = g_timeout_add(frame_classify_ms, on_frame_timeout, &track);
  webkit_policy_decision_use(decision.get());
}

// The engine writes an empty path of a web address as "/".
bool same_address(std::string_view asked, std::string_view decided) {
  if (asked == decided) return true;
  return decided.size() == asked.size() + 1 && decided.back() == '/' && decided.starts_with(asked);
}

gboolean on_response(NavigationTrack& track, WebKitPolicyDecision* decision) {
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const std::string url = request_url(webkit_response_policy_decision_get_request(response));
  std::optional<NavigationDecision> verdict;
  if (track.in_flight && track.in_flight->url == url) {
    verdict = ask(track, *track.in_flight, false);
    settle(track);
  } else if (auto late = take_unclassified(track, url, same_text)) {
    verdict = ask(track, std::move(*late), false);
  }
  if (verdict != NavigationDecision::cancel) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* track = static_cast<NavigationTrack*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return on_response(*track, decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  NavigationRequest request = describe(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Refused here, nothing of it is ever sent: not even the request.
    if (WindowSink* sink = track->link->sink; sink && sink->navigation_refused(request)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (WindowSink* sink = track->link->sink) sink->new_window_requested(request);
    webkit_policy_decision_ignore(decision);  // never a second web view
    return TRUE;
  }
  // A click the application hands elsewhere never starts a load here.
  if (WindowSink* sink = track->link->sink; sink && sink->link_clicked(request)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!engine_loads(request.url)) {
    if (ask(*track, std::move(request), true) == NavigationDecision::cancel) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  auto held = retain(decision);
  if (track->own_navigation && same_address(*track->own_navigation, request.url)) {
    track->own_navigation.reset();
    forget_in_flight(*track);
    let_through(*track, std::move(held), std::move(request), true);
    return TRUE;
  }
  if (track->in_flight)
    track->waiting.push_back(HeldNavigation{std::move(held), std::move(request)});
  else
    let_through(*track, std::move(held), std::move(request));
  return TRUE;
}

// A script's window.open arrives here only; the answer is always no view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* track = static_cast<NavigationTrack*>(data);
  if (WindowSink* sink = track->link->sink) sink->new_window_requested(describe(action));
  return nullptr;
}

// The page's load started (or was redirected): the navigation in flight is
// the page's, and the handler decides on it now. Nothing when it stopped it;
// else the URL the page is going to (the view still shows the old one).
std::optional<std::string> page_navigation_allowed(NavigationTrack& track, WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  const std::string shown = uri ? uri : "";
  // A navigation that outlived the wait for its frame is still the page's
  // when the page's load turns out to be its own.
  std::optional<NavigationRequest> late;
  if (!track.in_flight || !same_address(track.in_flight->url, shown))
    late = take_unclassified(track, shown, same_address);
  if (!late && !track.in_flight) return shown;
  NavigationRequest request;
  if (late) {
    request = std::move(*late);
  } else {
    request = std::move(*track.in_flight);
    settle(track);
  }
  std::string url = request.url;
  if (ask(track, std::move(request), true) == NavigationDecision::allow) return url;
  track.stopped_load = true;
  webkit_web_view_stop_loading(view);
  return std::nullopt;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* track = static_cast<NavigationTrack*>(data);
  PageLoadEvent load;
  switch (event) {
    case WEBKIT_LOAD_STARTED: {
      track->stopped_load = false;
      auto url = page_navigation_allowed(*track, view);
      if (!url) return;
      load.phase = PageLoadEvent::Phase::started;
      load.url = std::move(*url);
      break;
    }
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
  if (load.phase == PageLoadEvent::Phase::finished) {
    const char* uri = webkit_web_view_get_uri(view);
    load.url = uri ? uri : "";
  }
  sink->page_load(load);
}

}  // namespace

void expect_own_navigation(WebKitWebView* view, const std::string& url) {
  auto* track = static_cast<NavigationTrack*>(g_object_get_data(G_OBJECT(view), "fw-navigation-track"));
  if (track) track->own_navigation = url;
}

void connect_navigation(GtkNativeWindow& window) {
  WebKitWebView* view = window.view();
  auto* track = new NavigationTrack;
  track->link = window.link();
  track->view = view;
  g_object_set_data_full(G_OBJECT(view), "fw-navigation-track", track,
                         [](gpointer p) { delete static_cast<NavigationTrack*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), track);
  g_signal_connect(view, "create", G_CALLBACK(on_create), track);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), track);
}

}  // namespace fw::gtk
