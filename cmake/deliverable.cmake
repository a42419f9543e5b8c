# vk_add_deliverable(<target> NAME <deliverable> [FILE <file base name>] [GENERATION 1|2]
#                    [OUTPUT_DIR <dir>] [TEST_FIXTURE] SOURCES ...)
#
# Declares one module library: <file base name>.sem on Windows, <file base name>.so on Linux, linking the
# framework statically and exporting exactly the entry points of its contract generation
# (getModuleProperties and makeModule, or main for generation 1). Built libraries land in VK_DIST_DIR
# unless OUTPUT_DIR names another folder. A TEST_FIXTURE library is built the same way for the tests but
# is not one of the pack's deliverables. With VK_STRIP on, the library is stripped after linking and its
# symbols and debug information kept in VK_DEBUG_DIR as <library file name>.debug, the name of the
# library's debug link: copied beside the library, a debugger finds it there.

# Strip what ships: the optimised Windows DLLs (stripping takes a DLL from about 490 KB to 180 KB, most
# of it the static runtime's debug information). The Linux libraries keep their symbols: they ship
# nowhere, and callgrind's output (scripts/bench.sh) then names the routines the counts come from.
if(WIN32 AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND NOT VK_SANITIZE)
  set(vk_strip_default ON)
else()
  set(vk_strip_default OFF)
endif()
option(VK_STRIP "Strip the module libraries, keeping their debug information in VK_DEBUG_DIR" ${vk_strip_default})
set(VK_DEBUG_DIR "${CMAKE_BINARY_DIR}/debug" CACHE PATH "Folder the stripped libraries' debug information lands in")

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

  if(VK_STRIP)
    set(debug_file "${VK_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory "${VK_DEBUG_DIR}"
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug "$<TARGET_FILE:${target}>" "${debug_file}"
      COMMAND ${CMAKE_OBJCOPY} --strip-all "--add-gnu-debuglink=${debug_file}" "$<TARGET_FILE:${target}>"
      VERBATIM)
  endif()

  set_target_properties(${target} PROPERTIES VK_GENERATION ${ARG_GENERATION} VK_NAME "${ARG_FILE}")
  if(ARG_TEST_FIXTURE)
    set_property(GLOBAL APPEND PROPERTY VK_TEST_FIXTURES ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY VK_DELIVERABLES ${target})
  endif()
endfunction()

# One test per deliverable of the Windows build: its file, exports and imports, and with VK_STRIP that it
# holds no symbols or debug information (scripts/check-dll.sh).
function(vk_add_deliverable_checks)
  if(NOT WIN32)
    return()
  endif()
  set(stripped "")
  if(VK_STRIP)
    set(stripped --stripped)
  endif()
  get_property(targets GLOBAL PROPERTY VK_DELIVERABLES)
  get_property(fixtures GLOBAL PROPERTY VK_TEST_FIXTURES)
  foreach(target IN LISTS targets fixtures)
    get_target_property(generation ${target} VK_GENERATION)
    add_test(NAME dll_check_${target}
             COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-dll.sh $<TARGET_FILE:${target}> ${generation}
                     ${stripped})
  endforeach()
endfunction()

# Writes the pack's deliverables to VK_DELIVERABLE_LIST, one library file base name a line (the name
# patches, dist/ and patches/<name>.json use): the tests, the benchmark script and the main job take the
# module list from there. It runs deferred, at the end of the top-level
# CMakeLists.txt, so every deliverable of every folder is declared by then.
set(VK_DELIVERABLE_LIST "${CMAKE_BINARY_DIR}/deliverables.txt")
function(vk_write_deliverable_list)
  get_property(targets GLOBAL PROPERTY VK_DELIVERABLES)
  set(names "")
  foreach(target IN LISTS targets)
    get_target_property(name ${target} VK_NAME)
    string(APPEND names "${name}\n")
  endforeach()
  file(GENERATE OUTPUT "${VK_DELIVERABLE_LIST}" CONTENT "${names}")
endfunction()
cmake_language(DEFER CALL vk_write_deliverable_list)
