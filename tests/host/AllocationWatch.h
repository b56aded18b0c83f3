// Counts heap allocations and mutex locks made on the calling thread while a watch is on.
// The test program interposes malloc, free, calloc, realloc and pthread_mutex_lock; the
// plug-in, loaded into the same process, reaches them through its dynamic links.
#pragma once

namespace halvo::test {

struct WatchCounts {
    long allocations = 0;
    long frees = 0;
    long locks = 0;
};

// True when this build interposes (sanitizer builds bring their own allocator).
bool allocationWatchAvailable();
void startWatch();
WatchCounts stopWatch();

} // namespace halvo::test
