// The framework's information message box on the GTK runtime: an
// informational GtkMessageDialog with one OK button and no owner window,
// shown without waiting for the user.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/engine_world.h"

namespace {

using namespace std::chrono_literals;

// Every default is the value the test does not want: not found, not informational, owned, hidden,
// no text and no buttons. A look that finds nothing therefore fails every check on the box instead
// of passing one by accident.
struct BoxSeen {
  bool found = false;
  bool informational = false;
  bool owned = true;
  bool visible = false;
  std::string text;
  std::vector<int> buttons;  // the responses it has buttons for
};

// Main thread: the message dialog titled `title`, if one is up.
GtkWidget* find_box(const std::string& title) {
  // GTK hands over the list but not the widgets in it, so only the list is freed below. The
  // returned dialog is borrowed and is used within the same main-thread callback, before the loop
  // can destroy it.
  GList* list = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = list; item; item = item->next) {
    if (!GTK_IS_MESSAGE_DIALOG(item->data)) continue;
    const gchar* its_title = gtk_window_get_title(GTK_WINDOW(item->data));
    if (its_title != nullptr && title == its_title) found = GTK_WIDGET(item->data);
  }
  g_list_free(list);
  return found;
}

BoxSeen look_at(fw::AppHandle app, const std::string& title) {
  // The posted closure shares ownership of the promise, because it may run after the five-second
  // wait below has given up and its stack frame is gone.
  auto seen = std::make_shared<std::promise<BoxSeen>>();
  auto answer = seen->get_future();
  (void)app.post([seen, title] {
    BoxSeen box;
    GtkWidget* dialog = find_box(title);
    if (dialog != nullptr) {
      box.found = true;
      GtkMessageType type = GTK_MESSAGE_OTHER;
      gchar* text = nullptr;
      // g_object_get returns a fresh copy of a string property, so the text must be freed once it
      // is copied into the box.
      g_object_get(dialog, "message-type", &type, "text", &text, nullptr);
      box.informational = type == GTK_MESSAGE_INFO;
      box.text = text ? text : "";
      g_free(text);
      box.owned = gtk_window_get_transient_for(GTK_WINDOW(dialog)) != nullptr;
      box.visible = gtk_widget_get_visible(dialog);
      // Buttons are recorded in the order of this list, not of the dialog, and a response outside
      // the list would go unnoticed.
      for (GtkResponseType response : {GTK_RESPONSE_OK, GTK_RESPONSE_CANCEL, GTK_RESPONSE_CLOSE,
                                       GTK_RESPONSE_YES, GTK_RESPONSE_NO, GTK_RESPONSE_APPLY})
        if (gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response) != nullptr)
          box.buttons.push_back(response);
    }
    seen->set_value(box);
  });
  return answer.wait_for(5s) == std::future_status::ready ? answer.get() : BoxSeen{};
}

TEST(EngineMessageBox, AnInformationBoxWithOneOkButtonAndNoOwnerThatOkCloses) {
  const std::string title = "Lumenbox \u2014 Up to Date";
  const int code = engine::run_app(
      [&](fw::AppHandle& app) -> fw::Status {
        auto window = app.create_window(engine::window_options("main"));
        if (!window) return std::move(window).take_error();
        return window.value().show();
      },
      [&](fw::AppHandle app) {
        ASSERT_TRUE(app.show_message(title, "You're running the latest version (2.0.7).").ok());
        BoxSeen box;
        // The assignment inside the condition keeps the last look, so the checks below read the
        // same snapshot that ended the wait.
        EXPECT_TRUE(engine::wait_until([&] { return (box = look_at(app, title)).found; }));
        EXPECT_TRUE(box.informational);
        EXPECT_FALSE(box.owned);
        EXPECT_TRUE(box.visible);
        EXPECT_EQ(box.text, "You're running the latest version (2.0.7).");
        EXPECT_EQ(box.buttons, std::vector<int>{GTK_RESPONSE_OK});
        // OK answers and closes it.
        (void)app.post([title] {
          if (GtkWidget* dialog = find_box(title)) gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        });
        EXPECT_TRUE(engine::wait_until([&] { return !look_at(app, title).found; }));
      });
  EXPECT_EQ(code, 0);
}

}  // namespace
