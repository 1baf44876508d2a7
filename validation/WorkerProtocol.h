// SPDX-License-Identifier: GPL-3.0-or-later
// What the batch and its worker processes say to each other over the worker's standard input and
// output: one request a file, one reply a request, in the byte order of the machine (both ends
// are built from the same tree for the same edition). Used by validation/Worker.cpp (the batch's
// end) and validation/WorkerLoop.cpp (the worker's).
#pragma once

#include <cstddef>
#include <cstdint>

// What a worker writes once it is ready, before the first request.
constexpr uint32_t kWorkerHello = 0x4B57524B;

// A request: this header, then nPathBytes bytes of the path (no NUL).
struct WorkerRequest
{
    uint32_t nPathBytes;
    uint32_t nFlags;       // kRequestStrict
    uint64_t nBudgetBytes; // what the read may allocate beyond what the worker holds before it
};
constexpr uint32_t kRequestStrict = 1;
// A longer path is no path the system opens; the worker ends rather than read it.
constexpr uint32_t kMostPathBytes = 64 * 1024;

// A page of memory the batch and its worker share: the worker counts there every request it has
// taken, before it reads the file, so that a worker that ends before it took the latest one is
// known for a worker that was gone, not one that a file ended; the batch reads it only then.
// Natively the page is the worker's descriptor kWorkerStateFd; on Windows a file mapping whose
// inherited handle is the worker's first argument.
struct WorkerState
{
    uint32_t nTaken; // requests taken, counted from 1; the worker's stores have release order
};
constexpr size_t kWorkerStateBytes = 4096;
constexpr int kWorkerStateFd = 3;

// The reply: the read's code, and whether the read was refused memory or a thread on the way, so
// that a code a library gave for that is not taken for the file's damage.
struct WorkerReply
{
    int32_t nCode;
    uint32_t nFlags; // kReplyShortOfResources
};
constexpr uint32_t kReplyShortOfResources = 1;

// How a worker ends when it cannot go on, as its exit code: a decoder crashed or aborted (the
// worker's own handlers catch that and exit with this code), or a request was refused memory in
// a way that ended the read (an uncaught std::bad_alloc; a crash after an allocation failed).
// Any other end is a crash too.
constexpr int kExitCrashed = 70;
constexpr int kExitOutOfMemory = 71;

static_assert(sizeof(WorkerRequest) == 16 && sizeof(WorkerReply) == 8, "no padding between the fields");
