// The program entry: build the application context on a thread with a large
// stack, then hand everything to the web-service host.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "framework/i18n.h"
#include "framework/gtk/gtk_runtime.h"
#include "webhost/host.h"

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<fw::AppContext> context;
  bool panicked = false;
};

void* build_context(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  try {
    job->context = app::build_app_context();
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Proves this build starts here and says what it is; an update checks it
  // before switching to it. Nothing else is started: no toolkit, no instance.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s\n", app::version);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  fw::start_translations("lumenbox", LUMENBOX_LOCALE_DIR);
  webhost::HostConfig config{app::product_name, std::string(webhost::start_url)};

  ContextJob job;
  pthread_attr_t attributes;
  pthread_t thread;
  if (pthread_attr_init(&attributes) != 0 ||
      pthread_attr_setstacksize(&attributes, context_stack_size) != 0 ||
      pthread_create(&thread, &attributes, build_context, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) {
    std::fputs("the generated application context panicked during creation\n", stderr);
    return 101;
  }

  std::vector<std::string> args(argv + 1, argv + argc);
  int code = webhost::run_host(std::move(config), std::move(*job.context),
                               fw::gtk::new_runtime(), std::move(args));
  // Detached workers may still run: end without tearing down what they use.
  fw::end_process(code);
}
