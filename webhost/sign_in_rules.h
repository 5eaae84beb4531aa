#pragma once
// Navigation rules around signing in: which hosts may show a sign-in page in
// the main window, and when the service has sent the user to its bare root.
#include <string_view>

namespace webhost {

// True when the URL's host, after any leading dots and in any ASCII case, is
// one of the operator's sign-in hosts.
bool is_allowed_sign_in_host(std::string_view url);

// True when `target` is the bare root of a service host ("/" or empty path)
// while `home` is a deeper page on a service host. Scheme, port, query and
// fragment do not count.
bool is_return_to_service_root(std::string_view target, std::string_view home);

}  // namespace webhost
