#pragma once
// The service's hosts and domains, built into the program in this one place.
#include <array>
#include <string_view>

namespace webhost {

// The service's two web hosts: canonical names and their bare forms.
inline constexpr std::string_view global_web_host = "www.icloud.com";
inline constexpr std::string_view global_web_host_bare = "icloud.com";
inline constexpr std::string_view china_web_host = "www.icloud.com.cn";
inline constexpr std::string_view china_web_host_bare = "icloud.com.cn";

inline constexpr std::string_view start_url = "https://www.icloud.com/photos";

// In this order: the service's global domain, the operator's global domain,
// then the mainland-China pair.
inline constexpr std::array<std::string_view, 4> service_cookie_domains = {
    "icloud.com", "apple.com", "icloud.com.cn", "apple.com.cn"};
inline constexpr std::string_view china_service_cookie_domain = "icloud.com.cn";
inline constexpr std::string_view china_operator_cookie_domain = "apple.com.cn";

inline constexpr std::array<std::string_view, 6> sign_in_hosts = {
    "idmsa.apple.com",    "appleid.apple.com",    "iforgot.apple.com",
    "idmsa.apple.com.cn", "appleid.apple.com.cn", "iforgot.apple.com.cn"};

}  // namespace webhost
