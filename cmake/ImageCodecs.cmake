# SPDX-License-Identifier: GPL-3.0-or-later
# The libraries of the newer image formats, as imported targets that both builds link the same
# way:
#   vorlund_webp   libwebp with libwebpdemux (WebPDemux, WebPAnimDecoder for animated files)
#   vorlund_heif   libheif, with libde265 (HEVC) and dav1d (AV1) built in
#   vorlund_jxl    libjxl's decoder, with highway and brotli
#   vorlund_raw    LibRaw, thread-safe (libraw_r), for camera RAW files
# Natively they come from Debian's -dev packages through pkg-config (shared libraries: their
# own dependencies come along). On Windows they come from the static prefix of
# scripts/windows-deps; a static library does not name what it needs, so each target lists its
# libraries in link order (a library before the ones it uses) and the defines that declare the
# headers' functions as linked in rather than imported from a DLL. The C++ run time, which
# libheif, libde265 and libjxl need, and the thread library come with the static link of every
# C++ program and DLL (-static).
#
# Sets too, for the Credits lines, the versions the build links:
#   VORLUND_WEBP_VERSION  VORLUND_HEIF_VERSION  VORLUND_DE265_VERSION  VORLUND_DAV1D_VERSION
#   VORLUND_JXL_VERSION  VORLUND_RAW_VERSION, and on Windows VORLUND_HWY_VERSION  VORLUND_BROTLI_VERSION
# Needs ZLIB::ZLIB (libheif's compressed metadata boxes) to be found first.
include_guard(GLOBAL)

# The version "MAJOR.MINOR.PATCH" that header NAME (under the prefix's include folder) states as
# <PREFIX>_MAJOR_VERSION, <PREFIX>_MINOR_VERSION and <PREFIX>_PATCH_VERSION, in OUT.
function(vorlund_codec_header_version out name prefix)
    set(version "")
    foreach(part MAJOR MINOR PATCH)
        file(STRINGS "${VORLUND_CODEC_INCLUDE_DIR}/${name}" lines REGEX "^#define[ \t]+${prefix}_${part}_VERSION[ \t]+[0-9]+")
        string(REGEX REPLACE ".*VERSION[ \t]+([0-9]+).*" "\\1" number "${lines}")
        list(APPEND version ${number})
    endforeach()
    list(JOIN version "." version)
    set(${out} "${version}" PARENT_SCOPE)
endfunction()

if(NOT WIN32)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VORLUND_PC_WEBP REQUIRED IMPORTED_TARGET libwebp libwebpdemux)
    pkg_check_modules(VORLUND_PC_HEIF REQUIRED IMPORTED_TARGET libheif)
    pkg_check_modules(VORLUND_PC_JXL REQUIRED IMPORTED_TARGET libjxl)
    # libheif's codecs: the HEIF decoder starts them itself (as decoder plugins of its context).
    pkg_check_modules(VORLUND_PC_HEIF_DECODERS REQUIRED IMPORTED_TARGET libde265 dav1d)
    foreach(name webp heif jxl)
        string(TOUPPER ${name} upper)
        add_library(vorlund_${name} INTERFACE IMPORTED GLOBAL)
        target_link_libraries(vorlund_${name} INTERFACE PkgConfig::VORLUND_PC_${upper})
    endforeach()
    target_link_libraries(vorlund_heif INTERFACE PkgConfig::VORLUND_PC_HEIF_DECODERS)
    set(VORLUND_WEBP_VERSION ${VORLUND_PC_WEBP_libwebp_VERSION})
    set(VORLUND_HEIF_VERSION ${VORLUND_PC_HEIF_VERSION})
    set(VORLUND_DE265_VERSION ${VORLUND_PC_HEIF_DECODERS_libde265_VERSION})
    set(VORLUND_DAV1D_VERSION ${VORLUND_PC_HEIF_DECODERS_dav1d_VERSION})
    set(VORLUND_JXL_VERSION ${VORLUND_PC_JXL_VERSION})
