// The operating-system layer: everything the plug-in asks of the OS, behind one header.
// linux/ and windows/ each provide one implementation.
#pragma once

#include <cstddef>

namespace halvo::os {

// 0 no SSE, 1 SSE, 2 SSE2, 3 SSE3: the highest level CPUID reports, in that order of tests.
int detectCpuFeatureLevel();

// A message with no owner window and a single OK button (stderr where there is no desktop).
void showMessage(const char* text, const char* caption);

// The full file name of the library that holds this code (not the host's executable).
// Answers false, with an empty buffer, when it cannot be found or does not fit.
bool ownModulePath(char* buffer, std::size_t capacity);

} // namespace halvo::os
