// Resources on Windows: the resource script is linked into the DLL; a module is found among the
// loaded ones by name as the loader knows it.
#include "platform/os/Os.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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
    // A name without extension stands for name.dll.
    return GetModuleHandleA(name);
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
