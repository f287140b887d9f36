#pragma once

// Whether this build has AddressSanitizer in it (the sanitizer build of scripts/check): GCC says so with
// __SANITIZE_ADDRESS__, clang through __has_feature, which GCC 12 does not know.
#if defined(__SANITIZE_ADDRESS__)
#define KEYQUILL_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEYQUILL_ADDRESS_SANITIZER 1
#endif
#endif

namespace testsupport {

#if defined(KEYQUILL_ADDRESS_SANITIZER)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace testsupport
