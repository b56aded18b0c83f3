// The OS layer on Windows: the module's own file name, the message box and the private-profile
// settings file, all through the Win32 functions themselves.
#include "platform/os/Os.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace halvo::os {

namespace {

bool blank(const char* text) {
    return text[std::strspn(text, " \t")] == 0;
}

} // namespace

void showMessage(const char* text, const char* caption) {
    MessageBoxA(nullptr, text, caption, MB_OK);
}

bool ownModulePath(char* buffer, std::size_t capacity) {
    if (capacity == 0) {
        return false;
    }
    buffer[0] = 0;
    auto module = static_cast<HMODULE>(ownModule());
    if (module == nullptr) {
        return false;
    }
    const DWORD size = capacity > MAXDWORD ? MAXDWORD : static_cast<DWORD>(capacity);
    const DWORD length = GetModuleFileNameA(module, buffer, size);
    // A name that fills the whole buffer has been cut (and may lack its NUL before Vista).
    if (length == 0 || length >= size) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

int readProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
    // A null file name would read win.ini instead.
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == 0) {
        return defaultValue;
    }
    return static_cast<int>(GetPrivateProfileIntA(section, key, defaultValue, path));
}

bool writeProfileString(const char* section, const char* key, const char* value, const char* path) {
    // Null names or values would delete a section or a key rather than set one; line breaks,
    // a "=" in the key or a "]" in the section would write lines that read back as others.
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr ||
        path[0] == 0 || blank(section) || blank(key) || std::strpbrk(value, "\r\n") != nullptr ||
        std::strpbrk(key, "=\r\n") != nullptr || std::strpbrk(section, "]\r\n") != nullptr) {
        return false;
    }
    return WritePrivateProfileStringA(section, key, value, path) != 0;
}

bool writeProfileInts(const char* section, const char* const* keys, const int* values,
                      std::size_t count, const char* path) {
    if (keys == nullptr || values == nullptr) {
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; i < count; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", values[i]);
        ok = writeProfileString(section, keys[i], text, path) && ok;
    }
    return ok;
}

} // namespace halvo::os
