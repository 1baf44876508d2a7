// SPDX-License-Identifier: GPL-3.0-or-later
// The module of Tolvane.dll: its entry point, the class objects and the two entry points that
// the shell calls (registration is in Registration.cpp).
#include "shellext/Server.h"

#include <new>

#include "shellext/ClassFactory.h"
#include "shellext/resource.h"

HINSTANCE g_hModule = nullptr;
LONG g_nLiveObjects = 0;

// Fixed for the product; never change them between versions.
// {A4D25E2B-A664-458C-B294-D2704ECAD64A}
const CLSID CLSID_VorlundFileHandler = {0xA4D25E2B, 0xA664, 0x458C, {0xB2, 0x94, 0xD2, 0x70, 0x4E, 0xCA, 0xD6, 0x4A}};
// {4BCC8148-EECE-4F5E-B410-C4FD0AAB0CA4}
const CLSID CLSID_VorlundFolderHandler = {0x4BCC8148, 0xEECE, 0x4F5E, {0xB4, 0x10, 0xC4, 0xFD, 0x0A, 0xAB, 0x0C, 0xA4}};

void ShowMessage(const char* text, UINT icon)
{
    char title[80] = {};
    LoadStringA(g_hModule, IDS_APP_TITLE, title, sizeof title);
    MessageBoxA(GetActiveWindow(), text, title, MB_OK | icon);
}

namespace
{
template <class TFactory> HRESULT MakeFactory(REFIID riid, void** ppv)
{
    auto* factory = new (std::nothrow) TFactory;
    if (factory == nullptr)
    {
        ShowOutOfMemory();
        return E_OUTOFMEMORY;
    }
    HRESULT result = factory->QueryInterface(riid, ppv);
    // Refused at once: nobody holds the factory, so it goes now.
    if (FAILED(result))
        delete factory;
    return result;
}
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID)
{
    if (fdwReason == DLL_PROCESS_ATTACH)
        g_hModule = hinstDLL;
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    Trace("In DllGetClassObject\r\n");
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (IsEqualCLSID(rclsid, CLSID_VorlundFileHandler))
        return MakeFactory<CShellExtClassFactory>(riid, ppv);
    if (IsEqualCLSID(rclsid, CLSID_VorlundFolderHandler))
        return MakeFactory<CShellExtFldClassFactory>(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow()
{
    Trace("In DLLCanUnloadNow\r\n");
    return g_nLiveObjects == 0 ? S_OK : S_FALSE;
}
