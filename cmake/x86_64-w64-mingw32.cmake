# SPDX-License-Identifier: GPL-3.0-or-later
# Cross toolchain for 64-bit Windows with Debian's mingw-w64 (posix thread
# model). Its programs and tests run in a 64-bit Wine prefix through Debian's
# wine64. The static dependency prefix is scripts/windows-deps --arch x86_64.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VORLUND_MINGW_TRIPLET x86_64-w64-mingw32)
# Debian's 64-bit loader (package wine64) is not on the PATH.
set(VORLUND_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
