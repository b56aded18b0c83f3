// The controller map: read from the settings file at construction, applied on the audio
// thread, written back at destruction.
#include "MidiCcMap.h"

#include "core/ParamSpec.h"
#include "platform/os/Os.h"

#include <cstring>

namespace halvo {

MidiCcMap::MidiCcMap(ParameterTarget* target, const char* settingsPath)
    : paramTable(kParamSpecs.data()), target(target) {
    if (settingsPath != nullptr && std::strlen(settingsPath) < sizeof path) {
        std::memcpy(path, settingsPath, std::strlen(settingsPath) + 1);
    }
    read();
}

MidiCcMap::~MidiCcMap() {
    write();
}

bool MidiCcMap::settingsPathFor(const char* modulePath, char* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) {
        return false;
    }
    out[0] = 0;
    if (modulePath == nullptr || modulePath[0] == 0) {
        return false;
    }
    const std::size_t length = std::strlen(modulePath);
    // The extension is the file name's last "."; a "." in a folder name is none.
    std::size_t nameStart = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (modulePath[i] == '/' || modulePath[i] == '\\') {
            nameStart = i + 1;
        }
    }
    std::size_t stem = length;
    for (std::size_t i = length; i > nameStart; --i) {
        if (modulePath[i - 1] == '.') {
            stem = i - 1;
            break;
        }
    }
    static constexpr char kExtension[] = ".ini";
    if (stem + sizeof kExtension > capacity) {
        return false; // no settings file rather than a cut path naming another file
    }
    std::memcpy(out, modulePath, stem);
    std::memcpy(out + stem, kExtension, sizeof kExtension);
    return true;
}

void MidiCcMap::read() {
    controllers.fill(kEmptyController);
    params.fill(-1);
    if (path[0] == 0) {
        for (int i = 0; i < kHostParamCount; ++i) {
            insert(paramTable[i].defaultCc, i);
        }
        return;
    }
    for (int i = 0; i < kHostParamCount; ++i) {
        const ParamSpec& row = paramTable[i];
        insert(os::readProfileInt(kSettingsSection, row.name, row.defaultCc, path), i);
    }
}

void MidiCcMap::insert(std::int32_t controller, std::int32_t param) {
    int j = 0;
    while (j < count && controllers[static_cast<size_t>(j)] <= controller) {
        ++j;
    }
    if (j == count) {
        return; // 255 or more: not stored
    }
    for (int k = count - 1; k > j; --k) {
        controllers[static_cast<size_t>(k)] = controllers[static_cast<size_t>(k - 1)];
        params[static_cast<size_t>(k)] = params[static_cast<size_t>(k - 1)];
    }
    controllers[static_cast<size_t>(j)] = controller;
    params[static_cast<size_t>(j)] = param;
}

void MidiCcMap::write() const {
    if (path[0] == 0) {
        return;
    }
    const char* keys[kHostParamCount];
    int values[kHostParamCount];
    for (int i = 0; i < kHostParamCount; ++i) {
        std::int32_t controller = 0;
        for (int j = 0; j < count; ++j) {
            if (params[static_cast<size_t>(j)] == i) {
                controller = controllers[static_cast<size_t>(j)];
                break;
            }
        }
        keys[i] = paramTable[i].name;
        values[i] = static_cast<int>(controller);
    }
    // All eight at once, so that instances closing together lose none. A failed write (a
    // read-only folder, a full disk) leaves the old file as it was.
    os::writeProfileInts(kSettingsSection, keys, values, kHostParamCount, path);
}

void MidiCcMap::applyController(std::int32_t controller, float value) {
    if (controller == 0 || target == nullptr) {
        return;
    }
    for (int j = 0; j < count; ++j) {
        // An empty entry holds no parameter and matches nothing, whatever number arrives.
        if (controllers[static_cast<size_t>(j)] == controller &&
            params[static_cast<size_t>(j)] >= 0) {
            target->setParameterAutomated(params[static_cast<size_t>(j)], value);
        }
    }
}

} // namespace halvo
