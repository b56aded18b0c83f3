// The settings file is whatever lies beside the library. Each input is written as the file;
// the reader reads it, the writer sets one key in it, and then that key reads back as written
// while the keys around it read as before. The sanitizers catch reads and writes out of bounds.
#include "platform/os/Os.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

namespace os = halvo::os;

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void removeFolder();

const std::string& settingsPath() {
    // Never destroyed, so that the exit handler below can still use it.
    static const std::string& path = *new std::string([] {
        // In memory where there is such a folder: the writer syncs every file it writes.
        std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        folder += "/halvo-profile-fuzz-" + std::to_string(getpid());
        mkdir(folder.c_str(), 0700);
        std::atexit(removeFolder);
        return folder + "/Halvo.ini";
    }());
    return path;
}

void removeFolder() {
    const std::string& file = settingsPath();
    std::remove(file.c_str());
    rmdir(file.substr(0, file.rfind('/')).c_str());
}

struct Key {
    const char* section;
    const char* key;
};
constexpr Key kOthers[] = {{"midicc", "Mix"}, {"midicc", "pitch"}, {"other", "Vol"}, {"", "x"}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string& path = settingsPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    int before[std::size(kOthers)];
    for (std::size_t i = 0; i < std::size(kOthers); ++i) {
        before[i] = os::readProfileInt(kOthers[i].section, kOthers[i].key, 12345, path.c_str());
    }
    os::readProfileInt("midicc", "Vol", 7, path.c_str());

    check(os::writeProfileString("midicc", "Vol", "42", path.c_str()));
    check(os::readProfileInt("midicc", "Vol", 7, path.c_str()) == 42);
    check(os::readProfileInt("MIDICC", "vol", 7, path.c_str()) == 42);
    for (std::size_t i = 0; i < std::size(kOthers); ++i) {
        check(os::readProfileInt(kOthers[i].section, kOthers[i].key, 12345, path.c_str()) ==
              before[i]);
    }
    return 0;
}
