// Native SHFileOperationA: FO_DELETE with FOF_ALLOWUNDO sends each file of the double-NUL
// list to the desktop trash through GIO. Nothing is ever deleted outright.
#include "platform/windows.h"

#include <cstring>
#include <gio/gio.h>

int SHFileOperationA(LPSHFILEOPSTRUCTA lpFileOp)
{
    if (lpFileOp == nullptr || lpFileOp->pFrom == nullptr)
        return ERROR_INVALID_HANDLE;
    if (lpFileOp->wFunc != FO_DELETE || (lpFileOp->fFlags & FOF_ALLOWUNDO) == 0)
        return ERROR_ACCESS_DENIED;

    int result = 0;
    for (const char* path = lpFileOp->pFrom; *path != '\0'; path += std::strlen(path) + 1)
    {
        g_autoptr(GFile) file = g_file_new_for_path(path);
        g_autoptr(GError) error = nullptr;
        if (!g_file_trash(file, nullptr, &error))
        {
            bool missing = error != nullptr && error->code == G_IO_ERROR_NOT_FOUND;
            if (result == 0)
                result = missing ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
            lpFileOp->fAnyOperationsAborted = TRUE;
        }
    }
    return result;
}
