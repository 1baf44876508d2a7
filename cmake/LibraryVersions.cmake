# SPDX-License-Identifier: GPL-3.0-or-later
# The versions of the image libraries the build links, read from the headers it compiles the
# validation library with (those of the packages found by find_package). Sets
#   VORLUND_JPEG_LIBRARY_TEXT   "libjpeg-turbo 2.1.5" (or "IJG libjpeg 9" for the IJG library)
#   VORLUND_TIFF_LIBRARY_TEXT   "LibTiff 4.5.0"
#   VORLUND_PNG_LIBRARY_TEXT    "LibPNG 1.6.39"
# and, from the versions cmake/ImageCodecs.cmake read,
#   VORLUND_WEBP_LIBRARY_TEXT   "libwebp 1.2.4"
#   VORLUND_HEIF_LIBRARY_TEXT   "libheif 1.15.1, libde265 1.0.11"
#   VORLUND_AVIF_LIBRARY_TEXT   "libheif 1.15.1, dav1d 1.0.0"
#   VORLUND_JXL_LIBRARY_TEXT    "libjxl 0.7.0, highway 1.0.3, brotli 1.0.9"
# and stops the configure step when a header or a pkg-config file does not tell.

# The first line of header NAME in DIRS that matches REGEX, with its first group in OUT.
function(vorlund_header_define out name regex)
    foreach(dir IN LISTS ARGN)
        if(EXISTS "${dir}/${name}")
            file(STRINGS "${dir}/${name}" lines REGEX "${regex}")
            if(lines)
                list(GET lines 0 line)
                string(REGEX MATCH "${regex}" matched "${line}")
                set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
                return()
            endif()
        endif()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

function(vorlund_library_versions)
    vorlund_header_define(turbo jconfig.h "^#define[ \t]+LIBJPEG_TURBO_VERSION[ \t]+([0-9][0-9.]*)" ${JPEG_INCLUDE_DIRS})
    if(turbo)
        set(jpeg "libjpeg-turbo ${turbo}")
    else()
        # The IJG library tells only its interface version: 62 for 6b, 80 for 8, 90 for 9.
        vorlund_header_define(api jpeglib.h "^#define[ \t]+JPEG_LIB_VERSION[ \t]+([0-9]+)" ${JPEG_INCLUDE_DIRS})
        if(NOT api)
            vorlund_header_define(api jconfig.h "^#define[ \t]+JPEG_LIB_VERSION[ \t]+([0-9]+)" ${JPEG_INCLUDE_DIRS})
        endif()
        if(api)
            math(EXPR major "${api} / 10")
            set(jpeg "IJG libjpeg ${major}")
        endif()
    endif()
    vorlund_header_define(tiff tiffvers.h "^#define[ \t]+TIFFLIB_VERSION_STR[ \t]+\"LIBTIFF, Version ([0-9][0-9A-Za-z.]*)"
                          ${TIFF_INCLUDE_DIR} ${TIFF_INCLUDE_DIRS})
    vorlund_header_define(png png.h "^#define[ \t]+PNG_LIBPNG_VER_STRING[ \t]+\"([^\"]+)\"" ${PNG_INCLUDE_DIRS})
    set(webp ${VORLUND_WEBP_VERSION})
    set(heif ${VORLUND_HEIF_VERSION})
    set(de265 ${VORLUND_DE265_VERSION})
    set(dav1d ${VORLUND_DAV1D_VERSION})
    set(jxl ${VORLUND_JXL_VERSION})
    set(hwy ${VORLUND_HWY_VERSION})
    set(brotli ${VORLUND_BROTLI_VERSION})
    foreach(library jpeg tiff png webp heif de265 dav1d jxl hwy brotli)
        if(NOT ${library})
            message(FATAL_ERROR "The version of the ${library} library the build links could not be read "
                                "from its headers; the Credits dialog names it.")
        endif()
    endforeach()
    set(VORLUND_JPEG_LIBRARY_TEXT "${jpeg}" PARENT_SCOPE)
    set(VORLUND_TIFF_LIBRARY_TEXT "LibTiff ${tiff}" PARENT_SCOPE)
    set(VORLUND_PNG_LIBRARY_TEXT "LibPNG ${png}" PARENT_SCOPE)
    set(VORLUND_WEBP_LIBRARY_TEXT "libwebp ${webp}" PARENT_SCOPE)
    set(VORLUND_HEIF_LIBRARY_TEXT "libheif ${heif}, libde265 ${de265}" PARENT_SCOPE)
    set(VORLUND_AVIF_LIBRARY_TEXT "libheif ${heif}, dav1d ${dav1d}" PARENT_SCOPE)
    set(VORLUND_JXL_LIBRARY_TEXT "libjxl ${jxl}, highway ${hwy}, brotli ${brotli}" PARENT_SCOPE)
endfunction()

vorlund_library_versions()
message(STATUS "Vorlund: image libraries ${VORLUND_JPEG_LIBRARY_TEXT}, ${VORLUND_TIFF_LIBRARY_TEXT}, "
               "${VORLUND_PNG_LIBRARY_TEXT}, ${VORLUND_WEBP_LIBRARY_TEXT}, ${VORLUND_HEIF_LIBRARY_TEXT}, "
               "${VORLUND_AVIF_LIBRARY_TEXT}, ${VORLUND_JXL_LIBRARY_TEXT}")
