// Linux hosts give their own run loop to a view: no timer of ours.
#include "platform/os/Os.h"

namespace halvo::os {

std::uintptr_t startUiTimer(unsigned, TimerCallback, void*) {
    return 0;
}

void stopUiTimer(std::uintptr_t) {}

} // namespace halvo::os
