// Black-box: the built plug-in loaded as a workstation loads it.
#include "LoadedPlugin.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace halvo::host;

namespace {

using Loaded = halvo::test::LoadedPlugin;

TEST_F(Loaded, ReportsItsIdentityToTheHost) {
    AEffect* e = plugin->effect();
    EXPECT_EQ(e->magic, kEffectMagic);
    EXPECT_EQ(e->numInputs, 2);
    EXPECT_EQ(e->numOutputs, 2);
    EXPECT_EQ(e->numPrograms, 16);
    EXPECT_EQ(e->numParams, 8);
    EXPECT_EQ(e->initialDelay, 675);
    EXPECT_EQ(e->uniqueID, 0x33396134);
    EXPECT_EQ(e->version, 1);
    EXPECT_EQ(e->ioRatio, 1.0f);
    EXPECT_TRUE(e->flags & effFlagsCanReplacing);
    EXPECT_TRUE(e->flags & effFlagsProgramChunks);
    EXPECT_EQ(e->processDoubleReplacing, nullptr);
    EXPECT_EQ(plugin->dispatch(effGetVstVersion), 2400);
    EXPECT_EQ(plugin->dispatch(effGetPlugCategory), 0);
    EXPECT_EQ(plugin->dispatch(effGetTailSize), 0);
    EXPECT_EQ(plugin->dispatch(effGetProgram), 0);
    EXPECT_EQ(plugin->dispatch(effCanBeAutomated, 3), 1);
    EXPECT_TRUE(library->exportsSymbol("VSTPluginMain"));
    EXPECT_TRUE(library->exportsSymbol("main"));
    EXPECT_GE(state->countOf(audioMasterVersion), 1);
}

TEST_F(Loaded, HostAnsweringZeroToVersionGetsNoInstance) {
    auto refusing = std::make_shared<HostState>();
    refusing->versionAnswer = 0;
    std::string error;
    EXPECT_FALSE(PluginInstance::create(*library, refusing, error));
}

TEST_F(Loaded, ParametersThroughTheRecord) {
    EXPECT_EQ(plugin->getString(effGetParamName, 5), "Pitch");
    EXPECT_EQ(plugin->getString(effGetParamName, 8), "");
    plugin->setParameter(5, 0.52f);
    EXPECT_EQ(plugin->getParameter(5), 0.5f);
    EXPECT_EQ(plugin->getString(effGetParamDisplay, 5), "0.500000");
    plugin->setParameter(5, 2.0f);
    EXPECT_EQ(plugin->getParameter(5), 0.5f);
    EXPECT_EQ(plugin->getParameter(-7), 0.0f);
}

TEST_F(Loaded, ResumeAsksForMidiAndLifecycleRepeats) {
    for (int i = 0; i < 3; ++i) {
        plugin->start(48000.0f, 256);
        plugin->stop();
    }
    EXPECT_EQ(state->countOf(audioMasterWantMidi), 3);
    for (const HostCall& c : state->callsOf(audioMasterWantMidi)) {
        EXPECT_EQ(c.value, 1);
    }
}

} // namespace
