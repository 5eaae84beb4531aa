# A module is a folder of sources that builds into one static library.
# A folder without sources yet builds an interface library, so the tree
# configures while modules are being filled in.
function(lumenbox_module name)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()

# Compiles a GResource bundle into C source and sets `out_var` to its path.
# The bundle registers itself only when its `<c_name>_register_resource()`
# is called. Files it lists are found from the repository's root.
#   lumenbox_resources(out_var C_NAME name XML file COMMENT text DEPENDS file...)
function(lumenbox_resources out_var)
  cmake_parse_arguments(ARG "" "C_NAME;XML;COMMENT" "DEPENDS" ${ARGN})
  find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${ARG_C_NAME}.c)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${GLIB_COMPILE_RESOURCES} --target=${generated} --sourcedir=${CMAKE_SOURCE_DIR}
            --generate-source --manual-register --c-name ${ARG_C_NAME} ${ARG_XML}
    DEPENDS ${ARG_XML} ${ARG_DEPENDS}
    COMMENT "${ARG_COMMENT}")
  # Generated C: not held to the project's warning set.
  set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS "-w")
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()

# Generates GDBus glue (C source and header) for the interfaces of a D-Bus
# introspection file and sets `out_var` to the C source; the header sits
# beside it in the current binary folder, under `<name>.h`.
#   lumenbox_dbus_glue(out_var NAME name XML file PREFIX interface-prefix)
function(lumenbox_dbus_glue out_var)
  cmake_parse_arguments(ARG "" "NAME;XML;PREFIX" "" ${ARGN})
  find_program(GDBUS_CODEGEN gdbus-codegen REQUIRED)
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME})
  add_custom_command(
    OUTPUT ${base}.c ${base}.h
    COMMAND ${GDBUS_CODEGEN} --interface-prefix ${ARG_PREFIX} --c-namespace FwDbus
            --generate-c-code ${base} ${ARG_XML}
    DEPENDS ${ARG_XML}
    COMMENT "D-Bus glue for ${ARG_NAME}")
  # Generated C: not held to the project's warning set.
  set_source_files_properties(${base}.c PROPERTIES COMPILE_OPTIONS "-w")
  set(${out_var} ${base}.c PARENT_SCOPE)
endfunction()
