# tidyfold_library(<folder> DEPS <folder>... LIBS <target>...)
#   One static library per folder of src/, named tidyfold_<folder with / as _>.
#   DEPS names the src/ folders it builds on; LIBS names outside targets.
function(tidyfold_target_name out folder)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} "tidyfold_${name}" PARENT_SCOPE)
endfunction()

# moc runs again when a file is added to a target. With Ninja the autogen step
# only re-runs for the files it saw before, so a header added later would never
# be looked at: when the list of sources changes, its stamp is removed.
function(tidyfold_autogen_on_new_files target sources)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  string(REPLACE ";" "\n" content "${sources}")
  set(old_content "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old_content)
  endif()
  if(NOT old_content STREQUAL "${content}\n")
    file(WRITE ${list_file} "${content}\n")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

function(tidyfold_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  tidyfold_target_name(target "${folder}")
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${target} STATIC ${sources})
  tidyfold_autogen_on_new_files(${target} "${sources}")
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  set(deps "")
  foreach(dep IN LISTS ARG_DEPS)
    tidyfold_target_name(dep_target "${dep}")
    list(APPEND deps ${dep_target})
  endforeach()
  target_link_libraries(${target} PUBLIC ${deps} ${ARG_LIBS} Qt6::Core nlohmann_json::nlohmann_json Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY TIDYFOLD_LIBRARIES ${target})
endfunction()

# tidyfold_test(<folder> DEPS <folder>... LIBS <target>...)
#   One Qt Test executable per folder of tests/, made of every .cpp in it.
#   Test classes register themselves with TIDYFOLD_TEST_CLASS (tests/support/test_main.h).
function(tidyfold_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  string(REPLACE "/" "_" name "${folder}")
  set(target "test_${name}")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${target} ${sources})
  tidyfold_autogen_on_new_files(${target} "${sources}")
  set(deps tidyfold_test_support)
  foreach(dep IN LISTS ARG_DEPS)
    tidyfold_target_name(dep_target "${dep}")
    list(APPEND deps ${dep_target})
  endforeach()
  target_link_libraries(${target} PRIVATE ${deps} ${ARG_LIBS} Qt6::Test)
  add_test(NAME ${name} COMMAND ${target})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TIDYFOLD_BIN_DIR=${CMAKE_BINARY_DIR}/bin;TIDYFOLD_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
    TIMEOUT 600)
endfunction()

# Adds every subfolder of the current folder that holds a CMakeLists.txt (two levels deep).
function(tidyfold_add_subfolders)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/* ${CMAKE_CURRENT_SOURCE_DIR}/*/*)
  list(SORT children)
  if(ARG_EXCLUDE)
    list(REMOVE_ITEM children ${ARG_EXCLUDE})
  endif()
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
