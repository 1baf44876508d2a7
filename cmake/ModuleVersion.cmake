# SPDX-License-Identifier: GPL-3.0-or-later
# Each Windows module states its version once, here in CMake: vorlund_module_version writes it
# into a header, ModuleVersion.h, for that module's resource script alone, as the two forms a
# version block needs (numbers for the fixed part, text for the string table).
#
#   vorlund_module_version(TARGET 1.0.1.0)
function(vorlund_module_version target version)
    if(NOT version MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
        message(FATAL_ERROR "vorlund_module_version: ${target}: '${version}' is not four numbers")
    endif()
    string(REPLACE "." ", " numbers "${version}")
    set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}-version)
    file(CONFIGURE OUTPUT ${folder}/ModuleVersion.h CONTENT
         "/* Written by CMake: the version of ${target}. */\n#define MODULE_VERSION_NUMBERS ${numbers}\n#define MODULE_VERSION_TEXT \"${version}\"\n")
    target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${folder}>)
endfunction()
