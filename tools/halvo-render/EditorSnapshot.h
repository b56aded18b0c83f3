// --snapshot: the plug-in's editor window as a Linux host shows it, written as a PNG. Needs an
// X display (DISPLAY, or xvfb-run).
#pragma once

#include "host/VstHost.h"

#include <string>

namespace halvo::render {

bool writeEditorSnapshot(const host::PluginInstance& plugin, const std::string& path,
                         std::string& error);

} // namespace halvo::render
