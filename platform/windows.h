// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 subset that the validation library and the console validator use, for native
// (non-Windows) builds. Names, types and the behaviour the code relies on follow Win32.
#pragma once

#include <cstddef>
#include <cstdint>

#define __cdecl

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef uint32_t DWORD;
typedef unsigned int UINT;
typedef uintptr_t SIZE_T;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef void* HANDLE;
typedef struct HWND__* HWND;
typedef struct HGLOBAL__* HGLOBAL;
typedef struct HINSTANCE__* HMODULE;
typedef long (*FARPROC)();
typedef WORD FILEOP_FLAGS;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260

// Global memory.
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GMEM_LOCKCOUNT 0x00FF
#define GMEM_INVALID_HANDLE 0x8000

// A native caller of the library's batch and removal needs these four to build a path list
// block and to release the one the batch hands back; on Windows they come from kernel32, so
// natively the library exports them under their C names (validation/kelvash.map).
#define PLATFORM_BLOCK_API extern "C" __attribute__((visibility("default")))
PLATFORM_BLOCK_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
PLATFORM_BLOCK_API LPVOID GlobalLock(HGLOBAL hMem);
PLATFORM_BLOCK_API BOOL GlobalUnlock(HGLOBAL hMem);
PLATFORM_BLOCK_API HGLOBAL GlobalFree(HGLOBAL hMem);
SIZE_T GlobalSize(HGLOBAL hMem);
UINT GlobalFlags(HGLOBAL hMem);

// The process heap, for work memory of the decoders.
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

// Errors.
#define ERROR_SUCCESS 0
#define ERROR_CANCELLED 1223
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_NOT_LOCKED 158
#define ERROR_ALREADY_EXISTS 183
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Files.
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x01
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_NORMAL 0x80

DWORD GetFileAttributesA(LPCSTR lpFileName);
BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName);

// Double-byte character sets: native paths are UTF-8, where no byte of a multibyte
// character is an ASCII separator, so every byte is a character of its own here.
BOOL IsDBCSLeadByte(BYTE TestChar);
LPSTR CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent);
LPSTR CharNextA(LPCSTR lpsz);

// Debugger output: written to standard error only when KELVASH_DEBUG is set.
void OutputDebugStringA(LPCSTR lpOutputString);

// Modules. A bare file name is looked for in the program's own folder first, then on the
// system's search path, as Win32 does.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hLibModule);

// The shell's file operation: only FO_DELETE with FOF_ALLOWUNDO (the desktop trash).
#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004
#define FOF_SILENT 0x0004
#define FOF_NOCONFIRMATION 0x0010
#define FOF_ALLOWUNDO 0x0040
#define FOF_NOERRORUI 0x0400
#define FOF_WANTNUKEWARNING 0x4000

typedef struct _SHFILEOPSTRUCTA
{
    HWND hwnd;
    UINT wFunc;
    LPCSTR pFrom;
    LPCSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCSTR lpszProgressTitle;
} SHFILEOPSTRUCTA, *LPSHFILEOPSTRUCTA;

int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp);
