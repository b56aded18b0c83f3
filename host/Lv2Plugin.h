// The LV2 loader of the host library: a bundle folder (or a plug-in URI found in LV2_PATH) read
// with lilv and driven as a workstation drives it. Control ports are the parameters, normalised
// over their range (a dB port linearly in gain, the top of its range being 1); the bundle's
// presets are the programs; the state is the Turtle text lilv writes for the instance.
#pragma once

#include "host/Plugin.h"

#include <memory>
#include <string>

namespace halvo::host {

// True for a path ending in ".lv2" (with or without a slash) or a URI ("scheme:...").
bool isLv2Path(const std::string& path);

std::unique_ptr<Plugin> openLv2Plugin(const std::string& path, std::string& error);

} // namespace halvo::host
