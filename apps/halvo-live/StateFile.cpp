// The state file: the processor's text chunk, as it gives it.
#include "StateFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace halvo::live {

namespace {
constexpr std::size_t kLargestState = 1 << 20; // far above any chunk; a larger file is not one
}

std::string defaultStatePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != 0) {
        base = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return (base / "halvo" / "live.state").string();
}

std::string settingsPathFor(const std::string& statePath) {
    return std::filesystem::path(statePath).replace_extension(".ini").string();
}

bool readStateFile(const std::string& path, std::vector<unsigned char>& bytes, bool& absent,
                   std::string& error) {
    absent = false;
    std::error_code code;
    if (!std::filesystem::exists(path, code)) {
        absent = !code;
        if (code) {
            error = "cannot read the state " + path + ": " + code.message();
        }
        return !code;
    }
    const auto size = std::filesystem::file_size(path, code);
    if (code || size > kLargestState) {
        error = "cannot read the state " + path + ": " +
                (code ? code.message() : std::string("too large to be one"));
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    bytes.resize(static_cast<std::size_t>(size));
    if (!in ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "cannot read the state " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool writeStateFile(const std::string& path, const unsigned char* bytes, std::size_t size,
                    std::string& error) {
    const std::filesystem::path file(path);
    std::error_code code;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), code);
        if (code) {
            error = "cannot save the state to " + path + ": " + code.message();
            return false;
        }
    }
    const std::string temp = path + ".saving-" + std::to_string(getpid());
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    bool ok = out != nullptr;
    if (ok) {
        ok = std::fwrite(bytes, 1, size, out) == size;
        ok = std::fflush(out) == 0 && ok;
        ok = fsync(fileno(out)) == 0 && ok;
        ok = std::fclose(out) == 0 && ok;
    }
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot save the state to " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace halvo::live
