# Cross build of the kit's programs for 64-bit Windows with Debian's
# mingw-w64 compilers, the posix-thread variant (the win32 one lacks
# std::mutex and std::thread). The programs are linked statically: the C++
# runtime, libgcc, winpthread, zlib and libcrypto are inside each .exe, which
# imports system DLLs only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KIT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KIT_MINGW_PREFIX}-windres)

# OpenSSL comes from scripts/build-openssl-mingw.sh, which keeps the library
# it built under this link.
set(KIT_OPENSSL_MINGW_ROOT "/var/cache/firmware-kit/openssl-mingw" CACHE PATH
    "Folder of the static OpenSSL for mingw-w64 (include/, lib/libcrypto.a)")
if(NOT EXISTS "${KIT_OPENSSL_MINGW_ROOT}/lib/libcrypto.a")
  message(FATAL_ERROR "No OpenSSL for mingw-w64 in ${KIT_OPENSSL_MINGW_ROOT}: "
                      "run scripts/build-openssl-mingw.sh first (scripts/test-windows.sh does)")
endif()
get_filename_component(KIT_OPENSSL_MINGW_ROOT "${KIT_OPENSSL_MINGW_ROOT}" REALPATH)
set(OPENSSL_ROOT_DIR ${KIT_OPENSSL_MINGW_ROOT})
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)

# Libraries and headers of the target only; programs from the build machine.
# nlohmann-json, header-only, is taken from the build machine's package by
# CMakeLists.txt, without the rest of its include folder.
set(CMAKE_FIND_ROOT_PATH /usr/${KIT_MINGW_PREFIX} ${KIT_OPENSSL_MINGW_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs built for Windows run under wine.
find_program(KIT_WINE wine)
if(KIT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KIT_WINE})
endif()
