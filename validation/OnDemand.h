// SPDX-License-Identifier: GPL-3.0-or-later
// The native shared library's way of loading an image library on its first use instead of with
// the library (see WebpOnDemand.cpp, HeifOnDemand.cpp, JxlOnDemand.cpp): a forwarder of the
// library's own name and signature finds the real function once and calls it.
#pragma once

#include <dlfcn.h>

// A library opened once for the whole process and kept to its end, as a library linked at load
// time is; null when it does not load.
inline void* OpenOnDemand(const char* soname)
{
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

// The function `name` of a library opened by OpenOnDemand; null when the library did not load or
// lacks it.
template <class TFunction> TFunction FindOnDemand(void* library, const char* name)
{
    return library != nullptr ? reinterpret_cast<TFunction>(dlsym(library, name)) : nullptr;
}
