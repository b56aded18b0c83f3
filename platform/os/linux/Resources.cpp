// Resources on Linux: the build embeds a table in the plug-in module, which registers it at
// load. A module finds itself by the address of its own code.
#include "platform/os/Os.h"

#include <dlfcn.h>

#include <cstring>
#include <strings.h>

namespace halvo::os {

namespace {

const ResourceEntry* registeredTable = nullptr;
std::size_t registeredCount = 0;

// The part of a path after its last '/' and before its last '.'.
bool baseNameEquals(const char* path, const char* name) {
    const char* base = std::strrchr(path, '/');
    base = base != nullptr ? base + 1 : path;
    const char* dot = std::strrchr(base, '.');
    const std::size_t length =
        dot != nullptr ? static_cast<std::size_t>(dot - base) : std::strlen(base);
    return length == std::strlen(name) && strncasecmp(base, name, length) == 0;
}

} // namespace

void registerResources(const ResourceEntry* table, std::size_t count) {
    registeredTable = table;
    registeredCount = count;
}

void* ownModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownModule), &info) == 0) {
        return nullptr;
    }
    return info.dli_fbase;
}

void* findLoadedModule(const char* name) {
    if (name == nullptr || name[0] == 0) {
        return nullptr;
    }
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&findLoadedModule), &info) == 0 ||
        info.dli_fname == nullptr || !baseNameEquals(info.dli_fname, name)) {
        return nullptr;
    }
    return info.dli_fbase;
}

bool findResource(void* module, const char* type, int id, ResourceData& out) {
    out = ResourceData{};
    // Only the table embedded in this module can be read: it is the module's own.
    if (module == nullptr || module != ownModule() || type == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < registeredCount; ++i) {
        const ResourceEntry& entry = registeredTable[i];
        if (entry.id == id && strcasecmp(entry.type, type) == 0) {
            out.data = entry.data;
            out.size = entry.size;
            return true;
        }
    }
    return false;
}

} // namespace halvo::os
