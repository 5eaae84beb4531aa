#pragma once
// The home URL: the service's start page on the preferred service host,
// shared between the handlers and worker threads under one lock.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace webhost {

struct HomeUrl {
  std::mutex lock;
  std::string url;  // guarded by lock
};

using SharedHomeUrl = std::shared_ptr<HomeUrl>;

std::string read_home_url(HomeUrl& home);

// Remembers the service host in the settings ("icloudHost") when it changed.
void save_host_preference(const fw::AppHandle& app, std::string_view host);
void clear_host_preference(const fw::AppHandle& app);

// Follows the user to the service host of `host`: saves the preference and
// moves the home URL there. Other hosts change nothing.
void sync_home_host(const fw::AppHandle& app, HomeUrl& home, std::string_view host);

}  // namespace webhost
