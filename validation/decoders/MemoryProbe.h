// SPDX-License-Identifier: GPL-3.0-or-later
// Whether memory could be had now, for the decoders whose libraries fail badly when an allocation
// fails (libjxl stops the process; libheif reports some failures as another error): they ask
// before the library allocates, or after it failed, to tell a lack of memory from damage.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>

#ifndef _WIN32
#include <sys/mman.h>
#endif

// The memory is asked for in pieces, as the libraries take it: address space need not be in one
// piece.
constexpr uint64_t kProbePieceBytes = uint64_t{64} << 20;
constexpr size_t kMaxProbePieces = 256; // 16 GiB: more is refused outright

// Whether `bytes` of memory could be had now: taken in pieces as address space that may be
// written (natively what the process limits count; on Windows commit charge, which a job's
// memory limit counts), never touched, and given back at once.
inline bool MemoryToBeHad(uint64_t bytes)
{
    struct Piece
    {
        void* pData;
        size_t nBytes;
    };
    std::array<Piece, kMaxProbePieces> pieces{};
    size_t count = 0;
    bool had = true;
    for (uint64_t left = bytes; left > 0 && had; ++count)
    {
        if (count == kMaxProbePieces)
        {
            had = false;
            break;
        }
        size_t pieceBytes = static_cast<size_t>(left < kProbePieceBytes ? left : kProbePieceBytes);
#ifdef _WIN32
        void* pData = VirtualAlloc(nullptr, pieceBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
        void* pData =
            mmap(nullptr, pieceBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pData == MAP_FAILED)
            pData = nullptr;
#endif
        pieces[count] = Piece{pData, pieceBytes};
        had = pData != nullptr;
        left -= pieceBytes;
    }
    for (size_t i = 0; i < count; ++i)
    {
        if (pieces[i].pData == nullptr)
            continue;
#ifdef _WIN32
        VirtualFree(pieces[i].pData, 0, MEM_RELEASE);
#else
        munmap(pieces[i].pData, pieces[i].nBytes);
#endif
    }
    return had;
}
