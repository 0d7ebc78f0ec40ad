# The same sources as 64-bit binaries, for running the tests under wine64 on
# hosts whose kernel cannot run 32-bit code.
set(KORVANE_ARCH x86_64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
