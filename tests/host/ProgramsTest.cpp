// Black-box: programs, the state chunk and the factory bank, through the built plug-in.
#include "host/VstHost.h"
#include "tests/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace halvo::host;
using halvo::test::TempDir;

namespace {

// The factory programs as the bank must hold them: name, then the bit patterns of Vol, Bal,
// Mod, BndRng, Mix, Pitch, Formant and Robot.
struct Factory {
    const char* name;
    const char* values[8];
};
// clang-format off
const Factory kFactory[16] = {
    {"MaleToFemale", {"3f000000", "111e0e30", "00000000", "00000000", "3f800000", "3f800000", "3f2e147b", "00000000"}},
    {"FemaleToMale", {"3f000000", "111e0e58", "00000000", "00000000", "3f800000", "00000000", "3e851eb8", "00000000"}},
    {"Toys",         {"3f000000", "111e0e80", "00000000", "00000000", "3f800000", "3f800000", "3f800000", "00000000"}},
    {"Bass",         {"3f000000", "111e0ea8", "00000000", "00000000", "3f800000", "00000000", "00000000", "00000000"}},
    {"Robotic",      {"3f000000", "111e0ed0", "00000000", "00000000", "3f800000", "00000000", "3f000000", "3f800000"}},
    {"None",         {"3f000000", "111e0ed0", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111e0ef8", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111e0f20", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111e0f48", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111e0f70", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111e0f98", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111e0fc0", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111ecde8", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111ecde8", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111ecde8", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
    {"None",         {"3f000000", "111e0fc0", "00000000", "00000000", "3f800000", "3f000000", "3f000000", "00000000"}},
};
// clang-format on
const char* const kNames[8] = {"Vol", "Bal", "Mod", "BndRng", "Mix", "Pitch", "Formant", "Robot"};

std::string factoryBankChunk() {
    std::string chunk = "4a93";
    char record[64];
    for (int k = 0; k < 16; ++k) {
        std::snprintf(record, sizeof record, "%02x_Name_=%s", k, kFactory[k].name);
        chunk.append(record).push_back('\0');
        for (int i = 0; i < 8; ++i) {
            std::snprintf(record, sizeof record, "%02x%s=%s", k, kNames[i], kFactory[k].values[i]);
            chunk.append(record).push_back('\0');
        }
    }
    return chunk;
}

float fromHex(const char* hex) {
    const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

struct Plugin {
    explicit Plugin(const std::string& path) {
        std::string error;
        library = PluginLibrary::load(path, error);
        EXPECT_TRUE(library) << error;
        if (library) {
            instance = PluginInstance::create(*library, state, error);
            EXPECT_TRUE(instance) << error;
        }
    }
    ~Plugin() {
        instance.reset();
        library.reset();
    }
    std::string chunk(bool isPreset) const {
        void* data = nullptr;
        const auto size = instance->dispatch(effGetChunk, isPreset ? 1 : 0, 0, &data);
        return data != nullptr
                   ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                   : std::string();
    }
    VstIntPtr setChunk(std::string data, bool isPreset) const {
        return instance->dispatch(effSetChunk, isPreset ? 1 : 0,
                                  static_cast<VstIntPtr>(data.size()), data.data());
    }
    std::string programName(int k) const {
        char text[kVstMaxProgNameLen + 1] = {};
        return instance->dispatch(effGetProgramNameIndexed, k, 0, text) != 0 ? text : "(false)";
    }
    std::vector<float> parameters() const {
        std::vector<float> v;
        for (int i = 0; i < 8; ++i) {
            v.push_back(instance->getParameter(i));
        }
        return v;
    }

    std::shared_ptr<HostState> state = std::make_shared<HostState>();
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginInstance> instance;
};

TEST(Programs, AFreshInstanceHoldsTheFactoryBankAndPlaysProgramZero) {
    Plugin p(HALVO_PLUGIN_PATH);
    ASSERT_TRUE(p.instance);
    const std::string expected = factoryBankChunk();
    ASSERT_EQ(expected.size(), 2343u);
    const std::string bank = p.chunk(false);
    ASSERT_EQ(bank.size(), 3508u);
    EXPECT_EQ(bank.substr(0, expected.size()), expected);
    EXPECT_EQ(bank.substr(expected.size()), std::string(3508 - expected.size(), '\0'));

    std::string preset = "4a93";
    for (int i = 0; i < 8; ++i) {
        preset.append(kNames[i]).append("=").append(kFactory[0].values[i]).push_back('\0');
    }
    preset.resize(1204, '\0');
    EXPECT_EQ(p.chunk(true), preset);

    EXPECT_EQ(p.instance->dispatch(effGetProgram), 0);
    EXPECT_EQ(p.instance->getString(effGetProgramName), "MaleToFemale");
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(p.instance->getParameter(i), fromHex(kFactory[0].values[i])) << kNames[i];
    }
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(p.programName(k), kFactory[k].name);
    }
    EXPECT_EQ(p.programName(16), "(false)");
    EXPECT_EQ(p.programName(-1), "(false)");
}

TEST(Programs, SelectingAProgramAppliesItAndOutOfRangeNumbersDoNothing) {
    Plugin p(HALVO_PLUGIN_PATH);
    ASSERT_TRUE(p.instance);
    p.instance->dispatch(effSetProgram, 0, 4);
    EXPECT_EQ(p.instance->dispatch(effGetProgram), 4);
    EXPECT_EQ(p.instance->getString(effGetProgramName), "Robotic");
    EXPECT_EQ(p.instance->getParameter(7), 1.0f);
    EXPECT_EQ(p.instance->getParameter(5), 0.0f);
    for (VstIntPtr bad : {16, -1, 1000}) {
        p.instance->dispatch(effSetProgram, 0, bad);
        EXPECT_EQ(p.instance->dispatch(effGetProgram), 4);
    }
    EXPECT_EQ(p.instance->dispatch(effBeginSetProgram), 1);
    EXPECT_EQ(p.instance->dispatch(effEndSetProgram), 1);

    char name[64] = "A name much longer than twenty-three";
    p.instance->dispatch(effSetProgramName, 0, 0, name);
    EXPECT_EQ(p.instance->getString(effGetProgramName), "A name much longer than");
    EXPECT_EQ(p.programName(4), "A name much longer than");
}

TEST(Programs, ABankSavedAndLoadedBackRestoresWhatTheHostHeardAndSaw) {
    Plugin p(HALVO_PLUGIN_PATH);
    ASSERT_TRUE(p.instance);
    p.instance->dispatch(effSetProgram, 0, 2);
    p.instance->setParameter(6, 0.3f);
    const std::string bank = p.chunk(false);
    const std::string preset = p.chunk(true);
    const std::vector<float> heard = p.parameters();

    for (int k = 0; k < 16; ++k) {
        p.instance->dispatch(effSetProgram, 0, k);
        char name[] = "changed";
        p.instance->dispatch(effSetProgramName, 0, 0, name);
        for (int i = 0; i < 8; ++i) {
            p.instance->setParameter(i, 0.125f);
        }
    }
    p.instance->dispatch(effSetProgram, 0, 2);
    EXPECT_EQ(p.setChunk(bank, false), 1);
    EXPECT_EQ(p.chunk(false), bank);
    EXPECT_EQ(p.chunk(true), preset);
    EXPECT_EQ(p.parameters(), heard);
    EXPECT_EQ(p.programName(0), "MaleToFemale");

    // A preset goes into the current program only.
    p.instance->dispatch(effSetProgram, 0, 5);
    EXPECT_EQ(p.setChunk(preset, true), 1);
    EXPECT_EQ(p.parameters(), heard);
    EXPECT_EQ(p.programName(5), "None"); // a preset carries no name
    EXPECT_EQ(p.setChunk(std::string(100, 'x'), true), 0);
}

TEST(Programs, ARenamedLibraryFindsNoBankAndStillWorks) {
    TempDir dir;
    const auto copy =
        dir.path("Other" + std::filesystem::path(HALVO_PLUGIN_PATH).extension().string());
    std::filesystem::copy_file(HALVO_PLUGIN_PATH, copy);
    {
        Plugin p(copy.string());
        ASSERT_TRUE(p.instance);
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(p.programName(k), "None");
        }
        EXPECT_EQ(p.parameters(), std::vector<float>(8, 0.0f));
        p.instance->start(44100.0f, 256);
        std::vector<float> in(256, 0.25f), out0(256, 1.0f), out1(256, 1.0f);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {out0.data(), out1.data()};
        p.instance->processReplacing(inputs, outputs, 256);
        for (float v : out0) {
            EXPECT_EQ(v, 0.0f); // Vol is 0
        }
        EXPECT_EQ(p.setChunk(p.chunk(false), false), 1);
        p.instance->stop();
    }
}

} // namespace

