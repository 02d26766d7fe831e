# The layer check must fail where the layers are broken: run it over the
# fixture tree, which breaks each of its rules once or twice (and keeps them
# in a few files that must not be named), and pass only when it fails with
# exactly the lines in broken-lines.txt.
#
# Run as a test: cmake -DCHECK=<LayerIncludes.cmake> -P FixtureBreaksLayers.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT CHECK)
  message(FATAL_ERROR "FixtureBreaksLayers: set CHECK to the layer check's script")
endif()
set(_here "${CMAKE_CURRENT_LIST_DIR}")

execute_process(
  COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${_here}/fixture" -P "${CHECK}"
  RESULT_VARIABLE _status
  OUTPUT_VARIABLE _output
  ERROR_VARIABLE _output)

if(_status EQUAL 0)
  message(FATAL_ERROR "FixtureBreaksLayers: the check passed a tree that breaks the layers:\n${_output}")
endif()

# The check's own lines each name a fixture file; CMake's frame around the
# failure does not.
string(REGEX MATCHALL "(^|\n)[a-z]+/[^\n]*" _found "${_output}")
list(TRANSFORM _found STRIP)
file(STRINGS "${_here}/broken-lines.txt" _expected)
if(NOT _found STREQUAL _expected)
  list(JOIN _expected "\n  " _expected_text)
  list(JOIN _found "\n  " _found_text)
  message(NOTICE "Expected:\n  ${_expected_text}\nFound:\n  ${_found_text}")
  message(FATAL_ERROR "FixtureBreaksLayers: the check named other lines than expected")
endif()
list(LENGTH _found _count)
message(STATUS "FixtureBreaksLayers: the check failed with the ${_count} expected lines")
