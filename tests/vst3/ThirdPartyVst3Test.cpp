// The VST 3 host side against modules that no one here wrote: VST 3 bundles installed under
// /usr/lib/vst3 (skipped where none is installed) load, show their parameters, process, keep
// their state and close through host/ as through a workstation, mono ones included.
#include "host/Plugin.h"
#include "host/Vst3Plugin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

using namespace halvo::host;

namespace {

std::vector<std::string> installedBundles(std::size_t limit) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/vst3", ec)) {
        if (entry.path().extension() == ".vst3" && !vst3BinaryPath(entry.path().string()).empty()) {
            found.push_back(entry.path().string());
        }
    }
    std::sort(found.begin(), found.end());
    if (found.size() > limit) {
        found.resize(limit);
    }
    return found;
}

TEST(ThirdParty, InstalledVst3ModulesLoadProcessKeepStateAndClose) {
    const std::vector<std::string> bundles = installedBundles(6);
    if (bundles.empty()) {
        GTEST_SKIP() << "no VST 3 bundle for this system under /usr/lib/vst3";
    }
    for (const std::string& path : bundles) {
        SCOPED_TRACE(path);
        std::string error;
        std::unique_ptr<Plugin> plugin = openPlugin(path, error);
        ASSERT_TRUE(plugin) << error;
        EXPECT_EQ(plugin->formatName(), "VST 3");
        EXPECT_FALSE(plugin->pluginName().empty());
        EXPECT_GE(plugin->parameterCount(), 0);
        ASSERT_TRUE(plugin->start(48000.0, 256, error)) << error;
        EXPECT_GE(plugin->latency(), 0);

        std::vector<float> in(256), out0(256, 7.0f), out1(256, 7.0f);
        for (int k = 0; k < 256; ++k) {
            in[static_cast<std::size_t>(k)] = 0.3f * std::sin(0.05f * static_cast<float>(k));
        }
        const float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {out0.data(), out1.data()};
        for (int block = 0; block < 20; ++block) {
            plugin->process(inputs, outputs, 256, nullptr, 0);
        }
        for (int k = 0; k < 256; ++k) {
            ASSERT_TRUE(std::isfinite(out0[static_cast<std::size_t>(k)]));
            ASSERT_TRUE(std::isfinite(out1[static_cast<std::size_t>(k)]));
        }
        EXPECT_NE(out0, std::vector<float>(256, 7.0f)); // it wrote its output

        // The state comes back (a module with no parameters may keep none it can read
        // again); a parameter set through the controller reads back.
        const std::vector<unsigned char> state = plugin->saveState();
        if (plugin->parameterCount() > 0) {
            ASSERT_FALSE(state.empty());
            EXPECT_TRUE(plugin->loadState(state));
        }
        for (std::int32_t i = 0; i < plugin->parameterCount(); ++i) {
            if (plugin->parameterInfo(i).steps == 0) {
                plugin->setParameter(i, 0.25f);
                plugin->process(inputs, outputs, 256, nullptr, 0);
                EXPECT_NEAR(plugin->getParameter(i), 0.25f, 1e-3f) << plugin->parameterInfo(i).name;
                break;
            }
        }
        plugin->stop();
    }
}

} // namespace
