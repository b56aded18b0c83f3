// Halvo.dll among the Windows loader's modules: its resources, the factory bank found through
// the loaded module named Halvo, and the settings file beside the DLL, read and written
// through the profile functions. Each test works on its own copy of the DLL.
#include "host/VstHost.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace halvo::host;

namespace {

constexpr int kFrames = 256;

std::string fullPath(const std::string& path) {
    char buffer[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, buffer, nullptr);
    return n > 0 && n < MAX_PATH ? std::string(buffer) : path;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void removeTree(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") {
                continue;
            }
            const std::string path = dir + "\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                removeTree(path);
            } else {
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    RemoveDirectoryA(dir.c_str());
}

// A fresh folder of the scratch area holding a copy of the DLL under the given file name.
std::string copyOfThePlugin(const std::string& folder, const std::string& fileName) {
    const std::string scratch = fullPath(HALVO_SCRATCH_DIR);
    const std::string dir = scratch + "\\" + folder;
    CreateDirectoryA(scratch.c_str(), nullptr);
    removeTree(dir);
    EXPECT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
    const std::string dll = dir + "\\" + fileName;
    EXPECT_TRUE(CopyFileA(fullPath(HALVO_PLUGIN_PATH).c_str(), dll.c_str(), FALSE)) << dll;
    return dll;
}

struct Instance {
    explicit Instance(const std::string& path) {
        std::string error;
        library = PluginLibrary::load(path, error);
        EXPECT_TRUE(library) << error;
        if (library) {
            plugin = PluginInstance::create(*library, std::make_shared<HostState>(), error);
            EXPECT_TRUE(plugin) << error;
        }
    }
    // Runs a few blocks of a test tone; the controller messages act between slices.
    void process(int blocks) {
        std::vector<float> in(kFrames), out0(kFrames), out1(kFrames);
        float* inputs[] = {in.data(), in.data()};
        float* outputs[] = {out0.data(), out1.data()};
        for (int b = 0; b < blocks; ++b) {
            for (int k = 0; k < kFrames; ++k) {
                in[static_cast<size_t>(k)] =
                    0.3f * std::sin(0.05f * static_cast<float>(b * kFrames + k));
            }
            plugin->processReplacing(inputs, outputs, kFrames);
            for (int k = 0; k < kFrames; ++k) {
                ASSERT_TRUE(std::isfinite(out0[static_cast<size_t>(k)]));
                ASSERT_TRUE(std::isfinite(out1[static_cast<size_t>(k)]));
            }
        }
    }
    void end() {
        plugin.reset();
        library.reset();
    }
    std::unique_ptr<PluginLibrary> library;
    std::unique_ptr<PluginInstance> plugin;
};

std::string iniBeside(const std::string& dll) {
    return dll.substr(0, dll.rfind('.')) + ".ini";
}

struct DefaultController {
    const char* key;
    int controller;
};
constexpr DefaultController kDefaults[] = {{"Vol", 7},      {"Bal", 10},  {"Mod", 41},
                                           {"BndRng", 14},  {"Mix", 19},  {"Pitch", 26},
                                           {"Formant", 29}, {"Robot", 23}};

TEST(WindowsResources, EveryListedResourceIsInTheDllAsTheBuildListsIt) {
    HMODULE module = LoadLibraryA(fullPath(HALVO_PLUGIN_PATH).c_str());
    ASSERT_NE(module, nullptr);
    std::ifstream list(HALVO_RESOURCE_LIST);
    ASSERT_TRUE(list) << HALVO_RESOURCE_LIST;
    const std::string listPath = HALVO_RESOURCE_LIST;
    const std::string folder = listPath.substr(0, listPath.find_last_of("/\\") + 1);
    bool factoryBank = false;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string type, file;
        int id = 0;
        if (line.empty() || line[0] == '#' || !(fields >> type >> id >> file)) {
            continue;
        }
        SCOPED_TRACE(line);
        // A BITMAP resource is the file without its 14-byte file header.
        std::vector<unsigned char> expected = readFile(folder + file);
        ASSERT_FALSE(expected.empty());
        const bool bitmap = type == "BITMAP";
        if (bitmap) {
            ASSERT_GT(expected.size(), 14u);
            expected.erase(expected.begin(), expected.begin() + 14);
        }
        HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(id),
                                   bitmap ? MAKEINTRESOURCEA(2) : type.c_str());
        ASSERT_NE(info, nullptr);
        const auto* data =
            static_cast<const unsigned char*>(LockResource(LoadResource(module, info)));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::vector<unsigned char>(data, data + SizeofResource(module, info)), expected);
        factoryBank = factoryBank || (type == "FXB" && id == 218);
    }
    EXPECT_TRUE(factoryBank) << "the list names no factory bank";
    FreeLibrary(module);
}

