// The Windows headers the GDI+ backend needs, in the order they need them.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <objidl.h>
namespace Gdiplus {
using std::max;
using std::min;
} // namespace Gdiplus
#include <gdiplus.h>

namespace halvo::toolkit {
// Starts a GDI+ session for the process if no editor holds one (toolkit use without an
// editor, as in tests); the editor's own session is the one that normally serves.
void ensureGdiplus();
} // namespace halvo::toolkit
