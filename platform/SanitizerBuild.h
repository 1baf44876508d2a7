// SPDX-License-Identifier: GPL-3.0-or-later
// Whether this build runs under AddressSanitizer: the one place that tells, for the platform
// layer (which keeps no spare blocks then) and the tests (whose memory measurements it changes).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VORLUND_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORLUND_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VORLUND_ADDRESS_SANITIZER
#define VORLUND_ADDRESS_SANITIZER 0
#endif

constexpr bool kAddressSanitizer = VORLUND_ADDRESS_SANITIZER != 0;
