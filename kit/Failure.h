// SPDX-License-Identifier: GPL-3.0-or-later
// How the kit reports a fixture it could not make (a library that refused to write, a structure
// that is not there): the tests turn it into a failure of the running test, the tools into a
// message and a failing exit.
#pragma once

#include <string>

using KitFailureHandler = void (*)(const std::string& message);

// Replaces the handler; the default one prints the message to the standard error stream.
void SetKitFailureHandler(KitFailureHandler handler);

// Reports a failure through the handler and remembers that one happened.
void KitFailure(const std::string& message);

// Whether any failure was reported in this process.
bool KitFailed();
