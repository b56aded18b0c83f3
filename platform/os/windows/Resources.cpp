// Resources on Windows: the resource script is linked into the DLL; a module finds itself by the
// address of its own code.
#include "platform/os/Os.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <strings.h>

namespace halvo::os {

namespace {

// RT_BITMAP: the file header is gone, as the resource compiler strips it.
const LPCSTR kBitmapType = MAKEINTRESOURCEA(2);

} // namespace

void registerResources(const ResourceEntry*, std::size_t) {}

void* ownModule() {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ownModule), &module) == 0) {
        return nullptr;
    }
    return module;
}

void* findLoadedModule(const char* name) {
    if (name == nullptr || name[0] == 0) {
        return nullptr;
    }
    auto module = static_cast<HMODULE>(ownModule());
    char path[MAX_PATH + 1] = {};
    const DWORD length = module != nullptr ? GetModuleFileNameA(module, path, MAX_PATH) : 0;
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    // The part after the last folder separator and before the last '.'.
    const char* base = path;
    for (const char* c = path; *c != 0; ++c) {
        if (*c == '\\' || *c == '/' || *c == ':') {
            base = c + 1;
        }
    }
    const char* dot = std::strrchr(base, '.');
    const std::size_t size =
        dot != nullptr ? static_cast<std::size_t>(dot - base) : std::strlen(base);
    return size == std::strlen(name) && strncasecmp(base, name, size) == 0 ? module : nullptr;
}

bool findResource(void* module, const char* type, int id, ResourceData& out) {
    out = ResourceData{};
    if (module == nullptr || type == nullptr || id <= 0 || id > 0xFFFF) {
        return false;
    }
    auto handle = static_cast<HMODULE>(module);
    LPCSTR resourceType = strcasecmp(type, "BITMAP") == 0 ? kBitmapType : type;
    HRSRC info = FindResourceA(handle, MAKEINTRESOURCEA(id), resourceType);
    if (info == nullptr) {
        return false;
    }
    HGLOBAL loaded = LoadResource(handle, info);
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return false;
    }
    out.data = static_cast<const unsigned char*>(data);
    out.size = SizeofResource(handle, info);
    return true;
}

} // namespace halvo::os
