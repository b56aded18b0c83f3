// Replacing a file whole on Linux: the new contents go into a temporary file with a short name
// in the target's folder, renamed over the target once complete, so that the target is never
// left half written and a name near the system's limits still fits. Used on one thread.
#pragma once

#include <string>
#include <sys/stat.h>

namespace halvo::os {

// The file a write to path reaches: path itself, or the end of its chain of symbolic links,
// which need not exist yet. False, with errno set, for a loop of links or an unreadable one.
bool followLinks(const std::string& path, std::string& target);

class FileReplacement {
public:
    FileReplacement() = default;
    ~FileReplacement(); // discards what was not committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Told the folder and the name of a temporary just before it is created, so that a signal
    // handler can know it before it exists; told folder -1 when that name was taken already.
    using Announce = void (*)(void* context, int folder, const char* name);

    // Creates the temporary file beside target, with the mode of keepModeOf when given (else
    // the usual mode of new files). False, with errno set, when it cannot be made.
    bool open(const std::string& target, const struct stat* keepModeOf = nullptr,
              Announce announce = nullptr, void* context = nullptr);
    int fd() const { return fileFd; }
    // Makes the contents durable and renames them over the target. False, with errno set and
    // the temporary removed, when any step fails.
    bool commit();
    void discard();

    // For a signal handler: unlinkat(folder(), temporaryName(), 0) removes what is pending.
    int folder() const { return dirFd; }
    const char* temporaryName() const { return name; }

private:
    void closeAll();

    int dirFd = -1;
    int fileFd = -1;
    char name[16] = {};
    std::string targetName; // the target's last component
};

} // namespace halvo::os
