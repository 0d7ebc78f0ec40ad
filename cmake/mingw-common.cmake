# Shared by the per-architecture toolchain files: Debian's clang 16 in mingw
# mode, linked by lld, against mingw-w64's headers and GCC's C++ library of
# the posix thread model; C and C++ runtimes linked statically. Clang writes
# CodeView debug information and lld a PDB beside each binary, which Windows
# debuggers read.
set(CMAKE_SYSTEM_NAME Windows)
set(TRIPLE ${KORVANE_ARCH}-w64-mingw32)
set(KORVANE_LLVM_BIN /usr/lib/llvm-16/bin)
set(CMAKE_C_COMPILER ${KORVANE_LLVM_BIN}/clang)
set(CMAKE_CXX_COMPILER ${KORVANE_LLVM_BIN}/clang++)
set(CMAKE_C_COMPILER_TARGET ${TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TRIPLE})
set(CMAKE_RC_COMPILER ${TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Clang would take the first GCC it finds (the win32 thread model): name the
# posix one's C++ headers and libraries; its threads need winpthread. The link
# sees the C++ flags too, where -nostdinc++ has nothing to do.
set(KORVANE_GCC_RUNTIME /usr/lib/gcc/${TRIPLE}/12-posix)
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++")
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${KORVANE_GCC_RUNTIME}/include/c++
    ${KORVANE_GCC_RUNTIME}/include/c++/${TRIPLE} ${KORVANE_GCC_RUNTIME}/include/c++/backward)
set(KORVANE_LINK_FLAGS "-fuse-ld=lld -Wno-unused-command-line-argument -L${KORVANE_GCC_RUNTIME} -static -lwinpthread")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KORVANE_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${KORVANE_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${KORVANE_LINK_FLAGS}")
