# SPDX-License-Identifier: GPL-3.0-or-later
# The shell extension's tests, in the 32-bit build and in the x86-64 one alike. They play the
# shell's part against Tolvane.dll as built, with a stand-in for the main program, and change the
# registry of their Wine prefix (registration, the program's location): scripts/test-windows
# runs them in a prefix of their own (label "shellext"), one at a time.
set(shell_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(stand_in_program ${shell_dir}/StandInProgram.cpp)
set_target_properties(stand_in_program PROPERTIES OUTPUT_NAME StandInProgram)

add_executable(tolvane_tests ${shell_dir}/ShellExtTest.cpp ${shell_dir}/ShellRegistrationTest.cpp
               ${shell_dir}/ShellTestSupport.cpp ${shell_dir}/WindowsTestSupport.cpp
               ${PROJECT_SOURCE_DIR}/tests/TestSupport.cpp)
target_link_libraries(tolvane_tests PRIVATE common ole32 oleaut32 shell32 user32 advapi32 uuid version
                      ${gtest_targets})
# The kit's file helpers; the build of the shell extension alone has no image libraries, so it takes
# just their file.
if(TARGET kit)
    target_link_libraries(tolvane_tests PRIVATE kit)
else()
    target_sources(tolvane_tests PRIVATE ${PROJECT_SOURCE_DIR}/kit/Kit.cpp)
    target_compile_definitions(tolvane_tests PRIVATE VORLUND_SHELL_EXTENSION_ONLY)
endif()
add_dependencies(tolvane_tests tolvane stand_in_program)
# A UTF-8 locale for Wine, so that names outside the system's (Western) code page reach the disk;
# the processes without the programs' manifest keep that code page, as the shell does.
set_target_properties(tolvane_tests PROPERTIES CROSSCOMPILING_EMULATOR "env;LC_ALL=C.UTF-8;${CMAKE_CROSSCOMPILING_EMULATOR}")

# The end-to-end case hands a selection to the real Vorlund.exe and reads its scan list with
# ScanListProbe.exe, which uses the GUI driver: each build's extension starts the program of its
# own edition, as the installer puts them side by side.
if(TARGET gui_driver)
    add_executable(scan_list_probe ${shell_dir}/ScanListProbe.cpp)
    set_target_properties(scan_list_probe PROPERTIES OUTPUT_NAME ScanListProbe)
    # It reads the scan list in UTF-8, as the program shows it.
    vorlund_utf8_code_page(scan_list_probe)
    target_link_libraries(scan_list_probe PRIVATE gui_driver)
    add_dependencies(tolvane_tests scan_list_probe vorlund kelvash)
    target_compile_definitions(tolvane_tests PRIVATE VORLUND_END_TO_END=1)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(shell_prefix "win64.")
else()
    set(shell_prefix "win32.")
endif()
gtest_discover_tests(tolvane_tests DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
                     TEST_PREFIX "${shell_prefix}shellext." PROPERTIES LABELS shellext RESOURCE_LOCK shell_registry)

# The trace lines as a debugger sees them: Wine prints debugger output on its debugstr channel.
add_test(NAME ${shell_prefix}shellext.TracesReachTheDebugger
         COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DPROGRAM=$<TARGET_FILE:tolvane_tests>
                 -P ${shell_dir}/CheckTraces.cmake)
set_tests_properties(${shell_prefix}shellext.TracesReachTheDebugger PROPERTIES LABELS shellext
                     RESOURCE_LOCK shell_registry)

# Tolvane.dll imports only system DLLs.
add_test(NAME ${shell_prefix}shellext.ImportsOnlySystemDlls
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} "-DFILES=$<TARGET_FILE:tolvane>"
                 -P ${shell_dir}/CheckImports.cmake)
set_tests_properties(${shell_prefix}shellext.ImportsOnlySystemDlls PROPERTIES LABELS shellext)

# The installer's tests look at the installed extension as the 32-bit and the 64-bit shell find
# it, each through this probe of its own bitness.
add_executable(shell_class_probe ${shell_dir}/ShellClassProbe.cpp)
set_target_properties(shell_class_probe PROPERTIES OUTPUT_NAME ShellClassProbe)
target_link_libraries(shell_class_probe PRIVATE ole32 uuid advapi32)
