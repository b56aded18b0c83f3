// Private-profile (INI) files on Linux, read and written with the rules of the Windows
// functions. The writer edits one line and keeps every other byte of the file; it replaces the
// file through a temporary beside it and a rename, so a crash or a full disk never leaves a
// truncated file.
#include "platform/os/Os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

enum class Status { kRead, kMissing, kTooLarge };

Status readFile(const char* path, std::string& out) {
    out.clear();
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return Status::kMissing;
    }
    char block[4096];
    Status status = Status::kRead;
    for (;;) {
        const std::size_t n = std::fread(block, 1, sizeof block, file);
        if (n == 0) {
            break;
        }
        if (out.size() + n > kMaxProfileSize) {
            out.append(block, kMaxProfileSize - out.size());
            status = Status::kTooLarge;
            break;
        }
        out.append(block, n);
    }
    if (std::ferror(file) != 0 && status == Status::kRead) {
        status = Status::kMissing; // unreadable (a folder, an I/O error): as if absent
    }
    std::fclose(file);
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

// Writes data to a fresh temporary file beside path and renames it over path.
bool replaceFile(const char* path, const std::string& data, const struct stat* existing) {
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = std::string(path) + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    bool ok = writeAll(fd, data);
    if (ok && existing != nullptr) {
        ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && std::rename(temporary.c_str(), path) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here no longer risks the file's contents.
    std::string folder(path);
    const std::size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace

int readProfileInt(const char* section, const char* key, int defaultValue, const char* path) {
    if (section == nullptr || key == nullptr || path == nullptr || path[0] == 0) {
        return defaultValue;
    }
    try {
        std::string file;
        if (readFile(path, file) == Status::kMissing) {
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
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr ||
        path[0] == 0 || trim(section).empty() || trim(key).empty() ||
        std::strpbrk(value, "\r\n") != nullptr || std::strpbrk(key, "=\r\n") != nullptr ||
        std::strpbrk(section, "]\r\n") != nullptr) {
        return false;
    }
    try {
        std::string file;
        struct stat info {};
        const bool exists = ::stat(path, &info) == 0;
        switch (readFile(path, file)) {
        case Status::kTooLarge:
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
        // New lines follow the file's own line breaks.
        const std::size_t firstBreak = file.find('\n');
        const char* newline =
            firstBreak != std::string::npos && firstBreak > 0 && file[firstBreak - 1] == '\r'
                ? "\r\n"
                : "\n";
        const Place place = locate(file, trim(section), trim(key));
        std::string out;
        if (place.keyFound) {
            // The key keeps its spelling and the line its indentation; the value is replaced.
            const std::size_t keyStart = file.find_first_not_of(" \t", place.keyLine.begin);
            const std::size_t equals = file.find('=', keyStart);
            const std::size_t keyEnd = equals != std::string::npos && equals < place.keyLine.end
                                           ? equals
                                           : place.keyLine.end;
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
        return replaceFile(path, out, exists ? &info : nullptr);
    } catch (...) {
        return false;
    }
}

} // namespace halvo::os
