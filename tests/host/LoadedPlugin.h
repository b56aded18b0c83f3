// The fixtures of the black-box tests: the built VST 2.4 plug-in loaded from its file and one
// instance created through its entry, as a workstation does; and, for the suites every front
// end passes, one instance of each built plug-in of any format through host::Plugin.
#pragma once

#include "PluginsUnderTest.h"
#include "host/Plugin.h"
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

// Parameterised by the plug-in's path, one of kPluginsUnderTest.
struct AnyFormatPlugin : ::testing::TestWithParam<std::string> {
    void SetUp() override {
        std::string error;
        plugin = host::openPlugin(GetParam(), error);
        ASSERT_TRUE(plugin) << error;
    }
    void TearDown() override { plugin.reset(); }

    std::unique_ptr<host::Plugin> plugin;
};

// A test name from a plug-in's path: its file name, each other character as '_'.
inline std::string pluginTestName(const ::testing::TestParamInfo<std::string>& info) {
    std::string path = info.param;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) {
        path.pop_back();
    }
    const auto slash = path.find_last_of("/\\");
    std::string name;
    for (const char c : path.substr(slash == std::string::npos ? 0 : slash + 1)) {
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        name += alnum ? c : '_';
    }
    return name;
}

} // namespace halvo::test
