# vk_add_deliverable(<target> NAME <deliverable> [FILE <file base name>] [GENERATION 1|2]
#                    [OUTPUT_DIR <dir>] [TEST_FIXTURE] SOURCES ...)
#
# Declares one module library: <file base name>.sem on Windows, <file base name>.so on Linux, linking the
# framework statically and exporting exactly the entry points of its contract generation
# (getModuleProperties and makeModule, or main for generation 1). Built libraries land in VK_DIST_DIR
# unless OUTPUT_DIR names another folder. A TEST_FIXTURE library is built the same way for the tests but
# is not one of the pack's deliverables.
function(vk_add_deliverable target)
  cmake_parse_arguments(ARG "TEST_FIXTURE" "NAME;FILE;GENERATION;OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT ARG_FILE)
    set(ARG_FILE "${ARG_NAME}")
  endif()
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${VK_DIST_DIR}")
  endif()
  if(NOT ARG_GENERATION)
    set(ARG_GENERATION 2)
  endif()

  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE vk_framework)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "${ARG_FILE}"
    LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}"
    RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  if(ARG_GENERATION EQUAL 1)
    set(def_exports "main=vk_gen1_main")
    set(elf_exports "main;")
  else()
    set(def_exports "getModuleProperties\n  makeModule")
    set(elf_exports "getModuleProperties; makeModule;")
  endif()

  if(WIN32)
    set(def_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.def")
    file(WRITE "${def_file}" "LIBRARY \"${ARG_FILE}.sem\"\nEXPORTS\n  ${def_exports}\n")
    set_target_properties(${target} PROPERTIES SUFFIX ".sem")
    target_sources(${target} PRIVATE "${def_file}")
    target_link_options(${target} PRIVATE -static)
  else()
    set(map_file "${CMAKE_CURRENT_BINARY_DIR}/${target}.map")
    file(WRITE "${map_file}" "{\n  global: ${elf_exports}\n  local: *;\n};\n")
    set_target_properties(${target} PROPERTIES SUFFIX ".so" LINK_DEPENDS "${map_file}")
    target_link_options(${target} PRIVATE "-Wl,--version-script=${map_file}" -Wl,--no-undefined)
  endif()

  set_target_properties(${target} PROPERTIES VK_GENERATION ${ARG_GENERATION})
  if(ARG_TEST_FIXTURE)
    set_property(GLOBAL APPEND PROPERTY VK_TEST_FIXTURES ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY VK_DELIVERABLES ${target})
  endif()
endfunction()

# One test per deliverable of the Windows build: its file, exports and imports (scripts/check-dll.sh).
function(vk_add_deliverable_checks)
  if(NOT WIN32)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VK_DELIVERABLES)
  get_property(fixtures GLOBAL PROPERTY VK_TEST_FIXTURES)
  foreach(target IN LISTS targets fixtures)
    get_target_property(generation ${target} VK_GENERATION)
    add_test(NAME dll_check_${target}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-dll.sh $<TARGET_FILE:${target}> ${generation})
  endforeach()
endfunction()
