// Repeating timers of the user-interface thread's message loop: thread timers (no window),
// each found again by its id in a small table.
#include "platform/os/Os.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>

namespace halvo::os {

namespace {

struct Slot {
    UINT_PTR id = 0;
    TimerCallback callback = nullptr;
    void* context = nullptr;
};
// User-interface thread only: one per open window, a handful at most.
std::array<Slot, 32> slots;

VOID CALLBACK onTimer(HWND, UINT, UINT_PTR id, DWORD) {
    for (const Slot& slot : slots) {
        if (slot.id == id && slot.callback != nullptr) {
            slot.callback(slot.context);
            return;
        }
    }
}

} // namespace

std::uintptr_t startUiTimer(unsigned milliseconds, TimerCallback callback, void* context) {
    for (Slot& slot : slots) {
        if (slot.id == 0) {
            const UINT_PTR id = SetTimer(nullptr, 0, milliseconds, onTimer);
            if (id == 0) {
                return 0;
            }
            slot = {id, callback, context};
            return id;
        }
    }
    return 0;
}

void stopUiTimer(std::uintptr_t timer) {
    for (Slot& slot : slots) {
        if (timer != 0 && slot.id == timer) {
            KillTimer(nullptr, slot.id);
            slot = {};
        }
    }
}

} // namespace halvo::os
