#include "AllocationWatch.h"

#include <cstddef>

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define HALVO_INTERPOSE 1
#include <dlfcn.h>
#include <pthread.h>

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);
#endif

namespace {
thread_local bool watching = false;
thread_local halvo::test::WatchCounts counts;
} // namespace

namespace halvo::test {

bool allocationWatchAvailable() {
#ifdef HALVO_INTERPOSE
    return true;
#else
    return false;
#endif
}

void startWatch() {
    counts = WatchCounts{};
    watching = true;
}

WatchCounts stopWatch() {
    watching = false;
    return counts;
}

} // namespace halvo::test

#ifdef HALVO_INTERPOSE
extern "C" {

void* malloc(std::size_t size) {
    if (watching) {
        ++counts.allocations;
    }
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
    if (watching) {
        ++counts.allocations;
    }
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) {
    if (watching) {
        ++counts.allocations;
    }
    return __libc_realloc(p, size);
}

void free(void* p) {
    if (watching && p != nullptr) {
        ++counts.frees;
    }
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    using Lock = int (*)(pthread_mutex_t*);
    static Lock next = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (watching) {
        ++counts.locks;
    }
    return next(mutex);
}

} // extern "C"
#endif
