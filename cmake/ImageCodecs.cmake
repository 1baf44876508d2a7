# SPDX-License-Identifier: GPL-3.0-or-later
# The libraries of the newer image formats as imported targets, natively from Debian's -dev
# packages through pkg-config:
#   vorlund_webp  libwebp with libwebpdemux (animated files)
#   vorlund_heif  libheif (HEIF and AVIF)
#   vorlund_jxl   libjxl
find_package(PkgConfig REQUIRED)
pkg_check_modules(VORLUND_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
pkg_check_modules(VORLUND_HEIF REQUIRED IMPORTED_TARGET libheif)
pkg_check_modules(VORLUND_JXL REQUIRED IMPORTED_TARGET libjxl)
foreach(library webp heif jxl)
    string(TOUPPER ${library} upper)
    add_library(vorlund_${library} INTERFACE IMPORTED)
    target_link_libraries(vorlund_${library} INTERFACE PkgConfig::VORLUND_${upper})
endforeach()
