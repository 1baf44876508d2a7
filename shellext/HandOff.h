// SPDX-License-Identifier: GPL-3.0-or-later
// The hand-off of a selection to the main program: find it, write the list file, start it.
#pragma once

#include <string>
#include <vector>

// Writes the selection into the list file and starts the main program with "/x" and the list
// file's path, without waiting for it. Reports its failures in message boxes. The list file is
// in the system's code page when every name fits it, otherwise UTF-8 after a byte-order mark.
void HandOff(const std::vector<std::wstring>& selection);
