// The window's channel from the program's own scripts. The engine offers the
// handler only to scripts of the channel's world, so the page's scripts,
// which run in the page's world, cannot post to it.
#include <webkit2/webkit2.h>

#include "framework/gtk/gtk_native_window.h"

namespace fw::gtk {
namespace {

std::string message_text(WebKitJavascriptResult* result) {
  JSCValue* value = result ? webkit_javascript_result_get_js_value(result) : nullptr;
  if (value == nullptr || !jsc_value_is_string(value)) return {};
  const GCharPtr text(jsc_value_to_string(value));
  return text ? std::string(text.get()) : std::string();
}

struct ChannelLink {
  std::shared_ptr<SinkLink> link;
  WebKitWebView* view = nullptr;  // set once the view exists; cleared with it
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* channel = static_cast<ChannelLink*>(data);
  WindowSink* sink = channel->link->sink;
  if (sink == nullptr || channel->view == nullptr) return;
  ScriptMessage message;
  message.text = message_text(result);
  const char* uri = webkit_web_view_get_uri(channel->view);
  message.page_url = uri ? uri : "";
  sink->script_message(message);
}

void forget_view(gpointer data, GObject*) { static_cast<ChannelLink*>(data)->view = nullptr; }

}  // namespace

Status open_script_channel(GtkNativeWindow& window, WebKitUserContentManager* content,
                           const ScriptChannel& channel) {
  if (channel.name.empty() || channel.world.empty())
    return fail("script channel", "a channel needs a name and a world");
  auto* link = new ChannelLink{window.link(), nullptr};
  const std::string signal = "script-message-received::" + channel.name;
  g_signal_connect_data(content, signal.c_str(), G_CALLBACK(on_script_message), link,
                        [](gpointer data, GClosure*) { delete static_cast<ChannelLink*>(data); },
                        GConnectFlags(0));
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content, channel.name.c_str(), channel.world.c_str()))
    return fail("script channel", "the engine refused channel " + channel.name);
  // The view is made after its content manager; the channel learns of it then.
  g_object_set_data(G_OBJECT(content), "fw-script-channel", link);
  return {};
}

void attach_script_channel_view(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  auto* link = static_cast<ChannelLink*>(g_object_get_data(G_OBJECT(content), "fw-script-channel"));
  if (link == nullptr) return;
  link->view = view;
  g_object_weak_ref(G_OBJECT(view), forget_view, link);
}

}  // namespace fw::gtk
