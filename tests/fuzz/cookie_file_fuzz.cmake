# The cookie-file reader from raw bytes, plain and protected.
lumenbox_fuzz_target(cookie_file_fuzz ${CMAKE_CURRENT_SOURCE_DIR}/cookie_file_fuzz.cpp lumenbox_session)
