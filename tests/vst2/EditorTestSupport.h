// Shared by the editor and toolkit tests: the plug-in's resources registered for the test
// program (read from the source tree, as the build embeds them into the module), a host
// that records the editor's traffic, and helpers to look at what a window shows.
#pragma once

#include "platform/os/Os.h"
#include "platform/toolkit/Backend.h"
#include "platform/vst/VstDefs.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace halvo::test {

inline std::filesystem::path sourceRoot() {
    // This header lives in tests/unit of the source tree.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

// Registers every resource of resources/resources.txt with the OS layer for this program and
// answers whether the program can now read them (the Windows layer reads only resources
// linked into a module, which this test program has not).
inline bool registerPluginResources() {
    static std::once_flag once;
    std::call_once(once, [] {
        static std::vector<std::vector<unsigned char>> storage;
        static std::vector<std::string> types;
        static std::vector<os::ResourceEntry> table;
        const std::filesystem::path folder = sourceRoot() / "resources";
        std::ifstream list(folder / "resources.txt");
        std::string line;
        std::vector<std::pair<std::string, int>> keys;
        while (std::getline(list, line)) {
            if (line.empty() || line[0] == '#') {
                continue;
            }
            std::istringstream fields(line);
            std::string type;
            int id = 0;
            std::string name;
            fields >> type >> id >> name;
            std::ifstream file(folder / name, std::ios::binary);
            std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
            if (type == "BITMAP" && bytes.size() > 14) {
                bytes.erase(bytes.begin(), bytes.begin() + 14); // as a Windows BITMAP resource
            }
            storage.push_back(std::move(bytes));
            types.push_back(type);
            keys.emplace_back(type, id);
        }
        for (size_t i = 0; i < storage.size(); ++i) {
            table.push_back(
                {types[i].c_str(), keys[i].second, storage[i].data(), storage[i].size()});
        }
        os::registerResources(table.data(), table.size());
    });
    os::ResourceData panel;
    return os::findResource(os::ownModule(), "BITMAP", 227, panel);
}

constexpr const char* kNoResources = "the plug-in's resources are not readable in this program";

// What a host saw of the editor: automation, gesture begins and ends, in order.
struct EditorHostLog {
    struct Call {
        VstInt32 opcode;
        VstInt32 index;
        float value;
    };
    std::mutex lock;
    std::vector<Call> calls;

    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        calls.clear();
    }
    std::vector<Call> snapshot() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::vector<Call> of(VstInt32 opcode) {
        std::vector<Call> out;
        for (const Call& c : snapshot()) {
            if (c.opcode == opcode) {
                out.push_back(c);
            }
        }
        return out;
    }
};

inline EditorHostLog& editorHostLog() {
    static EditorHostLog log;
    return log;
}

inline VstIntPtr VSTCALLBACK recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr,
                                           void*, float opt) {
    if (opcode == audioMasterVersion) {
        return 2400;
    }
    if (opcode == audioMasterAutomate || opcode == audioMasterBeginEdit ||
        opcode == audioMasterEndEdit) {
        EditorHostLog& log = editorHostLog();
        std::lock_guard<std::mutex> guard(log.lock);
        log.calls.push_back({opcode, index, opt});
    }
    return 0;
}

// The pixels of one rectangle of an image.
inline std::vector<std::uint32_t> crop(const toolkit::Image& image, int left, int top, int width,
                                       int height) {
    std::vector<std::uint32_t> out;
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            out.push_back(image.at(x, y));
        }
    }
    return out;
}

} // namespace halvo::test
