// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace halvo::test {

class TempDir {
public:
    TempDir() {
        static std::atomic<unsigned> counter{0};
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        for (;;) {
            folder = std::filesystem::temp_directory_path() /
                     ("halvo-test-" + std::to_string(stamp) + "-" +
                      std::to_string(counter.fetch_add(1)));
            if (std::filesystem::create_directory(folder)) {
                break;
            }
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::filesystem::path path(const std::string& name) const { return folder / name; }
    const std::filesystem::path& root() const { return folder; }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }

    // A settings file's text as compared by the tests. Windows writes with its own
    // private-profile functions, which use CRLF, drop blank lines and trim blanks before a key;
    // there only the lines themselves are compared.
    static std::string layout(const std::string& text) {
#ifdef _WIN32
        std::string out;
        std::size_t at = 0;
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            end = end == std::string::npos ? text.size() : end;
            std::string line = text.substr(at, end - at);
            std::erase(line, '\r');
            line.erase(0, line.find_first_not_of(" \t") == std::string::npos
                              ? line.size()
                              : line.find_first_not_of(" \t"));
            if (!line.empty()) {
                out += line + "\n";
            }
            at = end + 1;
        }
        return out;
#else
        return text;
#endif
    }

private:
    std::filesystem::path folder;
};

} // namespace halvo::test
