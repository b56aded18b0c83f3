// Black-box: the same voice through Halvo.lv2 in real LV2 hosts' command-line tools and through
// the VST 2.4 plug-in comes out with the same bits. lv2apply (lilv-utils) runs the plug-in one
// frame per call and has no presets, so each named program's values go in as -c options in
// Mode Classic; halvo-render renders the VST 2.4 build one frame per block, unaligned, and the
// LV2 build through its own loader.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/TempDir.h"

namespace {

using halvo::test::TempDir;

struct Sound {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;
};

[[maybe_unused]] Sound readSound(const std::string& path) {
    Sound s;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        return s;
    }
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, s.samples.data(), info.frames);
    sf_close(f);
    return s;
}

// The example voice as a two-channel float file, as both tools read it.
[[maybe_unused]] bool writeStereoFloat(const Sound& mono, const std::string& path) {
    SF_INFO info{};
    info.samplerate = mono.rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        return false;
    }
    std::vector<float> both;
    for (std::size_t i = 0; i < mono.samples.size(); i += static_cast<std::size_t>(mono.channels)) {
        both.push_back(mono.samples[i]);
        both.push_back(mono.samples[i]);
    }
    sf_writef_float(f, both.data(), static_cast<sf_count_t>(both.size() / 2));
    sf_close(f);
    return true;
}

[[maybe_unused]] std::string output(const std::string& command) {
    std::string text;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
            text += buffer;
        }
        pclose(p);
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

struct NamedProgram {
    int number;
    std::string name;
};

[[maybe_unused]] std::vector<NamedProgram> namedPrograms() {
    std::vector<NamedProgram> list;
    const std::string names = output(std::string(HALVO_LV2_TTL) + " --names");
    std::size_t at = 0;
    while (at < names.size()) {
        const std::size_t end = names.find('\n', at);
        const std::string line = names.substr(at, end == std::string::npos ? end : end - at);
        const std::size_t tab = line.find('\t');
        list.push_back({std::atoi(line.substr(0, tab).c_str()), line.substr(tab + 1)});
        at = end == std::string::npos ? names.size() : end + 1;
    }
    return list;
}

TEST(Lv2Tools, Lv2applyAndHalvoRenderGiveTheVst2PluginsBitsForEveryNamedProgram) {
#if defined(HALVO_SANITIZED)
    GTEST_SKIP() << "lv2apply cannot load a sanitizer build's plug-in";
#elif !defined(HALVO_RENDER)
    GTEST_SKIP() << "this build makes no halvo-render";
#else
    if (!std::filesystem::exists("/usr/bin/lv2apply")) {
        GTEST_SKIP() << "lv2apply (lilv-utils) is not installed";
    }
    TempDir dir;
    const std::string input = dir.path("voice.wav").string();
    ASSERT_TRUE(writeStereoFloat(readSound(HALVO_EXAMPLE_VOICE), input));
    // lv2apply finds plug-ins through LV2_PATH: a folder with nothing but the bundle in it.
    std::filesystem::create_directory(dir.path("lv2"));
    std::filesystem::create_directory_symlink(HALVO_LV2_BUNDLE, dir.path("lv2") / "Halvo.lv2");
    const std::vector<NamedProgram> programs = namedPrograms();
    ASSERT_FALSE(programs.empty());
    for (const NamedProgram& program : programs) {
        SCOPED_TRACE(program.name);
        const std::string n = std::to_string(program.number);
        const std::string vst = dir.path("vst" + n + ".wav").string();
        const std::string lv2 = dir.path("lv2" + n + ".wav").string();
        const std::string lv2Render = dir.path("render" + n + ".wav").string();
        const std::string render = std::string(HALVO_RENDER) +
                                   " -q --no-align --block 1 --mode classic --program " + n + " ";
        ASSERT_EQ(std::system(
                      (render + "--plugin " + HALVO_PLUGIN_PATH + " " + input + " " + vst).c_str()),
                  0);
        ASSERT_EQ(
            std::system(
                (render + "--plugin " + HALVO_LV2_BUNDLE + " " + input + " " + lv2Render).c_str()),
            0);
        const std::string controls = output(std::string(HALVO_LV2_TTL) + " --controls " + n);
        ASSERT_EQ(std::system(("LV2_PATH=" + dir.path("lv2").string() + " lv2apply -i " + input +
                               " -o " + lv2 + " " + controls + " urn:mernok:halvo")
                                  .c_str()),
                  0);
        const Sound expected = readSound(vst);
        ASSERT_EQ(expected.channels, 2);
        ASSERT_GT(expected.samples.size(), 100000u);
        EXPECT_NE(expected.samples, readSound(input).samples); // the voice is changed
        EXPECT_TRUE(readSound(lv2).samples == expected.samples) << "lv2apply " << controls;
        EXPECT_TRUE(readSound(lv2Render).samples == expected.samples) << "halvo-render LV2";
    }
#endif
}

} // namespace
