// Private-profile (INI) files on Linux, read and written with the rules of the Windows
// functions. Only a regular file is a settings file, opened without blocking. A writer edits
// the lines of its keys and keeps every other byte; it holds an advisory lock on the folder
// while it reads and replaces the file (through a link, the file linked to), through a
// temporary beside it and a rename, so that a crash or a full disk never leaves a truncated
// file and writers at the same time lose nothing of each other's.
#include "platform/os/Os.h"
#include "platform/os/linux/FileReplacement.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

namespace halvo::os {

namespace {

// A settings file larger than this is not a settings file: it is read only this far and
// never rewritten.
constexpr std::size_t kMaxProfileSize = 1u << 20;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        ca = ca >= 'A' && ca <= 'Z' ? static_cast<unsigned char>(ca + 32) : ca;
        cb = cb >= 'A' && cb <= 'Z' ? static_cast<unsigned char>(cb + 32) : cb;
        if (ca != cb) {
            return false;
        }
    }
    return true;
}

// A writer waits this long for another one's lock, then gives up.
constexpr int kLockWaitMilliseconds = 2000;
constexpr long kLockPollNanoseconds = 5000000;

enum class Status { kRead, kMissing, kTooLarge, kNotRegular };

// Reads a regular file; anything else (a FIFO, a device, a folder) is not opened at all, and
// opening never waits (should the file be swapped for a FIFO in between).
Status readFile(const char* path, std::string& out, struct stat* info = nullptr) {
    out.clear();
    struct stat before {};
    if (::stat(path, &before) != 0) {
        return Status::kMissing;
    }
    if (!S_ISREG(before.st_mode)) {
        return Status::kNotRegular;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return Status::kMissing;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Status::kNotRegular;
    }
    if (info != nullptr) {
        *info = st;
    }
    char block[4096];
    Status status = Status::kRead;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            status = Status::kMissing; // an I/O error: as if absent
            break;
        }
        if (n == 0) {
            break;
        }
        const auto got = static_cast<std::size_t>(n);
        if (out.size() + got > kMaxProfileSize) {
            out.append(block, kMaxProfileSize - out.size());
            status = Status::kTooLarge;
            break;
        }
        out.append(block, got);
    }
    ::close(fd);
    return status;
}

// One line of the file: its text without the line break, and where it lies.
struct Line {
    std::size_t begin = 0; // first byte of the line
    std::size_t end = 0;   // one past its last byte, before the line break
    std::size_t next = 0;  // first byte of the following line
    std::string_view text; // the line without its break (and without a leading BOM)
};

bool nextLine(const std::string& file, std::size_t& position, Line& line) {
    if (position >= file.size()) {
        return false;
    }
    line.begin = position;
    const std::size_t lf = file.find('\n', position);
    line.end = lf == std::string::npos ? file.size() : lf;
    line.next = lf == std::string::npos ? file.size() : lf + 1;
    line.text = std::string_view(file).substr(line.begin, line.end - line.begin);
    if (line.begin == 0 && line.text.substr(0, 3) == "\xEF\xBB\xBF") {
        line.text.remove_prefix(3);
    }
    position = line.next;
    return true;
}

// A section header "[name]" (up to the last "]"): true with the name.
bool sectionName(std::string_view text, std::string_view& name) {
    text = trim(text);
    if (text.empty() || text.front() != '[') {
        return false;
    }
    const std::size_t close = text.rfind(']');
    if (close == std::string_view::npos) {
        return false;
    }
    name = trim(text.substr(1, close - 1));
    return true;
}

// A key line "key=value", or a line of a bare key.
void keyAndValue(std::string_view text, std::string_view& key, std::string_view& value) {
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        key = trim(text);
        value = {};
    } else {
        key = trim(text.substr(0, equals));
        value = trim(text.substr(equals + 1));
    }
}

