#pragma once
// Drags onto the desk page as a user makes them: from a file manager's side
// (tests/desktop/drag_source.cpp, offering files as a file manager does),
// or within the page itself, moved by the pointer in steps.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/desk_fixture.h"

namespace desktop {

// The desk page's drop zone.
inline constexpr int drop_x = 600;
inline constexpr int drop_y = 200;

class DragTest : public DeskTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file of `size` random bytes in the test's own folder.
  std::filesystem::path make_file(const std::string& name, std::size_t size);
  // Starts the drag source offering `files` under `targets`, beside the
  // program's window; its window, once on screen.
  std::optional<XWindowId> start_source(const std::string& targets, const std::vector<std::filesystem::path>& files);
  // Presses in the source, drags to (x, y) of the desk page and lets go.
  bool drag_to(XWindowId source, XWindowId target, int x, int y);
  // A drag inside the window, from (x, y) to (to_x, to_y) of the desk page.
  bool drag_in_page(XWindowId window, int x, int y, int to_x, int to_y);

  std::filesystem::path files_;
  std::filesystem::path source_log_;
};

}  // namespace desktop
