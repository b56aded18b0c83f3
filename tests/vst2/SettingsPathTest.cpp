// The VST 2.4 plug-in keeps its controller map in the settings file beside the library.
#include "core/ProcessorImpl.h"
#include "formats/vst2/Halvo.h"
#include "platform/os/Os.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

TEST(VstSettingsFile, TheLibrarysOwnMapSitsBesideIt) {
    char module[4096];
    ASSERT_TRUE(halvo::os::ownModulePath(module, sizeof module));
    char expected[halvo::kSettingsPathSize];
    halvo::MidiCcMap::settingsPathFor(module, expected, sizeof expected);
    auto plugin = std::make_unique<Halvo>(quietHost);
    EXPECT_STREQ(plugin->core().impl().midiCcMap.path, expected);
}

} // namespace
