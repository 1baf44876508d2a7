# SPDX-License-Identifier: GPL-3.0-or-later
# Checks with objdump that each of FILES imports only DLLs of Windows itself (no C or C++ run
# time of the compiler, no thread library, no image library), and that CONSOLE, when given,
# is a console program. Each of LEAN, when given, imports only KERNEL32 and msvcrt: a process
# that checks one file loads nothing more of Windows (user32 alone costs such a process tens of
# milliseconds under Wine; the shell is loaded when the Recycle Bin is first used).
# KELVASH_BY_ORDINAL, when given, must import Kelvash.dll as well, by the ordinals 2, 10, 11, 17, 18
# and 19 and no name. Each of UTF8_PROGRAMS must carry exactly the manifest MANIFEST (UTF-8 as its ANSI code
# page) and nothing that requests an execution level. Each of LARGE_ADDRESS_AWARE must be marked
# large-address-aware (a 32-bit program that may use more than 2 GB).
#   cmake -DOBJDUMP=... -DFILES="a.dll;b.exe" [-DCONSOLE=b.exe] [-DLEAN="a.dll;b.exe"]
#         [-DKELVASH_BY_ORDINAL=c.exe] [-DUTF8_PROGRAMS="b.exe;c.exe" -DMANIFEST=m.manifest]
#         [-DLARGE_ADDRESS_AWARE="b.exe;c.exe"]
#         -P CheckImports.cmake
cmake_minimum_required(VERSION 3.25)

set(system_dlls ADVAPI32.DLL COMCTL32.DLL COMDLG32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL OLE32.DLL
    OLEAUT32.DLL SHELL32.DLL SHLWAPI.DLL USER32.DLL UXTHEME.DLL VERSION.DLL)

set(failed FALSE)
foreach(file IN LISTS FILES)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(SEND_ERROR "${OBJDUMP} -p ${file} failed")
        set(failed TRUE)
        continue()
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
    set(imports "")
    foreach(line IN LISTS lines)
        string(REPLACE "DLL Name: " "" name "${line}")
        string(STRIP "${name}" name)
        string(TOUPPER "${name}" name)
        list(APPEND imports ${name})
    endforeach()
    if(NOT "KERNEL32.DLL" IN_LIST imports)
        message(SEND_ERROR "${file}: no import of KERNEL32.dll found in objdump's output")
        set(failed TRUE)
    endif()
    foreach(name IN LISTS imports)
        if(file STREQUAL KELVASH_BY_ORDINAL AND name STREQUAL "KELVASH.DLL")
            continue()
        endif()
        if(NOT name IN_LIST system_dlls)
            message(SEND_ERROR "${file} imports ${name}, which is not a DLL of Windows")
            set(failed TRUE)
        endif()
    endforeach()
    if(file IN_LIST LEAN)
        foreach(name IN LISTS imports)
            if(NOT name STREQUAL "KERNEL32.DLL" AND NOT name STREQUAL "MSVCRT.DLL")
                message(SEND_ERROR "${file} imports ${name}, which a check of one file does not use")
                set(failed TRUE)
            endif()
        endforeach()
    endif()
    message(STATUS "${file}: ${imports}")
    if(file STREQUAL CONSOLE AND NOT dump MATCHES "Subsystem[ \t]+00000003")
        message(SEND_ERROR "${file} is not a console (CUI) program")
        set(failed TRUE)
    endif()
    if(file IN_LIST LARGE_ADDRESS_AWARE)
        # objdump names the bits of the file header's Characteristics, one a line.
        if(NOT dump MATCHES "\n[ \t]*large address aware[ \t]*\r?\n")
            message(SEND_ERROR "${file} is not marked large-address-aware")
            set(failed TRUE)
        endif()
        message(STATUS "${file}: large-address-aware")
    endif()
    if(file STREQUAL KELVASH_BY_ORDINAL)
        # The import table's entries for Kelvash.dll: "<entry> <hint/ordinal> <name>" lines, where
        # an import by ordinal is an entry of 32 bits (64 in a 64-bit program) with the high bit
        # set and the ordinal in the low 16, and has no name.
        string(REGEX MATCH "DLL Name: Kelvash\\.dll[^\n]*\n[^\n]*\n(([ \t]+[0-9a-fA-F]+[ \t]+[0-9a-fA-F]+[ \t]+[^\n]*\n)+)"
               kelvash_block "${dump}")
        set(entries "${CMAKE_MATCH_1}")
        string(REGEX MATCHALL "[0-9a-fA-F]+[ \t]+[0-9a-fA-F]+[ \t]+[^\n]+" lines "${entries}")
        set(ordinals "")
        foreach(line IN LISTS lines)
            string(REGEX MATCH "^([0-9a-fA-F]+)[ \t]+[0-9a-fA-F]+[ \t]+(.*)$" parts "${line}")
            set(entry "${CMAKE_MATCH_1}")
            string(STRIP "${CMAKE_MATCH_2}" member)
            string(LENGTH "${entry}" digits)
            if(NOT (digits EQUAL 8 OR digits EQUAL 16) OR NOT entry MATCHES "^80*([0-9a-fA-F]?[0-9a-fA-F]?[0-9a-fA-F]?[0-9a-fA-F])$"
               OR NOT member STREQUAL "<none>")
                message(SEND_ERROR "${file} imports from Kelvash.dll by name: ${line}")
                set(failed TRUE)
                continue()
            endif()
            math(EXPR ordinal "0x${CMAKE_MATCH_1}" OUTPUT_FORMAT DECIMAL)
            list(APPEND ordinals ${ordinal})
        endforeach()
        list(SORT ordinals COMPARE NATURAL)
        if(NOT ordinals STREQUAL "2;10;11;17;18;19")
            message(SEND_ERROR "${file} imports Kelvash.dll ordinals '${ordinals}', not exactly 2, 10, 11, 17, 18 and 19")
            set(failed TRUE)
        endif()
        message(STATUS "${file}: Kelvash.dll ordinals ${ordinals}")
    endif()
    if(file IN_LIST UTF8_PROGRAMS)
        # The manifest is a resource of type 24 (RT_MANIFEST) whose bytes are the file's own.
        file(READ ${file} content HEX)
        file(READ ${MANIFEST} manifest HEX)
        string(FIND "${content}" "${manifest}" found)
        if(NOT dump MATCHES "Entry: ID: 0x000018" OR found EQUAL -1)
            message(SEND_ERROR "${file} does not carry the manifest ${MANIFEST}")
            set(failed TRUE)
        endif()
        string(HEX "requestedExecutionLevel" needle)
        string(TOLOWER "${needle}" needle)
        string(FIND "${content}" "${needle}" found)
        if(NOT found EQUAL -1)
            message(SEND_ERROR "${file} carries a manifest with requestedExecutionLevel")
            set(failed TRUE)
        endif()
        message(STATUS "${file}: the UTF-8 code page manifest")
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "import check failed")
endif()
