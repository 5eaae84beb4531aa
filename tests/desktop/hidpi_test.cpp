// On a HiDPI screen (GDK_SCALE=2) the title bar and the page render at twice
// the pixels: the bar's one-pixel bottom border is two device pixels high.
#include <gtest/gtest.h>

#include "tests/desktop/desktop_fixture.h"

namespace desktop {
namespace {

class HiDpiTest : public ServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(HiDpiTest, TheTitleBarAndItsBorderScaleWithTheScreen) {
  const int scale = GetParam();
  auto started = Process::start({"env", "GDK_SCALE=" + std::to_string(scale), program_.string()},
                                log_dir_ / "lumenbox-scaled.log");
  ASSERT_TRUE(started.has_value());
  programs_.push_back(std::move(*started));
  auto& program = programs_.back();
  const auto window = wait_until_shown(program);
  ASSERT_TRUE(window) << "no window shown";
  ASSERT_TRUE(eventually([&] { return shows_service_page(*window); }, 30s)) << "no service page under the bar";

  // One column through the bar's empty part into the page below it.
  const auto area = x_->geometry(*window);
  ASSERT_TRUE(area);
  const auto column = x_->capture({area->x + 400, area->y, 1, bar_height * scale + 12});
  ASSERT_TRUE(column && column->height > 0);
  const std::uint32_t bar = column->pixels[0];
  ASSERT_TRUE(bar == bar_light || bar == bar_dark) << std::hex << "the top row is " << bar;
  int bar_rows = 0;
  while (bar_rows < column->height && column->pixels[bar_rows] == bar) ++bar_rows;
  ASSERT_LT(bar_rows, column->height) << "the bar fills the whole column";
  const std::uint32_t border = column->pixels[bar_rows];
  int border_rows = 0;
  while (bar_rows + border_rows < column->height && column->pixels[bar_rows + border_rows] == border)
    ++border_rows;
  EXPECT_NE(border, 0xffffffu) << "no border between the bar and the page";
  EXPECT_EQ(bar_rows + border_rows, bar_height * scale) << "the bar is not " << scale << " times its height";
  EXPECT_EQ(border_rows, scale) << "the one-pixel border is not " << scale << " device pixels high";
}

INSTANTIATE_TEST_SUITE_P(Scales, HiDpiTest, ::testing::Values(1, 2),
                         [](const auto& info) { return "Scale" + std::to_string(info.param); });

}  // namespace
}  // namespace desktop
