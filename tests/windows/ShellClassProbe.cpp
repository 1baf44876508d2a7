// SPDX-License-Identifier: GPL-3.0-or-later
// Looks up Vorlund's two context-menu handlers as the shell of this program's bitness finds them
// (the handler key, the class, its in-process server, the approval) and creates each class with
// CoCreateInstance. The installer's tests run the 32-bit and the x86-64 build of it and read its
// lines, "name=value":
//
//   files.class={...}  files.server=<InProcServer32>  files.threading=Apartment
//   files.created=<file of the module whose code the new object runs> or "error 0x........"
//   files.approved=<the approval's text>
//
// and the same with "folders." for the folder handler. A value that is not there is empty.
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace
{
std::string ReadString(HKEY root, const std::string& subKey, const char* valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    char text[1024] = {};
    DWORD size = sizeof text - 1;
    DWORD type = 0;
    LONG status = RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    return text;
}

// The file of the module that holds the first entry of the object's interface table.
std::string ModuleOfObject(IUnknown* object)
{
    void** table = *reinterpret_cast<void***>(object);
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(table[0]), &module))
        return "error: no module";
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, sizeof path);
    return path;
}

std::string Created(const std::string& classText)
{
    wchar_t wide[64] = {};
    MultiByteToWideChar(CP_ACP, 0, classText.c_str(), -1, wide, 64);
    CLSID clsid = {};
    if (classText.empty() || FAILED(CLSIDFromString(wide, &clsid)))
        return "error: no class";
    IShellExtInit* init = nullptr;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, reinterpret_cast<void**>(&init));
    char text[64];
    if (FAILED(hr))
    {
        std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(hr));
        return text;
    }
    IContextMenu* menu = nullptr;
    hr = init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu));
    std::string result;
    if (FAILED(hr))
    {
        std::snprintf(text, sizeof text, "error 0x%08lX from QueryInterface", static_cast<unsigned long>(hr));
        result = text;
    }
    else
    {
        result = ModuleOfObject(menu);
        menu->Release();
    }
    init->Release();
    return result;
}

void Report(const char* name, const char* handlerKey)
{
    std::string classText = ReadString(HKEY_CLASSES_ROOT, handlerKey, nullptr);
    std::string classKey = "CLSID\\" + classText;
    std::printf("%s.class=%s\n", name, classText.c_str());
    std::printf("%s.server=%s\n", name,
                classText.empty() ? "" : ReadString(HKEY_CLASSES_ROOT, classKey + "\\InProcServer32", nullptr).c_str());
    std::printf("%s.threading=%s\n", name,
                classText.empty()
                    ? ""
                    : ReadString(HKEY_CLASSES_ROOT, classKey + "\\InProcServer32", "ThreadingModel").c_str());
    std::printf("%s.created=%s\n", name, Created(classText).c_str());
    std::printf("%s.approved=%s\n", name,
                classText.empty()
                    ? ""
                    : ReadString(HKEY_LOCAL_MACHINE,
                                 "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                                 classText.c_str())
                          .c_str());
}
} // namespace

int main()
{
    if (FAILED(CoInitialize(nullptr)))
        return 2;
    Report("files", "*\\shellex\\ContextMenuHandlers\\Vorlund");
    Report("folders", "Folder\\shellex\\ContextMenuHandlers\\Vorlund");
    CoUninitialize();
    std::fflush(stdout);
    return 0;
}
