// The operating-system layer: everything the plug-in asks of the OS, behind one header.
// linux/ and windows/ each provide one implementation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halvo::os {

// 0 no SSE, 1 SSE, 2 SSE2, 3 SSE3: the highest level CPUID reports, in that order of tests.
int detectCpuFeatureLevel();

// A message with no owner window and a single OK button (stderr where there is no desktop).
void showMessage(const char* text, const char* caption);

// The full file name of the library that holds this code (not the host's executable).
// Answers false, with an empty buffer, when it cannot be found or does not fit.
bool ownModulePath(char* buffer, std::size_t capacity);

} // namespace halvo::os

namespace halvo::os {

// A resource of a loaded module: bytes that stay valid while the module is loaded.
struct ResourceData {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// The module that holds the asking code, when its file name without folder and extension is
// name (ASCII case ignored, as module names are on Windows); none otherwise. Every copy of a
// module loaded from another folder thus finds itself, and a renamed copy finds none.
void* findLoadedModule(const char* name);

// The module that holds this code.
void* ownModule();

// Finds a resource by type ("FXB", "PNG", "BITMAP") and id in a module; false when absent.
// A BITMAP resource holds the bitmap without its 14-byte file header, as on Windows.
bool findResource(void* module, const char* type, int id, ResourceData& out);

// The resource table that the build embeds in a module (Linux; Windows has real resources).
struct ResourceEntry {
    const char* type;
    int id;
    const unsigned char* data;
    std::size_t size;
};
void registerResources(const ResourceEntry* table, std::size_t count);

} // namespace halvo::os

namespace halvo::os {

// Private-profile (INI) settings, with the rules of the Windows private-profile functions:
// section and key names ignore ASCII case and surrounding blanks; the first matching section
// and the first matching key in it count. The integer read skips leading blanks, takes an
// optional sign, an optional 0x, 0o or 0b base prefix and the digits up to the first other
// character (none gives 0); a missing file, section or key, or an empty value, gives the
// default.
int readProfileInt(const char* section, const char* key, int defaultValue, const char* path);

// Sets one key, creating the file or the section when missing and keeping every other line of
// the file as it was. The file is replaced whole: written to a temporary file beside it, then
// renamed over it, so that it is never left half written. False when it could not be written.
bool writeProfileString(const char* section, const char* key, const char* value, const char* path);

// Sets count keys of one section to integers. On Linux the file is replaced once for all of
// them, under a lock the other writers honour, so that writers at the same time lose no key of
// any section, and a key whose line already reads as its value keeps the line as it was
// written; Windows sets them one by one with its own profile functions.
bool writeProfileInts(const char* section, const char* const* keys, const int* values,
                      std::size_t count, const char* path);

} // namespace halvo::os

namespace halvo::os {

// Sets this thread's SSE flush-to-zero mode, and denormals-are-zero as well from SSE2 on
// (level as detectCpuFeatureLevel answers); nothing on a processor without SSE.
void enableFlushToZero(int cpuFeatureLevel);

} // namespace halvo::os

namespace halvo::os {

// A repeating timer of the calling (user-interface) thread's message loop, for front ends
// whose host gives no loop of its own (Windows). Answers 0 where there is none (Linux hosts
// give theirs); stop with the answer, on the same thread.
using TimerCallback = void (*)(void* context);
std::uintptr_t startUiTimer(unsigned milliseconds, TimerCallback callback, void* context);
void stopUiTimer(std::uintptr_t timer);

} // namespace halvo::os

// 32-bit Windows callers may enter with a stack aligned to 4 bytes only; SSE code assumes 16.
#if defined(__i386__) && defined(__GNUC__)
#define HALVO_ENTRY_ALIGN __attribute__((force_align_arg_pointer))
#else
#define HALVO_ENTRY_ALIGN
#endif
