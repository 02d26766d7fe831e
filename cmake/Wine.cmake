# How a Windows cross build runs its test programs and benchmarks here: under
# wine, in a prefix of this build. 32-bit programs run with the 32-bit loader
# in a 32-bit prefix (as on a 32-bit workshop PC, and one set of system files
# to make), 64-bit ones with wine64. Sets
#   CMAKE_CROSSCOMPILING_EMULATOR  <build>/wine-run (see cmake/wine-run.in)
#   WINE_PROGRAM                   the wine that scripts start programs with
#   WINE_PREFIX, WINE_ARCH         the build's prefix and its kind
#   OFFACCEL_WINE_RUNS             whether wine runs this build's programs here
#
# A kernel without 32-bit user code (IA-32 emulation off, as in some virtual
# machines) cannot start wine's 32-bit loader. There 32-bit wine runs under
# qemu-i386 registered in a private user namespace (<build>/wine-qemu/wine,
# from cmake/wine-qemu.in); script/bootstrap brings a qemu-i386 fast enough
# for wine. OFFACCEL_WINE_QEMU=always takes that way on any kernel (to try
# it on a machine that runs 32-bit programs), never keeps wine as it is.
#
# Whether wine runs this build's programs is found out by running one, in
# this build's prefix, within a time limit: a wine or an emulator too slow
# for the suite is noticed here. The answer is kept until the wine, the
# emulator or the choice changes, or the prefix is gone.
set(OFFACCEL_WINE_QEMU auto CACHE STRING
  "32-bit wine under qemu-i386: auto (where the kernel runs no 32-bit programs), always or never")
set_property(CACHE OFFACCEL_WINE_QEMU PROPERTY STRINGS auto always never)
if(NOT OFFACCEL_WINE_QEMU MATCHES "^(auto|always|never)$")
  message(FATAL_ERROR "OFFACCEL_WINE_QEMU is \"${OFFACCEL_WINE_QEMU}\": auto, always or never")
endif()
# Seconds a console program may take under wine, started cold (the
# wineserver and wine's system processes start with it): well under a second
# natively, about 10 s under qemu 10 on an idle machine, minutes under qemu 7.
set(OFFACCEL_WINE_PROBE_LIMIT 60 CACHE STRING "Seconds a probe program may take under wine")

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_wine_names wine)
  set(WINE_ARCH win32)
else()
  set(_wine_names wine64)
  set(WINE_ARCH win64)
