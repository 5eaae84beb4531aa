/*
 * Builds an application on a probe's runtime with a fresh temporary folder, and removes the folder
 * at the end; two helpers read and write whole files as bytes. The folder is set as the data
 * folder before the build, so set-up can already use it.
 */
#include "framework/testing/scratch_app.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fw::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

ScratchApp::ScratchApp(const std::string& name) : ScratchApp(name, AppContext{}) {}

ScratchApp::ScratchApp(const std::string& name, AppContext context) {
  std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, hence the writable string: "demo" gives "demo-" plus six
  // characters.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no scratch folder");
  folder = pattern;
  probe.set_app_data_dir(folder);
  auto built = Builder{}.build(std::move(context), probe.runtime(), {});
  if (!built) throw std::runtime_error(built.error());
  application.emplace(std::move(built).value());
  app.emplace(application->handle());
}

ScratchApp::~ScratchApp() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace fw::testing
