// The OS layer on Linux: dladdr for the module path, stderr for the message box.
#include "platform/os/Os.h"

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace halvo::os {

void showMessage(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

bool ownModulePath(char* buffer, std::size_t capacity) {
    if (capacity == 0) {
        return false;
    }
    buffer[0] = 0;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownModulePath), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    char resolved[PATH_MAX];
    const char* path = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    if (std::strlen(path) >= capacity) {
        return false;
    }
    std::memcpy(buffer, path, std::strlen(path) + 1);
    return true;
}

} // namespace halvo::os