endif()
find_program(OFFACCEL_WINE NAMES ${_wine_names} PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
if(NOT OFFACCEL_WINE)
  find_program(OFFACCEL_WINE NAMES ${_wine_names} REQUIRED)
endif()
get_filename_component(_wine_dir ${OFFACCEL_WINE} DIRECTORY)
find_program(OFFACCEL_WINESERVER NAMES wineserver PATHS ${_wine_dir} NO_DEFAULT_PATH)
if(NOT OFFACCEL_WINESERVER)
  find_program(OFFACCEL_WINESERVER NAMES wineserver REQUIRED)
endif()
set(WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)

# Native, or 32-bit wine under qemu-i386?
set(_wine_emulated OFF)
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND OFFACCEL_WINE_QEMU STREQUAL "always")
  set(_wine_emulated ON)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4 AND OFFACCEL_WINE_QEMU STREQUAL "auto")
  # The loader alone: it fails at once with "Exec format error" where the
  # kernel runs no 32-bit programs.
  execute_process(COMMAND ${OFFACCEL_WINE} --version RESULT_VARIABLE _wine_native
    OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
  if(NOT _wine_native EQUAL 0)
    set(_wine_emulated ON)
  endif()
endif()

set(_wine_problem "")
set(WINE_PROGRAM ${OFFACCEL_WINE})
set(_wine_how "wine")
if(_wine_emulated)
  # The static one script/bootstrap brings first; one on the path otherwise
  # (the probe tells whether it is fast enough).
  find_program(OFFACCEL_QEMU_I386 NAMES qemu-i386 PATHS /usr/local/libexec/offaccel NO_DEFAULT_PATH)
  if(NOT OFFACCEL_QEMU_I386)
    find_program(OFFACCEL_QEMU_I386 NAMES qemu-i386-static qemu-i386)
  endif()
  find_program(OFFACCEL_UNSHARE NAMES unshare)
  if(NOT OFFACCEL_QEMU_I386)
    string(CONCAT _wine_problem "32-bit wine is to run under qemu-i386, and none is here "
      "(script/bootstrap-qemu-i386 brings one)")
  elseif(NOT OFFACCEL_UNSHARE)
    string(CONCAT _wine_problem "32-bit wine is to run under qemu-i386, and unshare "
      "(util-linux) is missing for that")
  else()
    set(WINE_QEMU_DIR ${CMAKE_BINARY_DIR}/wine-qemu)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-qemu.in ${WINE_QEMU_DIR}/wine @ONLY
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
    # Scripts find the wineserver beside the wine they were given; it is the
    # machine's own (a 64-bit one needs no emulation).
    file(CREATE_LINK ${OFFACCEL_WINESERVER} ${WINE_QEMU_DIR}/wineserver SYMBOLIC)
    set(WINE_PROGRAM ${WINE_QEMU_DIR}/wine)
    execute_process(COMMAND ${OFFACCEL_QEMU_I386} --version OUTPUT_VARIABLE _qemu_version
      ERROR_QUIET TIMEOUT 30)
    string(REGEX MATCH "version [0-9.]+" _qemu_version "${_qemu_version}")
    string(CONCAT _wine_how "32-bit wine under ${OFFACCEL_QEMU_I386} (${_qemu_version}) "
      "in a private user namespace")
  endif()
endif()

set(WINE_SERVER ${OFFACCEL_WINESERVER})
set(WINE_SERVER_KEEP 60)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                   WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# The probe: a console program of this cross compiler, run through wine-run.
# wine-run makes the prefix first, which starts a handful of wine programs
# one after another (half a minute under qemu 10): five times the limit.
# The limits end the whole process group (timeout), and then the prefix's
# wineserver and what it still serves, so a slow wine leaves nothing behind.
find_program(OFFACCEL_TIMEOUT NAMES timeout REQUIRED)
function(offaccel_wine_run_limited seconds status out err)
  execute_process(COMMAND ${OFFACCEL_TIMEOUT} -k 10 ${seconds} ${CMAKE_BINARY_DIR}/wine-run ${ARGN}
    RESULT_VARIABLE _status OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(_status EQUAL 124 OR _status EQUAL 137)
    execute_process(COMMAND ${CMAKE_BINARY_DIR}/wine-run --stop)
    set(_status timeout)
  endif()
  string(STRIP "${_out}" _out)
  string(STRIP "${_err}" _err)
  set(${status} "${_status}" PARENT_SCOPE)
  set(${out} "${_out}" PARENT_SCOPE)
  set(${err} "${_err}" PARENT_SCOPE)
endfunction()

function(offaccel_probe_wine result note)
  set(_probe ${CMAKE_BINARY_DIR}/wine-probe/WineProbe.exe)
  try_compile(_built ${CMAKE_BINARY_DIR}/wine-probe
    SOURCES ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/WineProbe.cpp
    COPY_FILE ${_probe} OUTPUT_VARIABLE _log)
  if(NOT _built)
    message(FATAL_ERROR "The cross compiler cannot build a console program:\n${_log}")
  endif()
  set(${result} OFF PARENT_SCOPE)
  math(EXPR _prefix_limit "${OFFACCEL_WINE_PROBE_LIMIT} * 5")
  string(TIMESTAMP _start "%s")
  offaccel_wine_run_limited(${_prefix_limit} _status _out _err --init)
  string(TIMESTAMP _made "%s")
  math(EXPR _prefix_s "${_made} - ${_start}")
  if(_status STREQUAL "timeout")
    set(${note} "${_wine_how} did not make its prefix within ${_prefix_limit} s: too slow for the suite"
      PARENT_SCOPE)
    return()
  elseif(NOT _status EQUAL 0)
    set(${note} "${_wine_how} did not make its prefix (${_status}): ${_err}" PARENT_SCOPE)
    return()
  endif()
  offaccel_wine_run_limited(${OFFACCEL_WINE_PROBE_LIMIT} _status _out _err ${_probe})
  string(TIMESTAMP _ran "%s")
  math(EXPR _probe_s "${_ran} - ${_made}")
  if(_status EQUAL 42 AND _out STREQUAL "offaccel wine probe")
    set(${result} ON PARENT_SCOPE)
    string(CONCAT _found "${_wine_how} runs this build's programs: a console program took "
      "${_probe_s} s started cold (the prefix ${_prefix_s} s)")
  elseif(_status STREQUAL "timeout")
    string(CONCAT _found "${_wine_how} ran no console program within "
      "${OFFACCEL_WINE_PROBE_LIMIT} s: too slow for the suite")
  else()
    execute_process(COMMAND ${CMAKE_BINARY_DIR}/wine-run --stop)
    set(_found "${_wine_how} did not run a console program (${_status}): ${_out} ${_err}")
  endif()
  set(${note} "${_found}" PARENT_SCOPE)
endfunction()

set(_wine_key "${WINE_PROGRAM};${OFFACCEL_QEMU_I386};${OFFACCEL_WINE_PROBE_LIMIT}")
if(_wine_problem)
  set(OFFACCEL_WINE_RUNS OFF CACHE INTERNAL "wine runs this build's programs here")
  set(OFFACCEL_WINE_NOTE "${_wine_problem}" CACHE INTERNAL "what the wine probe found")
  unset(OFFACCEL_WINE_PROBED CACHE)
elseif(NOT OFFACCEL_WINE_PROBED STREQUAL _wine_key
       OR (OFFACCEL_WINE_RUNS AND NOT EXISTS ${WINE_PREFIX}/.ready))
  message(STATUS "Running a console program under ${_wine_how}")
  offaccel_probe_wine(_runs _note)
  set(OFFACCEL_WINE_RUNS ${_runs} CACHE INTERNAL "wine runs this build's programs here")
  set(OFFACCEL_WINE_NOTE "${_note}" CACHE INTERNAL "what the wine probe found")
  set(OFFACCEL_WINE_PROBED "${_wine_key}" CACHE INTERNAL "what the wine probe ran with")
endif()
if(OFFACCEL_WINE_RUNS)
  message(STATUS "${OFFACCEL_WINE_NOTE}")
else()
  message(WARNING "${OFFACCEL_WINE_NOTE}. The tests are left out of this build; the windows64 "
    "preset runs the Windows suite on the same sources")
endif()
