#pragma once
// Which addresses the main window may be sent to by a page's request.
#include <string_view>

namespace webhost::session {

// An https address of the service's or its operator's hosts (the sign-in
// hosts are the operator's). Anything else, a local file or the program's
// own pages above all, never reaches the main window from a page.
bool is_main_window_address(std::string_view url);

}  // namespace webhost::session
