# SPDX-License-Identifier: GPL-3.0-or-later
# The part of the mingw-w64 cross toolchains that does not depend on the target processor.
# Included by i686-w64-mingw32.cmake and x86_64-w64-mingw32.cmake after they set
# VORLUND_MINGW_TRIPLET and VORLUND_WINE_NAMES (the Wine loader that runs their programs).

set(CMAKE_C_COMPILER ${VORLUND_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORLUND_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VORLUND_MINGW_TRIPLET}-windres)

set(VORLUND_WINDOWS_DEPS "${VORLUND_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the static Windows dependencies (scripts/windows-deps)")

# Headers and libraries come only from the mingw sysroot and the dependency
# prefix; build tools come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VORLUND_MINGW_TRIPLET})
if(VORLUND_WINDOWS_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VORLUND_WINDOWS_DEPS}")
  list(APPEND CMAKE_PREFIX_PATH "${VORLUND_WINDOWS_DEPS}")
  list(REMOVE_DUPLICATES CMAKE_PREFIX_PATH)
endif()
foreach(dir IN LISTS CMAKE_PREFIX_PATH)
  list(APPEND CMAKE_FIND_ROOT_PATH "${dir}")
endforeach()
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything links statically, so that each program and DLL imports only
# system DLLs: without this, FindZLIB prefers the sysroot's libz.dll.a.
if(NOT DEFINED ZLIB_USE_STATIC_LIBS)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()

# try_compile projects read this file again; hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORLUND_WINDOWS_DEPS)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VORLUND_WINE_PROGRAM NAMES ${VORLUND_WINE_NAMES} PATHS /usr/lib/wine)
  if(VORLUND_WINE_PROGRAM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VORLUND_WINE_PROGRAM}")
  endif()
endif()
