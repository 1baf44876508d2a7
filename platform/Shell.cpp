// SPDX-License-Identifier: GPL-3.0-or-later
// Native SHFileOperationA: FO_DELETE with FOF_ALLOWUNDO sends each file of the double-NUL
// list to the desktop trash through GIO. Nothing is ever deleted outright.
//
// GIO is loaded on the first use of the trash, not with the library: a validation never needs
// it, and loading it (with GLib, GObject and their start-up work) costs a process that checks
// one file several milliseconds. Without GIO nothing is moved and every file stays in place.
#include "platform/windows.h"

#include <cstring>
#include <dlfcn.h>
#include <gio/gio.h>
#include <mutex>

namespace
{
// The GIO calls the trash makes, found once in the loaded library.
struct CGioCalls
{
    GFile* (*newForPath)(const char*) = nullptr;
    gboolean (*trash)(GFile*, GCancellable*, GError**) = nullptr;
    void (*freeError)(GError*) = nullptr;
    void (*unref)(gpointer) = nullptr;

    bool Complete() const { return newForPath && trash && freeError && unref; }
};

// Loaded once for the whole process and kept to its end, like a library linked at load time.
const CGioCalls* LoadGio()
{
    static CGioCalls calls;
    static std::once_flag once;
    std::call_once(once, [] {
        void* gio = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (gio == nullptr)
            return;
        // dlsym searches the library's own dependencies too: GLib and GObject.
        calls.newForPath = reinterpret_cast<GFile* (*)(const char*)>(dlsym(gio, "g_file_new_for_path"));
        calls.trash = reinterpret_cast<gboolean (*)(GFile*, GCancellable*, GError**)>(dlsym(gio, "g_file_trash"));
        calls.freeError = reinterpret_cast<void (*)(GError*)>(dlsym(gio, "g_error_free"));
        calls.unref = reinterpret_cast<void (*)(gpointer)>(dlsym(gio, "g_object_unref"));
    });
    return calls.Complete() ? &calls : nullptr;
}
} // namespace

int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp)
{
    if (lpFileOp == nullptr || lpFileOp->pFrom == nullptr)
        return ERROR_INVALID_HANDLE;
    if (lpFileOp->wFunc != FO_DELETE || (lpFileOp->fFlags & FOF_ALLOWUNDO) == 0)
        return ERROR_ACCESS_DENIED;
    if (*lpFileOp->pFrom == '\0')
        return 0;
    const CGioCalls* gio = LoadGio();
    if (gio == nullptr)
    {
        lpFileOp->fAnyOperationsAborted = TRUE;
        return ERROR_ACCESS_DENIED;
    }

    int result = 0;
    for (const char* path = lpFileOp->pFrom; *path != '\0'; path += std::strlen(path) + 1)
    {
        GFile* file = gio->newForPath(path);
        GError* error = nullptr;
        if (!gio->trash(file, nullptr, &error))
        {
            bool missing = error != nullptr && error->code == G_IO_ERROR_NOT_FOUND;
            if (result == 0)
                result = missing ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
            lpFileOp->fAnyOperationsAborted = TRUE;
        }
        if (error != nullptr)
            gio->freeError(error);
        gio->unref(file);
    }
    return result;
}
