// What the detector's block loops share between its files: the stops of a block as the runs
// meet them, and the eight-wide kernel, built on its own (PitchDetectorAvx.cpp).
#pragma once

#include "PitchDetector.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace halvo {

// The stops of a block as its runs meet them: after `next` samples of the run the accumulators
// are due, and reached() hands them over and aims at the following stop.
//
// The run is low-passed ahead of its differences only as far as the tile after the next
// stop's: at each stop the rest, up to the tile after the following stop's, is filtered just
// before the estimate, whose work does not wait on the filter's chain of operations.
struct PitchDetector::RunStops {
    const std::int32_t* stop; // the next stop, in samples since the block's start
    const std::int32_t* end;
    std::int32_t base; // the block's samples before this run
    StopHandler handler;
    void* context;
    PitchDetector* detector;
    std::ptrdiff_t next = 0;
    // The run's input, its length and how much of it is filtered.
    const float* x = nullptr;
    std::int32_t count = 0;
    std::int32_t filtered = 0;

    void aim() { next = stop < end ? *stop - base : std::numeric_limits<std::int32_t>::max(); }
    // How far the run must be filtered for the differences to reach the tile of a stop `at`
    // samples into it (the kernels take eight samples a tile): all of it, past the run.
    std::int32_t filteredFor(std::ptrdiff_t at) const {
        constexpr std::ptrdiff_t kTile = 8;
        return at > count ? count
                          : static_cast<std::int32_t>(
                                std::min<std::ptrdiff_t>(count, (at - 1) / kTile * kTile + kTile));
    }
    void reached() {
        const std::int32_t* following = stop + 1;
        const std::int32_t target = std::max(
            filtered, filteredFor(following < end ? *following - base
                                                  : std::numeric_limits<std::int32_t>::max()));
        detector->filterIntoHistory(x + filtered, target - filtered);
        filtered = target;
        handler(context, *stop);
        ++stop;
        aim();
    }
};

namespace detail {

// Eight candidates by eight samples at a time, where the processor has AVX: the accumulators
// of a run of count samples, whose older samples, slopes and own samples lie as the four-wide
// kernel finds them (see PitchDetector.cpp), with the stops' estimates on the way.
void accumulateRun8(const float* h, const float* sl, const std::int32_t* start, const float* y,
                    const float* lagFrac, float* acc, float decay, std::int32_t count,
                    PitchDetector::RunStops& stops);

} // namespace detail

} // namespace halvo
