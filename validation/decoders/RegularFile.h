// SPDX-License-Identifier: GPL-3.0-or-later
// Opening the file of a read: the decoders read only regular files (a link to one counts), and
// a FIFO, a device or a pipe that carries an image's name is refused before anything reads it,
// so that no read can wait for ever on a writer that never comes.
#pragma once

#include <cstdint>
#include <cstdio>

// The system's handle of an open file, as libtiff's TIFFFdOpen takes it: natively a file
// descriptor, on Windows a file HANDLE. kNoFile stands for no file.
constexpr intptr_t kNoFile = -1;

// Opens the path for reading when it names a regular file; kNoFile when it names anything else
// or does not open. Close the handle with CloseRegularFile.
intptr_t OpenRegularFile(const char* path);
void CloseRegularFile(intptr_t file);

// The same, as a binary C stream; null when refused.
FILE* OpenRegularFileStream(const char* path);

// The code for an open of path that has just failed on this thread: READ_ERR_ACCESS when the
// system refused an existing file for a reason that says nothing of its content (a sharing
// violation, a lock, access denied; natively EACCES or EBUSY), READ_ERR_OPEN for anything else
// (no such file, a folder or a device, a name the system cannot take). Call it before anything
// else can change the thread's last error.
int OpenFailureCode(const char* path);
