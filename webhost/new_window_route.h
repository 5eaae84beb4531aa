#pragma once
// Where a page's request for a new window goes: the program never opens a
// second window, so each request is acted on in the main window, handed to
// the system's default handler, or dropped.
#include <string_view>

namespace webhost {

enum class NewWindowRoute {
  chrome_action,    // the title bar's address: never loaded, never acted on from here
  main_window,      // an https page of the service or of its sign-in, loaded in the main window
  nothing,          // an empty page
  default_handler,  // a web, e-mail or telephone address, for the user's own programs
  dropped,          // any other scheme: a remote page must not start a local handler
};

NewWindowRoute route_new_window(std::string_view url);

}  // namespace webhost
