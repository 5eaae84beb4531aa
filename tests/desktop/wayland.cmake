# The window-driving desktop tests again, on a headless Wayland compositor
# (sway) instead of Xvfb: wayland_world.sh is the desktop inside the service
# world. The tests drive the compositor with a client of their own
# (wayland_test_client: a virtual pointer, activation tokens, a plain window),
# whose protocol glue wayland-scanner writes at build time.
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
pkg_get_variable(WAYLAND_SCANNER_PROGRAM wayland-scanner wayland_scanner)
if(NOT WAYLAND_PROTOCOLS_DIR OR NOT WAYLAND_SCANNER_PROGRAM)
  message(FATAL_ERROR "wayland-protocols and wayland-scanner are missing (run scripts/setup.sh)")
endif()

set(wayland_glue_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-glue)
set(wayland_glue_sources)
foreach(protocol IN ITEMS
    ${WAYLAND_PROTOCOLS_DIR}/stable/xdg-shell/xdg-shell.xml
    ${WAYLAND_PROTOCOLS_DIR}/staging/xdg-activation/xdg-activation-v1.xml
    ${CMAKE_CURRENT_SOURCE_DIR}/protocols/wlr-virtual-pointer-unstable-v1.xml)
  get_filename_component(name ${protocol} NAME_WE)
  add_custom_command(
    OUTPUT ${wayland_glue_dir}/${name}-client-protocol.h ${wayland_glue_dir}/${name}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${wayland_glue_dir}
    COMMAND ${WAYLAND_SCANNER_PROGRAM} client-header ${protocol} ${wayland_glue_dir}/${name}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER_PROGRAM} private-code ${protocol} ${wayland_glue_dir}/${name}-protocol.c
    DEPENDS ${protocol}
    VERBATIM)
  list(APPEND wayland_glue_sources
       ${wayland_glue_dir}/${name}-client-protocol.h ${wayland_glue_dir}/${name}-protocol.c)
endforeach()

add_executable(wayland_test_client wayland_test_client.cpp ${wayland_glue_sources})
target_include_directories(wayland_test_client PRIVATE ${wayland_glue_dir})
target_link_libraries(wayland_test_client PRIVATE PkgConfig::WAYLAND_CLIENT)

add_executable(lumenbox_wayland_tests
  wayland_test.cpp wayland_fixture.cpp wayland_session.cpp desktop_fixture.cpp x_session.cpp process.cpp)
target_link_libraries(lumenbox_wayland_tests PRIVATE
  PkgConfig::X11 PkgConfig::GLIB nlohmann_json::nlohmann_json lumenbox_world_only GTest::gtest GTest::gtest_main)
add_dependencies(lumenbox_wayland_tests lumenbox wayland_test_client status_notifier_watcher)
target_compile_definitions(lumenbox_wayland_tests PRIVATE
  STATUS_NOTIFIER_WATCHER_PATH="$<TARGET_FILE:status_notifier_watcher>"
  LUMENBOX_PROGRAM_PATH="$<TARGET_FILE:lumenbox>"
  WAYLAND_TEST_CLIENT_PATH="$<TARGET_FILE:wayland_test_client>")
set_target_properties(lumenbox_wayland_tests PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/desktop/wayland-service-world.sh)

gtest_discover_tests(lumenbox_wayland_tests
  TEST_PREFIX wayland.
  DISCOVERY_MODE PRE_TEST
  NO_PRETTY_VALUES
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS desktop TIMEOUT 120 SKIP_RETURN_CODE 77)

# The second launch's activation on GNOME's compositor, which prevents focus
# stealing: mutter runs headless inside the test's world, started by the test
# itself; a machine where it cannot start skips the test.
add_executable(lumenbox_mutter_tests mutter_test.cpp desktop_fixture.cpp x_session.cpp process.cpp)
target_link_libraries(lumenbox_mutter_tests PRIVATE
  PkgConfig::GLIB PkgConfig::X11 nlohmann_json::nlohmann_json lumenbox_world_only GTest::gtest GTest::gtest_main)
add_dependencies(lumenbox_mutter_tests lumenbox wayland_test_client)
target_compile_definitions(lumenbox_mutter_tests PRIVATE
  LUMENBOX_PROGRAM_PATH="$<TARGET_FILE:lumenbox>"
  WAYLAND_TEST_CLIENT_PATH="$<TARGET_FILE:wayland_test_client>")
set_target_properties(lumenbox_mutter_tests PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tests/service/service-world.sh)

gtest_discover_tests(lumenbox_mutter_tests
  TEST_PREFIX mutter.
  DISCOVERY_MODE PRE_TEST
  NO_PRETTY_VALUES
  DISCOVERY_TIMEOUT 60
  PROPERTIES LABELS desktop TIMEOUT 120 SKIP_RETURN_CODE 77 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