// Where a key stands in the file: the line of the first matching key in the first matching
// section, or where a new key would go.
struct Place {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;             // the key's line, when found
    std::size_t insertAt = 0; // after the section's last non-blank line, when no key
    std::string_view value;   // the key's value, when found
};

Place locate(const std::string& file, std::string_view section, std::string_view key) {
    Place place;
    bool inSection = false;
    std::size_t position = 0;
    Line line;
    while (nextLine(file, position, line)) {
        std::string_view name;
        if (sectionName(line.text, name)) {
            if (inSection) {
                break; // only the first matching section counts
            }
            if (equalsIgnoringCase(name, section)) {
                inSection = true;
                place.sectionFound = true;
                place.insertAt = line.next;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        std::string_view lineKey;
        std::string_view value;
        keyAndValue(line.text, lineKey, value);
        if (!trim(line.text).empty()) {
            place.insertAt = line.next;
        }
        if (!lineKey.empty() && equalsIgnoringCase(lineKey, key)) {
            place.keyFound = true;
            place.keyLine = line;
            place.value = value;
            return place;
        }
    }
    return place;
}

// The integer rules of the Windows reader: blanks, a sign, a base prefix, then digits of that
// base up to the first other character, accumulated modulo 2^32.
int profileInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        const char p = text[i + 1];
        base = p == 'x' || p == 'X' ? 16 : p == 'o' || p == 'O' ? 8 : p == 'b' || p == 'B' ? 2 : 10;
        if (base != 10) {
            i += 2;
        }
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        std::uint32_t digit = 99;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        }
        if (digit >= base) {
            break;
        }
        value = value * base + digit;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int>(value);
}

// A value in matching quotes is read without them, as Windows does.
std::string_view unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The folder's advisory lock, held while a writer reads and replaces a file in it. Waits a
// bounded time for another writer; false when the folder cannot be locked.
class FolderLock {
public:
    explicit FolderLock(const std::string& file) {
        const std::size_t slash = file.rfind('/');
        const std::string folder = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : file.substr(0, slash);
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int waited = 0; fd >= 0 && !locked; waited += kLockPollNanoseconds / 1000000) {
            locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            if (!locked && (errno != EWOULDBLOCK || waited >= kLockWaitMilliseconds)) {
                break;
            }
            if (!locked) {
                timespec pause{0, kLockPollNanoseconds};
                nanosleep(&pause, nullptr);
            }
        }
    }
    ~FolderLock() {
        if (fd >= 0) {
            ::close(fd); // releases the lock
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return locked; }

private:
    int fd = -1;
    bool locked = false;
};

// Rewrites the settings file at path (through links, the file they lead to) as edit(old
// contents, new contents) says, under the folder's lock; a file that does not change is not
// written. False when it could not be written; the old file then stays as it was.
template <class Edit> bool rewriteProfile(const char* path, Edit edit) {
    std::string target;
    if (!followLinks(path, target)) {
        return false;
    }
    const FolderLock lock(target);
    if (!lock.held()) {
        return false;
    }
    std::string file;
    struct stat info {};
    const bool exists = ::stat(target.c_str(), &info) == 0;
    switch (readFile(target.c_str(), file, &info)) {
    case Status::kTooLarge:
    case Status::kNotRegular:
        return false;
    case Status::kMissing:
        if (exists) {
            return false; // there but unreadable: never replace what cannot be kept
        }
        file.clear();
        break;
    case Status::kRead:
        break;
    }
    std::string out;
    if (!edit(file, out)) {
        return false;
    }
    if (exists && out == file) {
        return true;
    }
    FileReplacement replacement;
    return replacement.open(target, exists ? &info : nullptr) && writeAll(replacement.fd(), out) &&
           replacement.commit();
}

