# Cross build for 64-bit Windows (x64): the same sources, for machines whose
# kernel runs no 32-bit programs (their wine cannot run the 32-bit build).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
