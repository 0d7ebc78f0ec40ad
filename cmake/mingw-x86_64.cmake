# 64-bit Windows binaries: the libraries and front ends for 64-bit callers,
# and the build the tests run where the kernel cannot run 32-bit code.
set(KORVANE_ARCH x86_64)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
