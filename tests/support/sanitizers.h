#pragma once
// QUARVEL_UNDER_TSAN is defined in a ThreadSanitizer build: GCC says so with
// __SANITIZE_THREAD__, clang only through __has_feature.

#if defined(__SANITIZE_THREAD__)
#define QUARVEL_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARVEL_UNDER_TSAN 1
#endif
#endif
