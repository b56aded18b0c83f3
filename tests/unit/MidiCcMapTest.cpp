// The controller map: its settings path, the read with defaults, the sorted insert,
// applyController and the write-back of all eight keys.
#include "frame/MidiCcMap.h"
#include "platform/os/Os.h"
#include "tests/TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using halvo::MidiCcMap;
using halvo::test::TempDir;

namespace {

// Records what the map asks of its instance.
struct Recorder : halvo::ParameterTarget {
    void setParameterAutomated(std::int32_t index, float value) override {
        calls.emplace_back(index, value);
    }
    std::vector<std::pair<std::int32_t, float>> calls;
};

using Calls = std::vector<std::pair<std::int32_t, float>>;

struct PathCase {
    const char* module;
    const char* settings; // "" when there is none
};

TEST(MidiCcMapPath, ExtensionOfTheFileNameBecomesIni) {
    // The longest settings path that fits, with its NUL, is the system's limit.
    constexpr std::size_t kLimit = halvo::kSettingsPathSize;
    const std::string deep = "/" + std::string(kLimit + 40, 'd') + "/Halvo.so";
    const std::string fits = "/" + std::string(kLimit - 10, 'f') + "/Hal.so";
    const std::string tooLong = "/" + std::string(kLimit - 9, 'f') + "/Hal.so";
    const PathCase cases[] = {
        {"/usr/lib/vst/Halvo.so", "/usr/lib/vst/Halvo.ini"},
        {"C:\\Plug-Ins\\Halvo.dll", "C:\\Plug-Ins\\Halvo.ini"},
        {"/home/me/lib.v2/Halvo", "/home/me/lib.v2/Halvo.ini"}, // a "." in a folder is none
        {"C:\\a.b\\Halvo", "C:\\a.b\\Halvo.ini"},
        {"Halvo", "Halvo.ini"},
        {"/x/Halvo.so.1", "/x/Halvo.so.ini"}, // the last "." counts
        {"/x/Halvo.", "/x/Halvo.ini"},
        {fits.c_str(), nullptr},
        {tooLong.c_str(), ""},
        {deep.c_str(), ""},
        {"", ""},
    };
    for (const PathCase& c : cases) {
        char out[halvo::kSettingsPathSize];
        std::memset(out, 'x', sizeof out);
        const bool ok = MidiCcMap::settingsPathFor(c.module, out, sizeof out);
        if (c.settings == nullptr) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(std::strlen(out), sizeof out - 1);
        } else {
            EXPECT_EQ(ok, c.settings[0] != 0) << c.module;
            EXPECT_STREQ(out, c.settings);
        }
    }
}

TEST(MidiCcMap, WithoutFileTheDefaultsAreUsedAndWrittenBack) {
    TempDir dir;
    const std::string path = dir.path("Halvo.ini").string();
    Recorder effect;
    {
        MidiCcMap map(&effect, path.c_str());
        const std::array<std::int32_t, 8> controllers{7, 10, 14, 19, 23, 26, 29, 41};
        const std::array<std::int32_t, 8> params{0, 1, 3, 4, 7, 5, 6, 2};
        EXPECT_EQ(map.controllers, controllers);
        EXPECT_EQ(map.params, params);
        const int defaults[8] = {7, 10, 41, 14, 19, 26, 29, 23};
        for (int i = 0; i < 8; ++i) {
            effect.calls.clear();
            map.applyController(defaults[i], 0.25f);
            EXPECT_EQ(effect.calls, (Calls{{i, 0.25f}}));
        }
        effect.calls.clear();
        for (int c : {0, 1, 8, 127, 255, -1}) {
            map.applyController(c, 0.5f);
        }
        EXPECT_TRUE(effect.calls.empty());
    }
    EXPECT_EQ(TempDir::layout(TempDir::read(path)),
              TempDir::layout("[midicc]\nVol=7\nBal=10\nMod=41\nBndRng=14\nMix=19\n"
                              "Pitch=26\nFormant=29\nRobot=23\n"));
}

TEST(MidiCcMap, OneControllerMovesEveryParameterAssignedToItInTableOrder) {
    TempDir dir;
    const std::string path = dir.path("Halvo.ini").string();
    TempDir::write(path, "[midicc]\nPitch=1\nMix=1\nRobot=1\n");
    Recorder effect;
    MidiCcMap map(&effect, path.c_str());
    map.applyController(1, 1.0f);
    EXPECT_EQ(effect.calls, (Calls{{4, 1.0f}, {5, 1.0f}, {7, 1.0f}}));
    effect.calls.clear();
    map.applyController(19, 1.0f); // Mix's default no longer applies
    map.applyController(23, 1.0f);
    EXPECT_TRUE(effect.calls.empty());
}

