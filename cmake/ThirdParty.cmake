# SPDX-License-Identifier: GPL-3.0-or-later
# What a release carries beside the programs, made from the licence record of scripts/windows-deps
# and the linker maps of the deliverables (scripts/third-party):
#   bin/THIRD-PARTY-NOTICES.txt         every linked library's licence texts and its source
#   bin/LICENSE.txt                     the GNU GPL, the programs' own licence
#   bin/Vorlund-<version>.cdx.json      the bill of materials (CycloneDX 1.4)
#   bin/Vorlund-<version>-sources.tar   the Debian source packages of the libraries built here
# The build stops when a deliverable links an archive of no library with a recorded licence.

# The FILEVERSION of a resource script as "a.b.c.d".
function(vorlund_rc_version out rc)
    file(STRINGS ${rc} line REGEX "^FILEVERSION ")
    if(NOT line MATCHES "^FILEVERSION ([0-9]+), *([0-9]+), *([0-9]+), *([0-9]+)$")
        message(FATAL_ERROR "No FILEVERSION line of four numbers in ${rc}")
    endif()
    set(${out} "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.${CMAKE_MATCH_4}" PARENT_SCOPE)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${rc})
endfunction()

# The release's version is the program's, from where Vorlund.exe's version block takes it.
if(NOT DEFINED VORLUND_VERSION)
    vorlund_rc_version(VORLUND_VERSION ${PROJECT_SOURCE_DIR}/app/Vorlund.rc)
endif()
vorlund_rc_version(vorlund_tolvane_version ${PROJECT_SOURCE_DIR}/shellext/Tolvane.rc)

# Debian's Python (its python3-jsonschema checks the bill of materials in the tests).
find_program(VORLUND_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VORLUND_PYTHON)
    message(FATAL_ERROR "The Windows build needs /usr/bin/python3 (Debian package python3; scripts/setup installs it)")
endif()
if(NOT VORLUND_WINDOWS_DEPS)
    message(FATAL_ERROR "The Windows build needs VORLUND_WINDOWS_DEPS, the prefix that scripts/windows-deps prints")
endif()
get_filename_component(VORLUND_LICENCE_RECORD ${VORLUND_WINDOWS_DEPS}/../third-party.tsv ABSOLUTE)
if(NOT EXISTS ${VORLUND_LICENCE_RECORD})
    message(FATAL_ERROR "${VORLUND_LICENCE_RECORD} is missing: run scripts/windows-deps again, which writes it")
endif()
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VORLUND_LICENCE_RECORD})

set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(maps_dir ${CMAKE_BINARY_DIR}/link-maps)
# A deliverable's name in the notices and the bill of materials is its map's: the 64-bit
# edition's programs are "64-bit-Kelvash.dll" and so on, its shell extension "Tolvane64.dll".
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(edition "64-bit-")
    set(tolvane_name Tolvane64.dll)
else()
    set(edition "")
    set(tolvane_name Tolvane.dll)
endif()
set(VORLUND_LINK_MAPS ${maps_dir}/${edition}Kelvash.dll.map ${maps_dir}/${edition}KelvashWorker.exe.map
                      ${maps_dir}/${edition}Vorlund.exe.map ${maps_dir}/${edition}Ferrow.exe.map
                      ${maps_dir}/${tolvane_name}.map)
set(map_targets kelvash kelvash_worker vorlund ferrow tolvane)
set(deliverables "${edition}Kelvash.dll=${KELVASH_VERSION}=$<TARGET_FILE:kelvash>"
                 "${edition}KelvashWorker.exe=${KELVASH_VERSION}=$<TARGET_FILE:kelvash_worker>"
                 "${edition}Vorlund.exe=${VORLUND_VERSION}=$<TARGET_FILE:vorlund>"
                 "${edition}Ferrow.exe=${KELVASH_VERSION}=$<TARGET_FILE:ferrow>"
                 "${tolvane_name}=${vorlund_tolvane_version}=$<TARGET_FILE:tolvane>")
