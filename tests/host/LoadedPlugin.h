// The fixture of the black-box tests: the built plug-in loaded from its file and one instance
// created through its entry, as a workstation does.
#pragma once

#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halvo::test {

struct LoadedPlugin : ::testing::Test {
    void SetUp() override {
        std::string error;
        library = host::PluginLibrary::load(HALVO_PLUGIN_PATH, error);
        ASSERT_TRUE(library) << error;
        plugin = host::PluginInstance::create(*library, state, error);
        ASSERT_TRUE(plugin) << error;
    }
    void TearDown() override {
        plugin.reset();
        library.reset();
    }

    std::shared_ptr<host::HostState> state = std::make_shared<host::HostState>();
    std::unique_ptr<host::PluginLibrary> library;
    std::unique_ptr<host::PluginInstance> plugin;
};

} // namespace halvo::test
