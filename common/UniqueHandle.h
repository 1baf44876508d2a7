// SPDX-License-Identifier: GPL-3.0-or-later
// One move-only owner for every kind of handle: a traits type says what the empty value is and
// how to release one, and each owner is an alias (or a class built on top for extra behaviour).
#pragma once

#include <utility>

// Traits: using Type = ...; static Type Empty(); static void Release(Type).
template <class Traits> class CUniqueHandle
{
public:
    using Type = typename Traits::Type;

    CUniqueHandle() = default;
    explicit CUniqueHandle(Type handle) : m_handle(handle) {}
    CUniqueHandle(CUniqueHandle&& other) noexcept : m_handle(other.Detach()) {}
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    CUniqueHandle(const CUniqueHandle&) = delete;
    CUniqueHandle& operator=(const CUniqueHandle&) = delete;
    ~CUniqueHandle() { Reset(); }

    Type Get() const { return m_handle; }
    bool IsSet() const { return !(m_handle == Traits::Empty()); }
    explicit operator bool() const { return IsSet(); }

    // Hands the handle over; the owner is empty afterwards.
    Type Detach() { return std::exchange(m_handle, Traits::Empty()); }

    // Releases what is held, then holds handle.
    void Reset(Type handle = Traits::Empty())
    {
        Type old = std::exchange(m_handle, handle);
        if (!(old == Traits::Empty()))
            Traits::Release(old);
    }

    // For out-parameters: releases what is held and exposes the slot.
    Type* Put()
    {
        Reset();
        return &m_handle;
    }

private:
    Type m_handle = Traits::Empty();
};
