// The private-profile reader and writer: the integer rules of the Windows reader, and a writer
// that changes one key and keeps the rest of the file.
#include "platform/os/Os.h"
#include "tests/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#endif

using halvo::test::TempDir;
namespace os = halvo::os;

namespace {

struct IntCase {
    const char* line; // the line under [midicc]
    int expected;     // with default 77
};

TEST(ProfileRead, IntegerRulesOfTheWindowsReader) {
    const IntCase cases[] = {
        {"Vol=26", 26},     {"Vol =  26  ", 26}, // blanks around key and value
        {"vOL=26", 26},                          // keys ignore case
        {"Vol=+26", 26},    {"Vol=-5", -5},      // negative numbers come back negative
        {"Vol=12abc", 12},                       // digits up to the first other character
        {"Vol=abc", 0},                       // a value that is no number reads 0, not the default
        {"Vol= 4 2", 4},    {"Vol=0x1A", 26}, // the reader's base prefixes
        {"Vol=\"42\"", 42},                   // quotes around a value are dropped
        {"Vol=", 77},                         // an empty value gives the default
        {"Vol", 77},                          // so does a bare key
        {";Vol=3", 77},                       // a comment is no key
        {"Volume=3", 77},
    };
    TempDir dir;
    const auto file = dir.path("a.ini");
    for (const IntCase& c : cases) {
        TempDir::write(file, std::string("[midicc]\n") + c.line + "\n");
        EXPECT_EQ(os::readProfileInt("midicc", "Vol", 77, file.string().c_str()), c.expected)
            << c.line;
    }
}

TEST(ProfileRead, SectionsAndFilesThatAreNotThere) {
    TempDir dir;
    const auto file = dir.path("a.ini");
    const std::string path = file.string();
    EXPECT_EQ(os::readProfileInt("midicc", "Vol", 7, path.c_str()), 7); // no file
    EXPECT_EQ(os::readProfileInt("midicc", "Vol", 7, dir.root().string().c_str()), 7);
    EXPECT_EQ(os::readProfileInt("midicc", "Vol", 7, ""), 7);

    TempDir::write(file, "Vol=1\n[other]\nVol=2\n[ MIDICC ]\r\nPitch=3\r\nVol=4\r\nVol=5\r\n"
                         "[midicc]\nVol=6\nMix=8\n");
    EXPECT_EQ(os::readProfileInt("midicc", "Vol", 7, path.c_str()), 4);   // first key of the
    EXPECT_EQ(os::readProfileInt("midicc", "Pitch", 7, path.c_str()), 3); // first section
    EXPECT_EQ(os::readProfileInt("midicc", "Mix", 7, path.c_str()), 7);
    EXPECT_EQ(os::readProfileInt("other", "Vol", 7, path.c_str()), 2);
    EXPECT_EQ(os::readProfileInt("missing", "Vol", 7, path.c_str()), 7);
}

struct WriteCase {
    const char* before; // nullptr: no file
    const char* after;  // after writing Vol=9 into [midicc]
};

TEST(ProfileWrite, ChangesOneKeyAndKeepsEverythingElse) {
    const WriteCase cases[] = {
        {nullptr, "[midicc]\nVol=9\n"},
        {"", "[midicc]\nVol=9\n"},
        // The value is replaced in place; the key keeps its spelling and the line its place.
        {"; my settings\n[midicc]\n  vol = 3 ; old\nMix=19\n\n[other]\nx=1\n",
         "; my settings\n[midicc]\n  vol=9\nMix=19\n\n[other]\nx=1\n"},
        // A new key goes after the section's last line, before blank lines and the next one.
        {"[midicc]\nMix=19\n\n[other]\nVol=1\n", "[midicc]\nMix=19\nVol=9\n\n[other]\nVol=1\n"},
        {"[midicc]\nMix=19", "[midicc]\nMix=19\nVol=9\n"},
        // A new section goes at the end.
        {"[other]\nVol=1", "[other]\nVol=1\n\n[midicc]\nVol=9\n"},
        // Windows line breaks stay Windows line breaks.
        {"[other]\r\nVol=1\r\n", "[other]\r\nVol=1\r\n\r\n[midicc]\r\nVol=9\r\n"},
        {"[midicc]\r\nVol=1\r\n", "[midicc]\r\nVol=9\r\n"},
    };
    for (const WriteCase& c : cases) {
        TempDir dir;
        const auto file = dir.path("Halvo.ini");
        if (c.before != nullptr) {
            TempDir::write(file, c.before);
        }
        EXPECT_TRUE(os::writeProfileString("midicc", "Vol", "9", file.string().c_str()));
        EXPECT_EQ(TempDir::layout(TempDir::read(file)), TempDir::layout(c.after))
            << (c.before ? c.before : "(no file)");
        // Nothing but the file itself is left in the folder.
        int entries = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.root())) {
            ++entries;
        }
        EXPECT_EQ(entries, 1);
    }
}

TEST(ProfileWrite, WhatCannotBeWrittenIsRefusedAndLeavesTheFileAlone) {
    TempDir dir;
    const auto file = dir.path("Halvo.ini");
    TempDir::write(file, "[midicc]\nVol=3\n");
    const std::string path = file.string();
    EXPECT_FALSE(os::writeProfileString("midicc", "Vol", "9",
                                        dir.path("no-such-folder/Halvo.ini").string().c_str()));
    EXPECT_FALSE(os::writeProfileString("midicc", "Vol", "9", dir.root().string().c_str()));
    EXPECT_FALSE(os::writeProfileString("midicc", "Vol", "9\n[x]", path.c_str()));
    EXPECT_FALSE(os::writeProfileString("midicc", "V=ol", "9", path.c_str()));
    EXPECT_EQ(TempDir::read(file), "[midicc]\nVol=3\n");
}

