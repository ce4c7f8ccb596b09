# Cross-compiles the tools for arm64 Linux with clang's aarch64 target
# against Debian's arm64 libraries, which scripts/setup.sh --package
# unpacks into build/cache/arm64/sysroot:
#
#   cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=scripts/arm64-toolchain.cmake -DTOLVAR_TOOLS_ONLY=ON
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
get_filename_component(TOLVAR_ARM64_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/cache/arm64/sysroot ABSOLUTE)
set(CMAKE_SYSROOT ${TOLVAR_ARM64_ROOT})
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
# Programs (python3, the code generators) are the build machine's; headers
# and libraries only the sysroot's.
set(CMAKE_FIND_ROOT_PATH ${TOLVAR_ARM64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