set(third_party ${PROJECT_SOURCE_DIR}/scripts/third-party)
set(common_args --record ${VORLUND_LICENCE_RECORD} --prefix ${VORLUND_WINDOWS_DEPS} --build ${CMAKE_BINARY_DIR})
# The installer's: the 64-bit edition from its own build, linked from the libraries of its own prefix.
if(VORLUND_EDITION64_BUILD)
    load_cache(${VORLUND_EDITION64_BUILD} READ_WITH_PREFIX edition64_ VORLUND_WINDOWS_DEPS)
    if(NOT edition64_VORLUND_WINDOWS_DEPS)
        message(FATAL_ERROR "${VORLUND_EDITION64_BUILD} names no VORLUND_WINDOWS_DEPS")
    endif()
    set(bin64 ${VORLUND_EDITION64_BUILD}/bin)
    set(maps64 ${VORLUND_EDITION64_BUILD}/link-maps)
    list(APPEND VORLUND_LINK_MAPS ${maps64}/64-bit-Kelvash.dll.map ${maps64}/64-bit-KelvashWorker.exe.map
                                  ${maps64}/64-bit-Vorlund.exe.map ${maps64}/64-bit-Ferrow.exe.map
                                  ${maps64}/Tolvane64.dll.map)
    list(APPEND map_targets edition_x86_64)
    list(APPEND deliverables "64-bit-Kelvash.dll=${KELVASH_VERSION}=${bin64}/Kelvash.dll"
                             "64-bit-KelvashWorker.exe=${KELVASH_VERSION}=${bin64}/KelvashWorker.exe"
                             "64-bit-Vorlund.exe=${VORLUND_VERSION}=${bin64}/Vorlund.exe"
                             "64-bit-Ferrow.exe=${KELVASH_VERSION}=${bin64}/Ferrow.exe"
                             "Tolvane64.dll=${vorlund_tolvane_version}=${bin64}/Tolvane.dll")
    list(APPEND common_args --prefix ${edition64_VORLUND_WINDOWS_DEPS} --build ${VORLUND_EDITION64_BUILD})
endif()
# For the tests: the deliverables ("name=version=file") and the build folders with their prefixes.
set(VORLUND_DELIVERABLES ${deliverables})
set(VORLUND_THIRD_PARTY_PREFIXES ${VORLUND_WINDOWS_DEPS} ${edition64_VORLUND_WINDOWS_DEPS})
set(VORLUND_THIRD_PARTY_BUILDS ${CMAKE_BINARY_DIR} ${VORLUND_EDITION64_BUILD})
set(VORLUND_NOTICES ${bin}/THIRD-PARTY-NOTICES.txt)
set(VORLUND_SBOM ${bin}/Vorlund-${VORLUND_VERSION}.cdx.json)
set(VORLUND_SOURCES ${bin}/Vorlund-${VORLUND_VERSION}-sources.tar)
set(VORLUND_LICENSE_TEXT ${bin}/LICENSE.txt)

# The GPL's text with Windows line ends, for Notepad.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
string(REPLACE "\n" "\r\n" licence_text "${licence_text}")
file(WRITE ${VORLUND_LICENSE_TEXT} "${licence_text}")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)

add_custom_command(OUTPUT ${VORLUND_NOTICES}
    COMMAND ${VORLUND_PYTHON} ${third_party} notices ${common_args} --version ${VORLUND_VERSION}
            --out ${VORLUND_NOTICES} ${VORLUND_LINK_MAPS}
    DEPENDS ${third_party} ${VORLUND_LICENCE_RECORD} ${map_targets} ${VORLUND_LINK_MAPS}
    COMMENT "Gathering the notices of the linked libraries"
    VERBATIM)
set(deliverable_args)
foreach(deliverable IN LISTS deliverables)
    list(APPEND deliverable_args --deliverable ${deliverable})
endforeach()
add_custom_command(OUTPUT ${VORLUND_SBOM}
    COMMAND ${VORLUND_PYTHON} ${third_party} sbom ${common_args} --version ${VORLUND_VERSION}
            --out ${VORLUND_SBOM} ${deliverable_args} ${VORLUND_LINK_MAPS}
    DEPENDS ${third_party} ${VORLUND_LICENCE_RECORD} ${map_targets} ${VORLUND_LINK_MAPS}
    COMMENT "Writing the bill of materials Vorlund-${VORLUND_VERSION}.cdx.json"
    VERBATIM)
add_custom_command(OUTPUT ${VORLUND_SOURCES}
    COMMAND ${VORLUND_PYTHON} ${third_party} sources --record ${VORLUND_LICENCE_RECORD}
            --version ${VORLUND_VERSION} --out ${VORLUND_SOURCES}
    DEPENDS ${third_party} ${VORLUND_LICENCE_RECORD}
    COMMENT "Packing the libraries' sources into Vorlund-${VORLUND_VERSION}-sources.tar"
    VERBATIM)
add_custom_target(third_party_notices ALL DEPENDS ${VORLUND_NOTICES} ${VORLUND_SBOM})
add_custom_target(source-archive ALL DEPENDS ${VORLUND_SOURCES})
