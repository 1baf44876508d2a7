// SPDX-License-Identifier: GPL-3.0-or-later
// Owners of COM resources: an interface pointer (CInterfacePtr) and the storage medium that a data
// object hands out (CStgMedium). Windows only; used by the shell extension and its tests.
#pragma once

#include <objidl.h>
#include <ole2.h>
#include <windows.h>

#include <utility>

#include "common/UniqueHandle.h"

template <class T> struct InterfaceTraits
{
    using Type = T*;
    static Type Empty() { return nullptr; }
    static void Release(T* p) { p->Release(); }
};
template <class T> using CInterfacePtr = CUniqueHandle<InterfaceTraits<T>>;

// STGMEDIUM is a structure, not a handle, so it cannot be the template's value; the owner keeps
// the same shape (Get, Put, Detach, Reset). Empty is TYMED_NULL, which ReleaseStgMedium ignores.
class CStgMedium
{
public:
    CStgMedium() = default;
    CStgMedium(CStgMedium&& other) noexcept : m_medium(other.Detach()) {}
    CStgMedium& operator=(CStgMedium&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    CStgMedium(const CStgMedium&) = delete;
    CStgMedium& operator=(const CStgMedium&) = delete;
    ~CStgMedium() { Reset(); }

    const STGMEDIUM& Get() const { return m_medium; }
    bool IsSet() const { return m_medium.tymed != TYMED_NULL; }

    STGMEDIUM Detach() { return std::exchange(m_medium, Empty()); }
    void Reset(const STGMEDIUM& medium = Empty())
    {
        STGMEDIUM old = std::exchange(m_medium, medium);
        if (old.tymed != TYMED_NULL)
            ReleaseStgMedium(&old);
    }
    // For out-parameters (IDataObject::GetData): releases what is held and exposes the slot.
    STGMEDIUM* Put()
    {
        Reset();
        return &m_medium;
    }

private:
    static STGMEDIUM Empty()
    {
        STGMEDIUM medium = {};
        medium.tymed = TYMED_NULL;
        return medium;
    }

    STGMEDIUM m_medium = Empty();
};
