# Shared build helpers.

# Every target includes from the repository root: #include "engine/Scene.h".
include_directories(${PROJECT_SOURCE_DIR})

# Adds each direct subfolder of the current folder that has a CMakeLists.txt, in name order.
function(noctivar_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# noctivar_test(NAME name LABEL unit|gl|gui|e2e SOURCES ... LIBS ...)
# One GoogleTest executable, registered with ctest under the given label.
include(GoogleTest)
find_package(GTest REQUIRED)
function(noctivar_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
               # A skipped test shows as skipped, not as passed.
               SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    DISCOVERY_TIMEOUT 60)
endfunction()

# noctivar_add_picker_resources(target): puts the wallpaper picker's picture beside the target's
# executable, where the extension looks for its bundle resources.
function(noctivar_add_picker_resources target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different
      ${PROJECT_SOURCE_DIR}/extension/schema/resources/picker-thumbnail.png
      $<TARGET_FILE_DIR:${target}>/picker-thumbnail.png)
endfunction()