TEST(MidiCcMap, UnassignedNumbersAreKeptOrDroppedAndWrittenBackAsTheRuleSays) {
    TempDir dir;
    const std::string path = dir.path("Halvo.ini").string();
    // 0 and numbers above 127 are kept but never match; 255 and above are not kept at all.
    TempDir::write(path, "[midicc]\nVol=0\nBal=255\nMod=1000\nBndRng=200\nMix=-3\n");
    Recorder effect;
    {
        MidiCcMap map(&effect, path.c_str());
        const std::array<std::int32_t, 8> controllers{-3, 0, 23, 26, 29, 200, 255, 255};
        const std::array<std::int32_t, 8> params{4, 0, 7, 5, 6, 3, -1, -1};
        EXPECT_EQ(map.controllers, controllers);
        EXPECT_EQ(map.params, params);
        for (int c : {0, 7, 10, 41, 14, 255, 1000}) {
            map.applyController(c, 0.5f);
        }
        EXPECT_TRUE(effect.calls.empty());
    }
    EXPECT_EQ(TempDir::layout(TempDir::read(path)),
              TempDir::layout("[midicc]\nVol=0\nBal=0\nMod=0\nBndRng=200\nMix=-3\n"
                              "Pitch=26\nFormant=29\nRobot=23\n"));
}

TEST(MidiCcMap, HandEditsElsewhereInTheFileSurviveTheWriteBack) {
    TempDir dir;
    const std::string path = dir.path("Halvo.ini").string();
    const std::string before = "; controller assignments\n[window]\nx=3\n\n[midicc]\nMix=5\n";
    TempDir::write(path, before);
    { MidiCcMap map(nullptr, path.c_str()); }
    EXPECT_EQ(TempDir::layout(TempDir::read(path)),
              TempDir::layout("; controller assignments\n[window]\nx=3\n\n[midicc]\nMix=5\n"
                              "Vol=7\nBal=10\nMod=41\nBndRng=14\nPitch=26\nFormant=29\n"
                              "Robot=23\n"));
}

TEST(MidiCcMap, TheUsersLinesStayWhereTheirValuesDoNotChange) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows writes every key with its own profile functions";
#endif
    TempDir dir;
    const std::string path = dir.path("Halvo.ini").string();
    // Mod = 1000 is not kept, so it is written back as 0; the others read as they are written.
    TempDir::write(path, "[midicc]\nVol = 11 ; volume knob\n; mine\nbal=0x0A\nMod = 1000\n");
    { MidiCcMap map(nullptr, path.c_str()); }
    EXPECT_EQ(TempDir::layout(TempDir::read(path)),
              TempDir::layout("[midicc]\nVol = 11 ; volume knob\n; mine\nbal=0x0A\nMod=0\n"
                              "BndRng=14\nMix=19\nPitch=26\nFormant=29\nRobot=23\n"));
}

#ifndef _WIN32
TEST(MidiCcMap, ASettingsPathLongerThanWindowsAllowsWorks) {
    TempDir dir;
    std::filesystem::path folder = dir.root();
    for (int i = 0; i < 4; ++i) {
        folder /= std::string(80, static_cast<char>('a' + i));
    }
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "Halvo.ini").string();
    ASSERT_GT(path.size(), 330u);
    TempDir::write(path, "[midicc]\nVol=11\n");
    {
        MidiCcMap map(nullptr, path.c_str());
        EXPECT_EQ(map.controllers[0], 10); // Bal's default, then Vol's 11
        EXPECT_EQ(map.controllers[1], 11);
        EXPECT_EQ(map.params[1], 0);
    }
    EXPECT_EQ(halvo::os::readProfileInt("midicc", "Robot", -1, path.c_str()), 23);
}
#endif

TEST(MidiCcMap, WithoutAUsablePathTheDefaultsHoldAndNothingIsWritten) {
    TempDir dir;
    const std::string tooLong =
        dir.path(std::string(halvo::kSettingsPathSize, 'n') + ".ini").string();
    Recorder effect;
    for (const char* path : {static_cast<const char*>(nullptr), "", tooLong.c_str()}) {
        MidiCcMap map(&effect, path);
        EXPECT_EQ(map.path[0], 0);
        map.applyController(26, 0.5f);
    }
    EXPECT_EQ(effect.calls, (Calls{{5, 0.5f}, {5, 0.5f}, {5, 0.5f}}));
    EXPECT_TRUE(std::filesystem::is_empty(dir.root()));
}

} // namespace
