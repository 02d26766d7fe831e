# Cross build for 32-bit Windows (x86): the module that ships. The host
# application and the modules it starts are 32-bit programs; this one runs on
# 32- and 64-bit Windows 7 and later.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(_triple i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
