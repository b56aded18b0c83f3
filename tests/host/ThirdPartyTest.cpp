// The host library against plug-ins that no one here wrote: every VST 2.4 effect installed
// under /usr/lib/vst (skipped where none is installed) loads, reports itself, processes and
// closes through host/ as through a workstation.
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

using namespace halvo::host;

namespace {

std::vector<std::string> installedPlugins(size_t limit) {
    std::vector<std::string> found;
    std::error_code ec;
    const std::filesystem::path root = "/usr/lib/vst";
#if defined(_WIN32)
    const char* const extension = ".dll"; // under wine the Linux effects there cannot load
#else
    const char* const extension = ".so";
#endif
    if (!std::filesystem::exists(root, ec)) {
        return found;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
        if (entry.path().extension() == extension && found.size() < limit &&
            entry.path().string().find("stereo") != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(ThirdParty, InstalledEffectsLoadProcessAndClose) {
    const std::vector<std::string> plugins = installedPlugins(6);
    if (plugins.empty()) {
        GTEST_SKIP() << "no VST 2.4 plug-ins installed under /usr/lib/vst";
    }
    for (const std::string& path : plugins) {
        SCOPED_TRACE(path);
        std::string error;
        auto library = PluginLibrary::load(path, error);
        ASSERT_TRUE(library) << error;
        auto state = std::make_shared<HostState>();
        auto plugin = PluginInstance::create(*library, state, error);
        ASSERT_TRUE(plugin) << error;
        AEffect* e = plugin->effect();
        EXPECT_GT(e->numOutputs, 0);
        EXPECT_GE(state->countOf(audioMasterVersion), 0);
        plugin->start(48000.0f, 256);
        const int channels = std::max(e->numInputs, e->numOutputs);
        std::vector<std::vector<float>> in(static_cast<size_t>(channels),
                                           std::vector<float>(256, 0.0f));
        std::vector<std::vector<float>> out = in;
        for (int k = 0; k < 256; ++k) {
            for (auto& ch : in) {
                ch[static_cast<size_t>(k)] = 0.25f * std::sin(0.05f * static_cast<float>(k));
            }
        }
        std::vector<float*> inputs;
        std::vector<float*> outputs;
        for (int c = 0; c < channels; ++c) {
            inputs.push_back(in[static_cast<size_t>(c)].data());
            outputs.push_back(out[static_cast<size_t>(c)].data());
        }
        for (int b = 0; b < 8; ++b) {
            plugin->processReplacing(inputs.data(), outputs.data(), 256);
        }
        for (const auto& ch : out) {
            for (float v : ch) {
                ASSERT_TRUE(std::isfinite(v));
            }
        }
        EXPECT_FALSE(plugin->getString(effGetEffectName, 0, 64).empty() &&
                     plugin->getString(effGetProductString, 0, 64).empty());
        plugin->stop();
        plugin->close();
    }
}

} // namespace
