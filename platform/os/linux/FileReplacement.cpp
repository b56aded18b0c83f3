// FileReplacement: the temporary is made with openat in the target's folder, so that only the
// folder's path and the target's name need to fit the system's limits, never a longer name.
#include "platform/os/linux/FileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <vector>

namespace halvo::os {

namespace {

constexpr int kMaxLinks = 40;      // as the kernel follows them
constexpr int kNameAttempts = 100; // fresh names tried before giving up

// The folder part of a path and its last component.
void splitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.assign(1, '.');
        name = path;
    } else {
        folder = path.substr(0, slash == 0 ? 1 : slash);
        name = path.substr(slash + 1);
    }
}

} // namespace

bool followLinks(const std::string& path, std::string& target) {
    target = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return true; // not there yet, or the file itself
        }
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 2);
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size() - 1);
        if (n < 0) {
            return false;
        }
        if (static_cast<std::size_t>(n) >= link.size() - 1) {
            errno = ENAMETOOLONG; // the link changed while it was read
            return false;
        }
        const std::string next(link.data(), static_cast<std::size_t>(n));
        if (next.empty()) {
            errno = ENOENT;
            return false;
        }
        if (next[0] == '/') {
            target = next;
        } else {
            std::string folder, name;
            splitPath(target, folder, name);
            folder.push_back('/');
            folder.append(next);
            target.swap(folder);
        }
    }
    errno = ELOOP;
    return false;
}

FileReplacement::~FileReplacement() {
    discard();
}

bool FileReplacement::open(const std::string& target, const struct stat* keepModeOf,
                           Announce announce, void* context) {
    discard();
    std::string folderPath;
    splitPath(target, folderPath, targetName);
    if (targetName.empty()) {
        errno = EISDIR;
        return false;
    }
    dirFd = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return false;
    }
    static std::atomic<std::uint32_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                         static_cast<std::uint64_t>(::getpid()) << 32 ^
                         static_cast<std::uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15u;
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const mode_t mode = keepModeOf != nullptr ? (keepModeOf->st_mode & 07777) : 0666;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::uint64_t bits = seed >> 16;
        name[0] = '.';
        name[1] = 'h';
        for (int i = 2; i < 8; ++i) {
            name[i] = kDigits[bits % 36];
            bits /= 36;
        }
        name[8] = 0;
        if (announce != nullptr) {
            announce(context, dirFd, name);
        }
        fileFd = ::openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fileFd >= 0) {
            // A kept mode is the old file's exactly, whatever the umask.
            if (keepModeOf != nullptr && ::fchmod(fileFd, mode) != 0) {
                const int saved = errno;
                discard();
                errno = saved;
                return false;
            }
            return true;
        }
        if (announce != nullptr) {
            const int saved = errno;
            announce(context, -1, ""); // that name was not ours
            errno = saved;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    const int saved = errno;
    name[0] = 0;
    closeAll();
    errno = saved;
    return false;
}

bool FileReplacement::commit() {
    if (fileFd < 0) {
        errno = EBADF;
        return false;
    }
    bool ok = ::fsync(fileFd) == 0;
    ok = ::close(fileFd) == 0 && ok;
    fileFd = -1;
    ok = ok && ::renameat(dirFd, name, dirFd, targetName.c_str()) == 0;
    if (!ok) {
        const int saved = errno;
        discard();
        errno = saved;
        return false;
    }
    name[0] = 0;
    // Make the rename itself durable; a failure here no longer risks the contents.
    ::fsync(dirFd);
    closeAll();
    return true;
}

void FileReplacement::discard() {
    if (fileFd >= 0) {
        ::close(fileFd);
        fileFd = -1;
    }
    if (dirFd >= 0 && name[0] != 0) {
        ::unlinkat(dirFd, name, 0);
    }
    name[0] = 0;
    closeAll();
}

void FileReplacement::closeAll() {
    if (fileFd >= 0) {
        ::close(fileFd);
        fileFd = -1;
    }
    if (dirFd >= 0) {
        ::close(dirFd);
        dirFd = -1;
    }
}

} // namespace halvo::os
