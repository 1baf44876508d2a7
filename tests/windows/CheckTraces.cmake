# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the trace test of the shell extension's tests under WINEDEBUG=+debugstr and checks that
# Wine's debugger output carries the extension's lines, in order.
#   cmake -DEMULATOR=wine -DPROGRAM=tolvane_tests.exe -P CheckTraces.cmake
cmake_minimum_required(VERSION 3.25)

set(ENV{WINEDEBUG} "+debugstr")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_filter=Traces.*
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the trace test failed (${status}):\n${out}\n${err}")
endif()

# Wine quotes each string with its escapes: "CShellExt::AddRef()\r\n".
set(expected
    "In DllGetClassObject\\r\\n"
    "CShellExtClassFactory::CShellExtClassFactory()\\r\\n"
    "CShellExtClassFactory::CreateInstance()\\r\\n"
    "CShellExt::CShellExt()\\r\\n"
    "CShellExt::QueryInterface()==>IID_IShellExtInit\\r\\n"
    "CShellExtFld::Initialize()\\r\\n"
    "CShellExt::QueryContextMenu()\\r\\n"
    "CMF_NORMAL...\\r\\n"
    "CShellExt::InvokeCommand()\\r\\n"
    "CShellExt::Release()\\r\\n"
    "In DLLCanUnloadNow\\r\\n"
    "CShellExtFldClassFactory::CShellExtFldClassFactory()\\r\\n"
    "CShellExtFld::CShellExtFld()\\r\\n"
    "CShellExtFld::Release()\\r\\n")
set(rest "${err}")
foreach(line IN LISTS expected)
    string(FIND "${rest}" "debugstr:OutputDebugStringA \"${line}\"" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "not in Wine's debugger output (in this order): ${line}\n--- output:\n${err}")
    endif()
    string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()
list(LENGTH expected count)
message(STATUS "all ${count} trace lines found in order")
