# SPDX-License-Identifier: GPL-3.0-or-later
# Cross toolchain for 32-bit Windows with Debian's mingw-w64 (posix thread
# model, which provides std::thread and std::mutex). Programs it builds run on
# Linux through Wine, which CTest uses as the emulator.
#
# The static dependency prefix built by scripts/windows-deps is searched when
# it is given as VORLUND_WINDOWS_DEPS or in CMAKE_PREFIX_PATH.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VORLUND_MINGW_TRIPLET i686-w64-mingw32)
set(VORLUND_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
