// The private-profile reader and writer: the integer rules of the Windows reader, and a writer
// that changes one key and keeps the rest of the file.
#include "platform/os/Os.h"
#include "tests/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

} // namespace
