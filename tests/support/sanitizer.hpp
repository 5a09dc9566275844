#pragma once
// Whether this build watches memory with AddressSanitizer. Freed blocks then wait in its
// quarantine and every allocation carries red zones, so resident sizes measure the sanitizer,
// not the code: tests of memory bounds check them only in the normal build.
namespace stiltwork::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace stiltwork::testing