TEST(Programs, EveryCopyLoadedTogetherFindsItsOwnBank) {
    // Copies from other folders, loaded beside the first: each named copy starts with the
    // factory programs, a renamed one with "None" even while named copies are loaded.
    TempDir dir;
    const std::string extension = std::filesystem::path(HALVO_PLUGIN_PATH).extension().string();
    const std::string name = std::filesystem::path(HALVO_PLUGIN_PATH).filename().string();
    std::filesystem::create_directory(dir.path("a"));
    std::filesystem::create_directory(dir.path("b"));
    const struct {
        std::filesystem::path path;
        const char* program0;
    } copies[] = {
        {HALVO_PLUGIN_PATH, "MaleToFemale"},
        {dir.path("a") / name, "MaleToFemale"},
        {dir.path("b") / name, "MaleToFemale"},
        {dir.path("Other" + extension), "None"},
    };
    std::vector<std::unique_ptr<Plugin>> loaded;
    for (const auto& c : copies) {
        SCOPED_TRACE(c.path.string());
        if (c.path != HALVO_PLUGIN_PATH) {
            std::filesystem::copy_file(HALVO_PLUGIN_PATH, c.path);
        }
        loaded.push_back(std::make_unique<Plugin>(c.path.string()));
        ASSERT_TRUE(loaded.back()->instance);
        EXPECT_EQ(loaded.back()->programName(0), c.program0);
    }
}
