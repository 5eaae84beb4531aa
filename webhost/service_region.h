#pragma once
// Which of the service's two web hosts a host text stands for, and moving a
// URL onto a host.
#include <optional>
#include <string>
#include <string_view>

namespace webhost {

// The canonical name ("www.icloud.com" or "www.icloud.com.cn") of the service
// host that `host` names, in its canonical or bare form, in any ASCII case,
// after any leading dots; nothing for every other host.
std::optional<std::string_view> canonical_service_host(std::string_view host);

// A copy of `url` with its host replaced; nothing when the URL does not
// accept that host (it has no host, like "mailto:" or "about:blank", or the
// host is not valid). Path, query and fragment stay as they were.
std::optional<std::string> with_host(std::string_view url, std::string_view host);

}  // namespace webhost