// The file with one key set to value, every other byte kept.
std::string withKey(const std::string& file, std::string_view section, std::string_view key,
                    std::string_view value) {
    // New lines follow the file's own line breaks.
    const std::size_t firstBreak = file.find('\n');
    const char* newline =
        firstBreak != std::string::npos && firstBreak > 0 && file[firstBreak - 1] == '\r' ? "\r\n"
                                                                                          : "\n";
    const Place place = locate(file, section, key);
    std::string out;
    if (place.keyFound) {
        // The key keeps its spelling and the line its indentation; the value is replaced.
        const std::size_t keyStart = file.find_first_not_of(" \t", place.keyLine.begin);
        const std::size_t equals = file.find('=', keyStart);
        const std::size_t keyEnd =
            equals != std::string::npos && equals < place.keyLine.end ? equals : place.keyLine.end;
        std::string_view keyText = std::string_view(file).substr(keyStart, keyEnd - keyStart);
        while (!keyText.empty() && isBlank(keyText.back())) {
            keyText.remove_suffix(1);
        }
        const bool crlf =
            place.keyLine.end > place.keyLine.begin && file[place.keyLine.end - 1] == '\r';
        out.append(file, 0, keyStart);
        out.append(keyText);
        out.append("=");
        out.append(value);
        if (crlf) {
            out.append("\r");
        }
        out.append(file, place.keyLine.end, std::string::npos);
    } else if (place.sectionFound) {
        const std::size_t at = place.insertAt;
        out.append(file, 0, at);
        if (at > 0 && file[at - 1] != '\n') {
            out.append(newline);
        }
        out.append(key).append("=").append(value).append(newline);
        out.append(file, at, std::string::npos);
    } else {
        out = file;
        if (!out.empty() && out.back() != '\n') {
            out.append(newline);
        }
        if (!out.empty()) {
            out.append(newline);
        }
        out.append("[").append(section).append("]").append(newline);
        out.append(key).append("=").append(value).append(newline);
    }
    return out;
}

// Names and values that would write lines reading back as others are refused.
bool writable(const char* section, const char* key, const char* value) {
    return section != nullptr && key != nullptr && value != nullptr && !trim(section).empty() &&
           !trim(key).empty() && std::strpbrk(value, "\r\n") == nullptr &&
           std::strpbrk(key, "=\r\n") == nullptr && std::strpbrk(section, "]\r\n") == nullptr;
}

} // namespace

int readProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == 0) {
        return defaultValue;
    }
    try {
        std::string file;
        const Status status = readFile(path, file);
        if (status == Status::kMissing || status == Status::kNotRegular) {
            return defaultValue;
        }
        const Place place = locate(file, trim(section), trim(key));
        if (!place.keyFound) {
            return defaultValue;
        }
        const std::string_view value = unquote(place.value);
        return value.empty() ? defaultValue : profileInteger(value);
    } catch (...) {
        return defaultValue; // out of memory: as if there were no file
    }
}

bool writeProfileString(const char* section, const char* key, const char* value, const char* path) {
    if (!writable(section, key, value) || path == nullptr || path[0] == 0) {
        return false;
    }
    try {
        return rewriteProfile(path, [&](const std::string& file, std::string& out) {
            out = withKey(file, trim(section), trim(key), value);
            return true;
        });
    } catch (...) {
        return false;
    }
}

bool writeProfileInts(const char* section, const char* const* keys, const int* values,
                      std::size_t count, const char* path) {
    if (path == nullptr || path[0] == 0 || keys == nullptr || values == nullptr) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!writable(section, keys[i], "")) {
            return false;
        }
    }
    try {
        return rewriteProfile(path, [&](const std::string& file, std::string& out) {
            out = file;
            for (std::size_t i = 0; i < count; ++i) {
                const Place place = locate(out, trim(section), trim(keys[i]));
                const std::string_view now = unquote(place.value);
                if (place.keyFound && !now.empty() && profileInteger(now) == values[i]) {
                    continue; // it reads as its value: the user's line stays as it is
                }
                out = withKey(out, trim(section), trim(keys[i]), std::to_string(values[i]));
            }
            return true;
        });
    } catch (...) {
        return false;
    }
}

} // namespace halvo::os
