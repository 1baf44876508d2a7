// SPDX-License-Identifier: GPL-3.0-or-later
// The two class factories: CShellExtClassFactory makes file handlers, CShellExtFldClassFactory
// folder handlers.
#pragma once

#include <unknwn.h>
#include <windows.h>

// The trace texts of one factory class, the handler it makes and whether a failed allocation of a
// handler is reported in a message box.
struct FileFactoryKind;
struct FolderFactoryKind;

template <class TKind> class CHandlerFactory : public IClassFactory
{
public:
    CHandlerFactory();
    virtual ~CHandlerFactory();
    CHandlerFactory(const CHandlerFactory&) = delete;
    CHandlerFactory& operator=(const CHandlerFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    ULONG m_nRefs = 0;
};

class CShellExtClassFactory final : public CHandlerFactory<FileFactoryKind>
{
};

class CShellExtFldClassFactory final : public CHandlerFactory<FolderFactoryKind>
{
};
