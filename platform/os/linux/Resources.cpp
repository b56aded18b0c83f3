// Resources on Linux: the build embeds a table in the plug-in module, which registers it at
// load. A module is found among the loaded objects by its file name.
#include "platform/os/Os.h"

#include <dlfcn.h>
#include <link.h>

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

struct Search {
    const char* name;
    const char* found;
};

int visit(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0 &&
        baseNameEquals(info->dlpi_name, search->name)) {
        search->found = info->dlpi_name;
        return 1;
    }
    return 0;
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
    Search search{name, nullptr};
    dl_iterate_phdr(visit, &search);
    if (search.found == nullptr) {
        return nullptr;
    }
    // Resolve the found object to its load address, the handle findResource compares.
    void* handle = dlopen(search.found, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return nullptr;
    }
    void* base = nullptr;
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr) {
        base = reinterpret_cast<void*>(map->l_addr);
        // l_addr is the load bias; the handle we compare is the mapped base of the file.
        Dl_info info{};
        if (map->l_ld != nullptr && dladdr(map->l_ld, &info) != 0) {
            base = info.dli_fbase;
        }
    }
    dlclose(handle);
    return base;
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
