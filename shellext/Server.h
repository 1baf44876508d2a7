// SPDX-License-Identifier: GPL-3.0-or-later
// What the objects of Tolvane.dll share: the module, the live-object count, the trace output,
// the two class identifiers and the DLL's message boxes.
#pragma once

#include <windows.h>

// The DLL's own module handle, set when the process attaches.
extern HINSTANCE g_hModule;

// Every factory and handler object adds 1 in its constructor and takes 1 away in its destructor.
// A plain integer: the objects live in the shell's apartment, on one thread.
extern LONG g_nLiveObjects;

extern const CLSID CLSID_VorlundFileHandler;   // CShellExt
extern const CLSID CLSID_VorlundFolderHandler; // CShellExtFld

// One line of debugger output; each call site passes its exact text.
inline void Trace(const char* text)
{
    OutputDebugStringA(text);
}

// A message box captioned with the application title (string IDS_APP_TITLE), modal to the
// window that is active on the calling thread, with an OK button and the given icon.
void ShowMessage(const char* text, UINT icon);

// The standard report of a failed allocation.
inline void ShowOutOfMemory()
{
    ShowMessage("Out of memory.", MB_ICONEXCLAMATION);
}
