// The LV2 loader of the host library: a bundle folder (or a plug-in URI found in LV2_PATH) read
// with lilv and driven as a workstation drives it. Control ports are the parameters, normalised
// over their range (a dB port linearly in gain, the top of its range being 1); the bundle's
// presets are the programs, in the order of their URIs; the state is the Turtle text lilv
// writes for the instance. openLv2Plugin and isLv2Path are declared in host/FormatLoaders.h.
#pragma once

#include "host/FormatLoaders.h"