TEST(ProfileWrite, WhatIsWrittenReadsBack) {
    TempDir dir;
    const std::string path = dir.path("Halvo.ini").string();
    const char* keys[] = {"Vol", "Bal", "Mod", "BndRng"};
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            const std::string value = std::to_string(round * 10 + i - 1);
            EXPECT_TRUE(os::writeProfileString("midicc", keys[i], value.c_str(), path.c_str()));
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(os::readProfileInt("midicc", keys[i], 99, path.c_str()), round * 10 + i - 1);
        }
    }
    EXPECT_EQ(TempDir::layout(TempDir::read(path)),
              "[midicc]\nVol=19\nBal=20\nMod=21\nBndRng=22\n");
}

#ifndef _WIN32
// Linux: what the settings path names, and writers at the same time.

// The folder's entries, sorted.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProfileFile, AFifoIsNeitherWaitedOnNorReplaced) {
    TempDir dir;
    const auto fifo = dir.path("Halvo.ini");
    const auto link = dir.path("Link.ini");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::filesystem::create_symlink(fifo, link);
    for (const auto& path : {fifo, link}) {
        SCOPED_TRACE(path.string());
        std::atomic<bool> done{false};
        int value = 0;
        std::thread reader([&] {
            value = os::readProfileInt("midicc", "Vol", 7, path.c_str());
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!done) {
            ADD_FAILURE() << "the read waits for a writer of the FIFO";
            ::close(::open(fifo.c_str(), O_WRONLY)); // lets it go
        }
        reader.join();
        EXPECT_EQ(value, 7);
        EXPECT_FALSE(os::writeProfileString("midicc", "Vol", "9", path.c_str()));
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
    EXPECT_EQ(entries(dir.root()), (std::vector<std::string>{"Halvo.ini", "Link.ini"}));
}

TEST(ProfileWrite, ReachesTheFileThePathLeadsToWhateverItsName) {
    // name: the settings path in the folder; links: (link, target) made first; file: where the
    // written key must land, each path relative to the folder.
    const std::string longName = std::string(250, 'n') + ".ini";
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> links;
        std::string file;
    };
    const Case cases[] = {
        {longName, {}, longName},                                           // near the name limit
        {"Halvo.ini", {{"Halvo.ini", "real/Halvo.ini"}}, "real/Halvo.ini"}, // a link
        {"Halvo.ini", {{"Halvo.ini", "a.ini"}, {"a.ini", "real/b.ini"}}, "real/b.ini"}, // a chain
        {"Halvo.ini", {{"Halvo.ini", "real/new.ini"}}, "real/new.ini"}, // to no file yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        std::filesystem::create_directory(dir.path("real"));
        for (const auto& [link, target] : c.links) {
            std::filesystem::create_symlink(dir.path(target), dir.path(link));
        }
        const bool existed = c.file != "real/new.ini";
        if (existed) {
            TempDir::write(dir.path(c.file), "[midicc]\nVol=3\n");
        }
        const std::string path = dir.path(c.name).string();
        ASSERT_TRUE(os::writeProfileString("midicc", "Vol", "9", path.c_str()));
        EXPECT_EQ(TempDir::read(dir.path(c.file)), "[midicc]\nVol=9\n");
        EXPECT_EQ(os::readProfileInt("midicc", "Vol", 7, path.c_str()), 9);
        for (const auto& [link, target] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(dir.path(link))) << link;
        }
        // No temporary left beside the file.
        EXPECT_EQ(entries(dir.path("real")).size(), c.file.rfind("real/", 0) == 0 ? 1u : 0u);
        EXPECT_EQ(entries(dir.root()).size(), 1 + std::max<std::size_t>(c.links.size(), 1));
    }
}

TEST(ProfileWrite, WritersAtTheSameTimeLoseNoKeyOfAnySection) {
    // Each writer sets the same eight keys of one section and a key of its own section, as
    // instances closing together do.
    const char* const keys[] = {"Vol", "Bal", "Mod", "BndRng", "Mix", "Pitch", "Formant", "Robot"};
    const int values[] = {7, 10, 41, 14, 19, 26, 29, 23};
    constexpr int kWriters = 8;
    for (int round = 0; round < 10; ++round) {
        TempDir dir;
        const std::string path = dir.path("Halvo.ini").string();
        std::atomic<int> ready{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                ready.fetch_add(1);
                while (ready.load() < kWriters) {
                }
                const std::string own = "writer" + std::to_string(w);
                EXPECT_TRUE(os::writeProfileInts("midicc", keys, values, 8, path.c_str()));
                EXPECT_TRUE(os::writeProfileString(own.c_str(), "key", "1", path.c_str()));
            });
        }
        for (std::thread& t : writers) {
            t.join();
        }
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(os::readProfileInt("midicc", keys[i], -1, path.c_str()), values[i])
                << keys[i] << " in round " << round;
        }
        for (int w = 0; w < kWriters; ++w) {
            const std::string own = "writer" + std::to_string(w);
            EXPECT_EQ(os::readProfileInt(own.c_str(), "key", -1, path.c_str()), 1) << own;
        }
        EXPECT_EQ(entries(dir.root()), std::vector<std::string>{"Halvo.ini"});
    }
}
#endif

} // namespace
