// SPDX-License-Identifier: GPL-3.0-or-later
// DllRegisterServer and DllUnregisterServer: the registry entries that make the shell load the
// two handlers, written and removed as tables of steps.
#include <olectl.h>
#include <windows.h>

#include <string>

#include "common/RegistryKey.h"
#include "shellext/Server.h"

namespace
{
const char kTitle[] = "Vorlund";
const char kApprovedKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

struct Handler
{
    const CLSID* pClsid;
    const char* pszHandlerKey; // under HKEY_CLASSES_ROOT
};

const Handler kHandlers[] = {
    {&CLSID_VorlundFileHandler, "*\\shellex\\ContextMenuHandlers\\Vorlund"},
    {&CLSID_VorlundFolderHandler, "Folder\\shellex\\ContextMenuHandlers\\Vorlund"},
};

enum class Key
{
    Class,    // HKEY_CLASSES_ROOT CLSID\{G}
    Server,   // HKEY_CLASSES_ROOT CLSID\{G}\InProcServer32
    Handler,  // the handler's ContextMenuHandlers key
    Approved, // HKEY_LOCAL_MACHINE ...\Shell Extensions\Approved
};

enum class Data
{
    Title,      // "Vorlund"
    Apartment,  // "Apartment", the threading model
    ModulePath, // this DLL's full path
    Clsid,      // the handler's CLSID in registry form
};

struct RegistrationStep
{
    Key key;
    const char* pszValueName; // null: the key's default value
    Data data;
};

// In this order; the approval only on Windows NT.
const RegistrationStep kRegistration[] = {
    {Key::Class, nullptr, Data::Title},
    {Key::Server, nullptr, Data::ModulePath},
    {Key::Server, "ThreadingModel", Data::Apartment},
    {Key::Handler, nullptr, Data::Clsid},
    {Key::Approved, nullptr, Data::Title},
};

// Deepest key first.
const Key kUnregistration[] = {Key::Server, Key::Class, Key::Handler};

// The registry string form: braces, hyphens, upper-case hexadecimal, as StringFromIID makes it.
std::string ClsidText(const CLSID& clsid)
{
    LPOLESTR wide = nullptr;
    if (FAILED(StringFromIID(clsid, &wide)))
        return std::string();
    char text[64] = {};
    WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    CoTaskMemFree(wide);
    return text;
}

bool IsWindowsNt()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    return GetVersionExA(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

HKEY RootOf(Key key)
{
    return key == Key::Approved ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
}

std::string KeyName(Key key, const Handler& handler, const std::string& clsid)
{
    switch (key)
    {
    case Key::Class:
        return "CLSID\\" + clsid;
    case Key::Server:
        return "CLSID\\" + clsid + "\\InProcServer32";
    case Key::Handler:
        return handler.pszHandlerKey;
    case Key::Approved:
        return kApprovedKey;
    }
    return std::string();
}

std::string ModulePath()
{
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(g_hModule, path, sizeof path);
    return length < sizeof path ? std::string(path, length) : std::string();
}

std::string DataOf(Data data, const std::string& clsid)
{
    switch (data)
    {
    case Data::Title:
        return kTitle;
    case Data::Apartment:
        return "Apartment";
    case Data::ModulePath:
        return ModulePath();
    case Data::Clsid:
        return clsid;
    }
    return std::string();
}

HRESULT RegisterHandler(const Handler& handler, bool isNt)
{
    std::string clsid = ClsidText(*handler.pClsid);
    for (const RegistrationStep& step : kRegistration)
    {
        if (step.key == Key::Approved && !isNt)
            break;
        std::string data = DataOf(step.data, clsid);
        // The approval's value is named after the CLSID.
        const char* valueName = step.key == Key::Approved ? clsid.c_str() : step.pszValueName;
        CRegistryKey key;
        if (key.Create(RootOf(step.key), KeyName(step.key, handler, clsid).c_str(), KEY_WRITE) != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
        // A value that cannot be written does not stop the registration.
        key.WriteString(valueName, data);
    }
    return S_OK;
}

HRESULT UnregisterHandler(const Handler& handler, bool isNt)
{
    std::string clsid = ClsidText(*handler.pClsid);
    for (Key step : kUnregistration)
    {
        if (CRegistryKey::DeleteKey(RootOf(step), KeyName(step, handler, clsid).c_str()) != ERROR_SUCCESS)
            return SELFREG_E_CLASS;
    }
    if (isNt)
    {
        // Only this handler's approval goes; the key and the other approvals in it stay.
        CRegistryKey approved;
        if (approved.OpenExisting(HKEY_LOCAL_MACHINE, kApprovedKey, KEY_SET_VALUE) == ERROR_SUCCESS)
            approved.DeleteValue(clsid.c_str());
    }
    return S_OK;
}
} // namespace

STDAPI DllRegisterServer()
{
    bool isNt = IsWindowsNt();
    for (const Handler& handler : kHandlers)
    {
        HRESULT result = RegisterHandler(handler, isNt);
        if (FAILED(result))
            return result;
    }
    return S_OK;
}

STDAPI DllUnregisterServer()
{
    bool isNt = IsWindowsNt();
    for (const Handler& handler : kHandlers)
    {
        HRESULT result = UnregisterHandler(handler, isNt);
        if (FAILED(result))
            return result;
    }
    return S_OK;
}
