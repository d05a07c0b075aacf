// The command's malloc family: glibc's own, each failure noted. The library and
// FFmpeg, loaded later, take these from the executable, so that a worker knows
// when its memory limit (RLIMIT_DATA) is what stopped a file. Linked into the
// command only; sanitizers bring their own allocator (and no limit is set there).
#include <cerrno>
#include <cstddef>

#include "platform/allocation_failures.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEDIAMETA_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MEDIAMETA_OWN_ALLOCATOR 1
#endif
#endif

#ifndef MEDIAMETA_OWN_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

namespace {
void* Noted(void* pointer, size_t size) {
    if (pointer == nullptr && size != 0) NoteAllocationFailure();
    return pointer;
}
}  // namespace

#define EXPORTED __attribute__((visibility("default")))
EXPORTED void* malloc(size_t size) { return Noted(__libc_malloc(size), size); }
EXPORTED void* calloc(size_t count, size_t size) { return Noted(__libc_calloc(count, size), count * size); }
EXPORTED void* realloc(void* pointer, size_t size) { return Noted(__libc_realloc(pointer, size), size); }
EXPORTED void* memalign(size_t alignment, size_t size) { return Noted(__libc_memalign(alignment, size), size); }
EXPORTED void* aligned_alloc(size_t alignment, size_t size) { return Noted(__libc_memalign(alignment, size), size); }
EXPORTED void* valloc(size_t size) { return Noted(__libc_valloc(size), size); }
EXPORTED void* pvalloc(size_t size) { return Noted(__libc_pvalloc(size), size); }
EXPORTED int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* pointer = Noted(__libc_memalign(alignment, size), size);
    if (pointer == nullptr && size != 0) return ENOMEM;
    *out = pointer;
    return 0;
}
}
#endif
