// SPDX-License-Identifier: GPL-3.0-or-later
// The class factories' operations, written once for both classes.
#include "shellext/ClassFactory.h"

#include <new>

#include "shellext/Server.h"
#include "shellext/ShellExt.h"

// A kind holds what differs between the two factories: the handler class to create, the trace
// texts and whether running out of memory is shown to the user. CHandlerFactory reads these at
// compile time, so a new kind must define every one of these names.
struct FileFactoryKind
{
    using Handler = CShellExt;
    static constexpr const char* kConstructor = "CShellExtClassFactory::CShellExtClassFactory()\r\n";
    static constexpr const char* kQueryInterface = "CShellExtClassFactory::QueryInterface()\r\n";
    static constexpr const char* kCreateInstance = "CShellExtClassFactory::CreateInstance()\r\n";
    static constexpr bool kReportsOutOfMemory = false;
};

struct FolderFactoryKind
{
    using Handler = CShellExtFld;
    static constexpr const char* kConstructor = "CShellExtFldClassFactory::CShellExtFldClassFactory()\r\n";
    static constexpr const char* kQueryInterface = "CShellExtFldClassFactory::QueryInterface()\r\n";
    static constexpr const char* kCreateInstance = "CShellExtFldClassFactory::CreateInstance()\r\n";
    static constexpr bool kReportsOutOfMemory = true;
};

template <class TKind> CHandlerFactory<TKind>::CHandlerFactory()
{
    Trace(TKind::kConstructor);
    // Counted from construction to destruction, so a factory that a client still holds shows up in
    // g_nLiveObjects.
    ++g_nLiveObjects;
}

template <class TKind> CHandlerFactory<TKind>::~CHandlerFactory()
{
    --g_nLiveObjects;
}

template <class TKind> STDMETHODIMP CHandlerFactory<TKind>::QueryInterface(REFIID riid, void** ppv)
{
    Trace(TKind::kQueryInterface);
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory))
        return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    // The pointer handed out carries its own reference, which the caller gives back through
    // Release.
    AddRef();
    return S_OK;
}

template <class TKind> STDMETHODIMP_(ULONG) CHandlerFactory<TKind>::AddRef()
{
    return ++m_nRefs;
}

template <class TKind> STDMETHODIMP_(ULONG) CHandlerFactory<TKind>::Release()
{
    if (--m_nRefs != 0)
        return m_nRefs;
    // No member may be read after this, hence the literal 0 below.
    delete this;
    return 0;
}

template <class TKind> STDMETHODIMP CHandlerFactory<TKind>::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv)
{
    Trace(TKind::kCreateInstance);
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter != nullptr)
        return CLASS_E_NOAGGREGATION;
    // With nothrow, a failed allocation arrives as null and becomes an HRESULT instead of an
    // exception leaving a COM method.
    auto* handler = new (std::nothrow) typename TKind::Handler;
    if (handler == nullptr)
    {
        // The folder factory shows the message and the file factory stays silent; both return
        // E_OUTOFMEMORY.
        if (TKind::kReportsOutOfMemory)
            ShowOutOfMemory();
        return E_OUTOFMEMORY;
    }
    // On success the factory keeps no pointer to the handler, so its lifetime rests on the
    // reference the caller received here.
    HRESULT result = handler->QueryInterface(riid, ppv);
    // A handler that nobody holds after a refused first request is gone at once.
    if (FAILED(result))
        delete handler;
    return result;
}

template <class TKind> STDMETHODIMP CHandlerFactory<TKind>::LockServer(BOOL)
{
    // Accepted without counting anything, so a lock leaves g_nLiveObjects unchanged.
    return S_OK;
}

// The member definitions are in this source file, so other files can only link to the kinds
// instantiated here; a further kind needs its own line.
template class CHandlerFactory<FileFactoryKind>;
template class CHandlerFactory<FolderFactoryKind>;
