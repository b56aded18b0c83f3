// Process-wide values: the shared constants, the silent buffer and the processor level.
#include "ModuleChain.h"
#include "StereoBuffer.h"

namespace halvo {

const Value kConstantZero{0.0f};
const Value kConstantOne{1.0f};
StereoBuffer silentBuffer;
int cpuFeatureLevel = 0;

} // namespace halvo
