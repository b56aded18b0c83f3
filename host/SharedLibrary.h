// Loading a plug-in binary as a workstation does, for every format's loader: open by path,
// look a symbol up, close (unless HALVO_HOST_KEEP_LOADED keeps libraries mapped until exit, so
// that leak reports can still name the plug-in's code).
#pragma once

#include <string>

namespace halvo::host {

// The library's handle, or none with "cannot load PATH: reason" in error.
void* openLibrary(const std::string& path, std::string& error);
void* librarySymbol(void* handle, const char* name);
void closeLibrary(void* handle);

} // namespace halvo::host