TEST(WindowsModule, TheFactoryBankComesOnlyThroughAModuleNamedHalvo) {
    const std::string named = copyOfThePlugin("named", "Halvo.dll");
    const std::string renamed = copyOfThePlugin("renamed", "Voice.dll");
    // No module called Halvo may be loaded while the renamed copy looks for one.
    ASSERT_EQ(GetModuleHandleA("Halvo"), nullptr);
    {
        Instance voice(renamed);
        ASSERT_TRUE(voice.plugin);
        for (int p = 0; p < 16; ++p) {
            EXPECT_EQ(voice.plugin->getString(effGetProgramNameIndexed, p), "None") << p;
        }
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(voice.plugin->getParameter(i), 0.0f) << i;
        }
        voice.plugin->start(44100.0f, kFrames);
        voice.process(8);
    }
    EXPECT_EQ(GetModuleHandleA("Voice"), nullptr) << "the renamed copy stayed loaded";

    Instance halvo(named);
    ASSERT_TRUE(halvo.plugin);
    EXPECT_EQ(halvo.plugin->getString(effGetProgramNameIndexed, 0), "MaleToFemale");
    EXPECT_EQ(halvo.plugin->getParameter(0), 0.5f);
}

TEST(WindowsSettings, SettingsFileBesideTheDllIsWrittenWhenAnInstanceEnds) {
    const std::string dll = copyOfThePlugin("settings", "Halvo.dll");
    const std::string ini = iniBeside(dll);
    Instance first(dll);
    ASSERT_TRUE(first.plugin);
    EXPECT_FALSE(exists(ini)) << "the settings file is only written when an instance ends";
    first.end();
    ASSERT_TRUE(exists(ini));
    for (const DefaultController& d : kDefaults) {
        EXPECT_EQ(GetPrivateProfileIntA("midicc", d.key, -1, ini.c_str()), d.controller) << d.key;
    }

    // A hand edit is read by the next instance and kept when it writes the file back.
    ASSERT_TRUE(WritePrivateProfileStringA("midicc", "Pitch", "1", ini.c_str()));
    Instance second(dll);
    ASSERT_TRUE(second.plugin);
    second.plugin->start(44100.0f, kFrames);
    second.plugin->setParameter(5, 0.0f);
    second.plugin->sendMidi({{0xB0, 1, 127}}, {0});
    second.process(2);
    EXPECT_EQ(second.plugin->getParameter(5), 1.0f) << "controller 1 did not move Pitch";
    second.end();
    EXPECT_EQ(GetPrivateProfileIntA("midicc", "Pitch", -1, ini.c_str()), 1);
    EXPECT_EQ(GetPrivateProfileIntA("midicc", "Vol", -1, ini.c_str()), 7);
}

TEST(WindowsSettings, ASettingsFileThatCannotBeWrittenIsIgnored) {
    const std::string dll = copyOfThePlugin("blocked", "Halvo.dll");
    // A folder where the file should be: reading gives the defaults and writing fails.
    const std::string ini = iniBeside(dll);
    ASSERT_TRUE(CreateDirectoryA(ini.c_str(), nullptr));
    Instance blocked(dll);
    ASSERT_TRUE(blocked.plugin);
    blocked.plugin->start(44100.0f, kFrames);
    blocked.plugin->sendMidi({{0xB0, 7, 127}}, {0});
    blocked.process(2);
    EXPECT_EQ(blocked.plugin->getParameter(0), 1.0f) << "the default controller 7 did not move Vol";
    blocked.end();
    EXPECT_NE(GetFileAttributesA(ini.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

} // namespace
