# The module's folders are layers, and an include may only run down them:
#
#   shell/qt   shell/win32         the window and entry of each system
#         shell/core               start-up, window logic, automation mode, texts
#      worker          sim         the K-Line procedures | the simulated adapter and ECU
#            platform              interfaces; posix/ and win32/ implement them
#
# worker/ and sim/ know nothing of each other (the simulator stands in for the
# platform's line and clock, never for the worker); tests/, bench/ and fuzz/
# may include anything, and nothing includes them. What runs on both systems
# reaches the system through platform/'s interfaces only (SystemPlatform.h
# picks posix/ or win32/); each system's shell includes its own. Qt is the
# Linux window's toolkit: no other folder of the module includes it.
# shell/core speaks; it does not drive the line: the worker makes breaks,
# reads and judges pulses.
#
# Run as a test: cmake -DSOURCE_DIR=<the source tree> -P LayerIncludes.cmake
# Fails with one line for each include (or call) that breaks a rule.

cmake_minimum_required(VERSION 3.25)

# Each folder of the module and the folders it may include from.
set(_may_include_platform platform platform/posix platform/win32)
set(_may_include_platform/posix platform platform/posix)
set(_may_include_platform/win32 platform platform/win32)
set(_may_include_worker worker platform)
set(_may_include_sim sim platform)
set(_may_include_shell/core shell/core worker sim platform)
set(_may_include_shell/qt shell/qt shell/core worker sim platform platform/posix)
set(_may_include_shell/win32 shell/win32 shell/core worker sim platform platform/win32)
set(_layers platform platform/posix platform/win32 worker sim shell/core shell/qt shell/win32)
# The first folder of an include that names one of the project's own.
set(_project_roots platform worker sim shell tests bench fuzz)
# What shell/core may not call: the line's break and read calls, the break
# pulse's making and its judge.
set(_line_drivers PulseJudge MakeBreakLowPhase SetBreak ClearBreak "[A-Za-z_]*[.>]Read\\(")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "LayerIncludes: set SOURCE_DIR to the source tree")
endif()

set(_broken "")

# The project folder an include lands in, or empty for a system header. A
# quoted include is looked for beside the including file first, as the
# compiler does, so one that climbs out of its folder ("../shell/...") or is
# found there is judged by the folder it lands in, not by its first word.
function(included_folder line including_folder out)
  set(${out} "" PARENT_SCOPE)
  if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([\"<])([^\">]+)[\">]")
    return()
  endif()
  set(_path "${CMAKE_MATCH_2}")
  set(_ours FALSE)
  if(CMAKE_MATCH_1 STREQUAL "\"")
    set(_beside "${including_folder}/${_path}")
    if(NOT _path MATCHES "/" OR _path MATCHES "^\\.\\.?/" OR EXISTS "${SOURCE_DIR}/${_beside}")
      set(_path "${_beside}")
      set(_ours TRUE)
    endif()
  endif()
  cmake_path(NORMAL_PATH _path)
  string(REGEX MATCH "^[^/]+" _root "${_path}")
  if(_ours OR _root IN_LIST _project_roots)
    get_filename_component(_folder "${_path}" DIRECTORY)
    if(NOT _folder)
      set(_folder ".")  # the top of the source tree, which is no layer
    endif()
    set(${out} "${_folder}" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE _sources RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/platform/*.h" "${SOURCE_DIR}/platform/*.cpp"
  "${SOURCE_DIR}/worker/*.h" "${SOURCE_DIR}/worker/*.cpp"
  "${SOURCE_DIR}/sim/*.h" "${SOURCE_DIR}/sim/*.cpp"
  "${SOURCE_DIR}/shell/*.h" "${SOURCE_DIR}/shell/*.cpp")
if(NOT _sources)
  message(FATAL_ERROR "LayerIncludes: no sources under ${SOURCE_DIR}")
endif()

foreach(_file IN LISTS _sources)
  get_filename_component(_folder "${_file}" DIRECTORY)
  if(NOT _folder IN_LIST _layers)
    list(APPEND _broken "${_file}: the folder ${_folder} is in no layer (add it to the rules)")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${_file}" _lines REGEX "^[ \t]*#[ \t]*include")
  foreach(_line IN LISTS _lines)
    included_folder("${_line}" "${_folder}" _to)
    if(_to MATCHES "^\\.\\.(/|$)")
      list(APPEND _broken "${_file}: ${_folder} may not include what lies outside the source tree: ${_line}")
    elseif(_to STREQUAL ".")
      list(APPEND _broken "${_file}: ${_folder} may not include the top of the source tree, which is no layer: ${_line}")
    elseif(_to AND NOT _to IN_LIST _may_include_${_folder})
      list(APPEND _broken "${_file}: ${_folder} may not include ${_to}: ${_line}")
    endif()
    if(_line MATCHES "<Q" AND NOT _folder STREQUAL "shell/qt")
      list(APPEND _broken "${_file}: Qt is the window's alone: ${_line}")
    endif()
  endforeach()
  if(_folder STREQUAL "shell/core")
    file(READ "${SOURCE_DIR}/${_file}" _code)
    string(REGEX REPLACE "//[^\n]*" "" _code "${_code}")  # what comments name does not count
    foreach(_driver IN LISTS _line_drivers)
      if(_code MATCHES "${_driver}")
        list(APPEND _broken "${_file}: shell/core drives no line, yet it calls ${CMAKE_MATCH_0}")
      endif()
    endforeach()
  endif()
endforeach()

if(_broken)
  foreach(_line IN LISTS _broken)
    message(NOTICE "${_line}")
  endforeach()
  list(LENGTH _broken _count)
  message(FATAL_ERROR "LayerIncludes: ${_count} includes or calls break the layers")
endif()
list(LENGTH _sources _count)
message(STATUS "LayerIncludes: ${_count} files keep to their layers")