else()
    # One static library of the prefix, as a cache variable VORLUND_CODEC_LIBRARY_<name>: the
    # archive itself, never an import library of a DLL by the same name.
    function(vorlund_codec_library name)
        find_library(VORLUND_CODEC_LIBRARY_${name} NAMES lib${name}.a NAMES_PER_DIR)
        if(NOT VORLUND_CODEC_LIBRARY_${name})
            message(FATAL_ERROR "The static library ${name} is not in the Windows dependency prefix "
                                "'${VORLUND_WINDOWS_DEPS}'; scripts/windows-deps builds it.")
        endif()
    endfunction()
    # The version in the Version line of the prefix's pkg-config file NAME.pc.
    function(vorlund_codec_pc_version out name)
        find_file(VORLUND_CODEC_PC_${name} ${name}.pc PATH_SUFFIXES lib/pkgconfig NO_DEFAULT_PATH
                  PATHS ${CMAKE_PREFIX_PATH} ${VORLUND_WINDOWS_DEPS})
        set(version "")
        if(VORLUND_CODEC_PC_${name})
            file(STRINGS "${VORLUND_CODEC_PC_${name}}" lines REGEX "^Version:[ \t]*[0-9]")
            string(REGEX REPLACE "^Version:[ \t]*([^ \t]+).*" "\\1" version "${lines}")
        endif()
        set(${out} "${version}" PARENT_SCOPE)
    endfunction()

    foreach(name webpdemux webp heif de265 dav1d jxl_dec hwy brotlidec brotlicommon)
        vorlund_codec_library(${name})
    endforeach()
    find_path(VORLUND_CODEC_INCLUDE_DIR NAMES libheif/heif.h REQUIRED)

    add_library(vorlund_webp INTERFACE IMPORTED GLOBAL)
    target_include_directories(vorlund_webp INTERFACE ${VORLUND_CODEC_INCLUDE_DIR})
    target_link_libraries(vorlund_webp INTERFACE ${VORLUND_CODEC_LIBRARY_webpdemux} ${VORLUND_CODEC_LIBRARY_webp})

    add_library(vorlund_heif INTERFACE IMPORTED GLOBAL)
    target_include_directories(vorlund_heif INTERFACE ${VORLUND_CODEC_INCLUDE_DIR})
    target_compile_definitions(vorlund_heif INTERFACE LIBHEIF_STATIC_BUILD LIBDE265_STATIC_BUILD)
    target_link_libraries(vorlund_heif INTERFACE ${VORLUND_CODEC_LIBRARY_heif} ${VORLUND_CODEC_LIBRARY_de265}
                                                 ${VORLUND_CODEC_LIBRARY_dav1d} ZLIB::ZLIB)

    add_library(vorlund_jxl INTERFACE IMPORTED GLOBAL)
    target_include_directories(vorlund_jxl INTERFACE ${VORLUND_CODEC_INCLUDE_DIR})
    target_compile_definitions(vorlund_jxl INTERFACE JXL_STATIC_DEFINE)
    target_link_libraries(vorlund_jxl INTERFACE ${VORLUND_CODEC_LIBRARY_jxl_dec} ${VORLUND_CODEC_LIBRARY_hwy}
                                                ${VORLUND_CODEC_LIBRARY_brotlidec} ${VORLUND_CODEC_LIBRARY_brotlicommon})

    vorlund_codec_pc_version(VORLUND_WEBP_VERSION libwebp)
    vorlund_codec_pc_version(VORLUND_HEIF_VERSION libheif)
    vorlund_codec_pc_version(VORLUND_DAV1D_VERSION dav1d)
    # libde265's pkg-config file has no version when it is built with CMake, and libjxl's decoder
    # alone installs none: their headers tell.
    file(STRINGS "${VORLUND_CODEC_INCLUDE_DIR}/libde265/de265-version.h" lines
         REGEX "^#define[ \t]+LIBDE265_VERSION[ \t]+\"")
    string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" VORLUND_DE265_VERSION "${lines}")
    vorlund_codec_header_version(VORLUND_JXL_VERSION jxl/version.h JPEGXL)
    # libjxl's own libraries, named on its Credits line.
    vorlund_codec_pc_version(VORLUND_HWY_VERSION libhwy)
    vorlund_codec_pc_version(VORLUND_BROTLI_VERSION libbrotlidec)
endif()

# LibRaw: natively Debian's libraw_r (its shared library brings LibRaw's own dependencies, OpenMP
# (libgomp) and LCMS among them); on Windows the prefix's static libraw_r.a, compiled with libjpeg and
# without OpenMP. Its headers are included as <libraw/libraw.h> in both builds.
if(NOT WIN32)
    pkg_check_modules(VORLUND_PC_RAW REQUIRED libraw_r)
    find_library(VORLUND_RAW_LIBRARY NAMES raw_r HINTS ${VORLUND_PC_RAW_LIBRARY_DIRS} REQUIRED)
    add_library(vorlund_raw INTERFACE IMPORTED GLOBAL)
    # The RAW decoder keeps LibRaw's OpenMP loops to the reading thread, through libgomp itself.
    target_link_libraries(vorlund_raw INTERFACE ${VORLUND_RAW_LIBRARY} gomp)
    target_compile_definitions(vorlund_raw INTERFACE VORLUND_RAW_OPENMP=1)
    set(VORLUND_RAW_VERSION ${VORLUND_PC_RAW_VERSION})
else()
    vorlund_codec_library(raw_r)
    # A static library target, so that every link line puts libjpeg, which it needs, after it.
    add_library(vorlund_raw STATIC IMPORTED GLOBAL)
    set_target_properties(vorlund_raw PROPERTIES IMPORTED_LOCATION ${VORLUND_CODEC_LIBRARY_raw_r})
    target_include_directories(vorlund_raw INTERFACE ${VORLUND_CODEC_INCLUDE_DIR})
    # LIBRAW_NODLL: the header otherwise declares LibRaw's functions as imported from a DLL. (The
    # archive carries the byte-order functions of Winsock it calls: nothing of WS2_32.dll.)
    # LIBRAW_NO_WINSOCK2: its header would include <winsock2.h> after our <windows.h>, which the
    # compiler warns of; nothing of LibRaw's C interface needs it.
    target_compile_definitions(vorlund_raw INTERFACE LIBRAW_NODLL LIBRAW_NO_WINSOCK2)
    target_link_libraries(vorlund_raw INTERFACE JPEG::JPEG)
    vorlund_codec_header_version(VORLUND_RAW_VERSION libraw/libraw_version.h LIBRAW)
endif()

# The Credits dialog, on Windows, names highway and brotli as well.
set(versions WEBP HEIF DE265 DAV1D JXL RAW)
if(WIN32)
    list(APPEND versions HWY BROTLI)
endif()
foreach(name IN LISTS versions)
    if(NOT VORLUND_${name}_VERSION MATCHES "^[0-9]+\\.[0-9]+")
        message(FATAL_ERROR "The version of the ${name} library the build links could not be read; "
                            "the Credits dialog names it.")
    endif()
endforeach()
message(STATUS "Vorlund: libwebp ${VORLUND_WEBP_VERSION}, libheif ${VORLUND_HEIF_VERSION} "
               "(libde265 ${VORLUND_DE265_VERSION}, dav1d ${VORLUND_DAV1D_VERSION}), libjxl ${VORLUND_JXL_VERSION}, "
               "LibRaw ${VORLUND_RAW_VERSION}")
