// The state chunk: what getChunk writes, what setChunk takes from a text or an old float chunk,
// and what it refuses or skips in bytes a host hands over.
#include "core/ProcessorImpl.h"
#include "formats/vst2/Halvo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

VstIntPtr VSTCALLBACK quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float) {
    return opcode == audioMasterVersion ? 2400 : 0;
}

std::uint32_t bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float fromBits(std::uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

// A text chunk: the ID as the processor stores it, then the records, each with its NUL.
std::vector<unsigned char> textChunk(const std::vector<std::string>& records) {
    std::vector<unsigned char> out(4);
    const std::int32_t id = halvo::kUniqueId;
    std::memcpy(out.data(), &id, 4);
    for (const std::string& r : records) {
        out.insert(out.end(), r.begin(), r.end());
        out.push_back(0);
    }
    return out;
}

// The records of a chunk, up to its first empty one.
std::vector<std::string> recordsOf(const unsigned char* data, std::size_t size) {
    std::vector<std::string> out;
    std::size_t p = 4;
    while (p < size && data[p] != 0) {
        const std::string r(reinterpret_cast<const char*>(data + p));
        out.push_back(r);
        p += r.size() + 1;
    }
    return out;
}

struct ChunkTest : ::testing::Test {
    std::unique_ptr<Halvo> plugin = std::make_unique<Halvo>(quietHost);

    VstInt32 setBytes(std::vector<unsigned char> data, bool isPreset) {
        return plugin->setChunk(data.data(), static_cast<VstInt32>(data.size()), isPreset);
    }
    VstInt32 set(const std::vector<std::string>& records, bool isPreset) {
        return setBytes(textChunk(records), isPreset);
    }
    std::vector<unsigned char> get(bool isPreset) {
        void* data = nullptr;
        const VstInt32 size = plugin->getChunk(&data, isPreset);
        const auto* bytes = static_cast<const unsigned char*>(data);
        return std::vector<unsigned char>(bytes, bytes + size);
    }
    // Fills every program with distinct names and values, program 2 current.
    void fillPrograms() {
        for (int k = 0; k < 16; ++k) {
            plugin->setProgram(k);
            const std::string name = "Program " + std::to_string(k) + " with a long nam";
            plugin->setProgramName(const_cast<char*>(name.c_str()));
            for (int i = 0; i < 8; ++i) {
                plugin->setParameter(i, static_cast<float>((k * 8 + i) % 13) / 12.0f);
            }
        }
        plugin->setProgram(2);
    }
    float stored(int k, int i) const {
        return plugin->core()
            .impl()
            .programs[static_cast<size_t>(k)]
            .values[static_cast<size_t>(i)]
            .load();
    }
    // Every program's values and name, to compare before and after.
    std::vector<std::pair<std::vector<float>, std::string>> snapshot() const {
        std::vector<std::pair<std::vector<float>, std::string>> out;
        for (const halvo::Program& program : plugin->core().impl().programs) {
            std::vector<float> values;
            for (const halvo::Value& v : program.values) {
                values.push_back(v.load());
            }
            out.emplace_back(values, program.name);
        }
        return out;
    }
    std::vector<float> currentParameters() {
        std::vector<float> v;
        for (int i = 0; i < 8; ++i) {
            v.push_back(plugin->getParameter(i));
        }
        return v;
    }
};

TEST_F(ChunkTest, PresetChunkHoldsTheCurrentProgramsEightRecords) {
    plugin->setProgram(1);
    plugin->setParameter(0, 0.5f);
    plugin->setParameter(5, 1.0f);
    plugin->core().impl().programs[1].values[6] = fromBits(0x3f2e147b);
    const std::vector<unsigned char> chunk = get(true);
    ASSERT_EQ(chunk.size(), 1204u);
    EXPECT_EQ(std::memcmp(chunk.data(), "4a93", 4), 0);
    const std::vector<std::string> expected{"Vol=3f000000",     "Bal=00000000",  "Mod=00000000",
                                            "BndRng=00000000",  "Mix=00000000",  "Pitch=3f800000",
                                            "Formant=3f2e147b", "Robot=00000000"};
    EXPECT_EQ(recordsOf(chunk.data(), chunk.size()), expected);
    std::size_t used = 4;
    for (const std::string& r : expected) {
        used += r.size() + 1;
    }
    for (std::size_t i = used; i < chunk.size(); ++i) {
        ASSERT_EQ(chunk[i], 0) << i;
    }
}

TEST_F(ChunkTest, BankRoundTripRestoresEveryProgramAndTheSound) {
    fillPrograms();
    const std::vector<unsigned char> saved = get(false);
    ASSERT_EQ(saved.size(), 3508u);
    const std::vector<std::string> records = recordsOf(saved.data(), saved.size());
    ASSERT_EQ(records.size(), 144u);
    EXPECT_EQ(records[0], "00_Name_=Program 0 with a long n"); // cut to 23 characters
    EXPECT_EQ(records[9], "01_Name_=Program 1 with a long n");
    EXPECT_EQ(records[10], "01Vol=3f2aaaab");
    const std::vector<float> heard = currentParameters();

    for (int k = 0; k < 16; ++k) {
        plugin->setProgram(k);
        plugin->setProgramName(const_cast<char*>("x"));
        for (int i = 0; i < 8; ++i) {
            plugin->setParameter(i, 0.0f);
        }
    }
    plugin->setProgram(2);
    EXPECT_EQ(setBytes(saved, false), 1);
    EXPECT_EQ(get(false), saved);
    EXPECT_EQ(currentParameters(), heard);
    EXPECT_EQ(plugin->getProgram(), 2);
}

TEST_F(ChunkTest, PresetRecordsChangeOnlyWhatTheyName) {
    fillPrograms();
    auto expected = snapshot();
    EXPECT_EQ(set({"pitch=3f000000"}, true), 1); // keys ignore case
    expected[2].first[5] = 0.5f;
    EXPECT_EQ(snapshot(), expected);
    EXPECT_EQ(plugin->getParameter(5), 0.5f);

    // A value outside 0 to 1 is skipped: the program and the sound keep the value they had.
    const float vol = plugin->getParameter(0);
    EXPECT_EQ(set({"Vol=40000000"}, true), 1);
    EXPECT_EQ(plugin->getParameter(0), vol);
    EXPECT_EQ(recordsOf(get(true).data(), 1204)[0], "Vol=3e800000"); // as fillPrograms left it
}

TEST_F(ChunkTest, BankRecordsFillTheirProgramAndReapplyTheCurrentOne) {
    // The current program's values changed behind setParameter's back show after any bank.
    plugin->core().impl().programs[0].values[0] = 0.25f;
    EXPECT_EQ(set({"03_Name_=Mine"}, false), 1);
    EXPECT_STREQ(plugin->core().impl().programs[3].name, "Mine");
    EXPECT_EQ(plugin->getParameter(0), 0.25f);

    EXPECT_EQ(set({"02Pitch=3f800000"}, false), 1);
    EXPECT_EQ(stored(2, 5), 1.0f);
    EXPECT_EQ(plugin->getParameter(5), 0.0f); // not the sound
    plugin->setProgram(2);
    EXPECT_EQ(plugin->getParameter(5), 1.0f);

    plugin->core().impl().programs[2].values[1] = 0.75f;
    EXPECT_EQ(set(std::vector<std::string>{}, false), 1); // the ID, then an empty record
    EXPECT_EQ(set(std::vector<std::string>{}, true), 1);
    EXPECT_EQ(plugin->getParameter(1), 0.75f);
}

TEST_F(ChunkTest, OldFloatChunksOfTheTwoSizes) {
    std::vector<float> preset(301, 0.0f);
    preset[0] = 123.0f; // the header word
    for (int i = 1; i <= 40; ++i) {
        preset[i] = 0.5f;
    }
    preset[6] = 0.25f;
    preset[13] = 0.0f;
    std::vector<unsigned char> bytes(1204);
    std::memcpy(bytes.data(), preset.data(), bytes.size());
    EXPECT_EQ(setBytes(bytes, true), 1);
    EXPECT_EQ(plugin->getParameter(5), 0.25f);
    EXPECT_EQ(stored(0, 12), 1.0f); // 1 - word 13
    EXPECT_EQ(stored(0, 39), 0.5f);
    EXPECT_EQ(stored(0, 40), 0.0f);

    std::vector<float> bank(901, 0.0f);
    for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < 40; ++i) {
            bank[1 + 40 * k + i] = static_cast<float>(k) / 16.0f;
        }
        bank[13 + 40 * k] = 0.125f;
    }
    bytes.assign(3604, 0);
    std::memcpy(bytes.data(), bank.data(), bytes.size());
    plugin->setProgram(3);
    EXPECT_EQ(setBytes(bytes, false), 1);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(stored(k, 0), static_cast<float>(k) / 16.0f);
        EXPECT_EQ(stored(k, 12), 0.875f);
        EXPECT_STREQ(plugin->core().impl().programs[k].name, "None");
    }
    EXPECT_EQ(plugin->getParameter(4), 3.0f / 16.0f);
}

TEST_F(ChunkTest, ChunksOfOtherSizesAreRefusedAndChangeNothing) {
    fillPrograms();
    const auto before = snapshot();
    const std::vector<float> heard = currentParameters();
    struct Refused {
        std::size_t size;
        bool isPreset;
    };
    const Refused cases[] = {{0, true},     {3, false},   {1203, true},  {1205, true},
                             {1204, false}, {3604, true}, {3508, false}, {3603, false}};
    for (const Refused& c : cases) {
        std::vector<unsigned char> bytes(c.size, 0x40); // no ID: floats of about 3.0
        EXPECT_EQ(setBytes(bytes, c.isPreset), 0) << c.size;
    }
    const unsigned char id[4] = {'4', 'a', '9', '3'};
    EXPECT_EQ(plugin->setChunk(const_cast<unsigned char*>(id), 3, false), 0);
    EXPECT_EQ(plugin->setChunk(nullptr, 1204, true), 0);
    EXPECT_EQ(plugin->setChunk(const_cast<unsigned char*>(id), -1, true), 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(currentParameters(), heard);
}

TEST_F(ChunkTest, ItemsThatCannotBeTakenWholeAreSkippedAndNamesAreCut) {
    fillPrograms();
    const auto before = snapshot();
    const std::string longKey(5000, 'V');
    const std::vector<std::string> records{
        longKey + "=3f800000", // longer than any name: names nothing
        "Vol" + std::string(40, ' ') + "=3f800000",
        "00Vol=" + std::string(3000, '3'), // longer than any value
        "00Vol=3f8000000",                 // nine digits
        "00Vol=3f80000x",                  // not hexadecimal
        "00Vol=",                          // no value
        "00Vol= 3f800000",
        "00Vol=-3f80000",
        "00Vol=0x3f8000",
        "10Vol=3f800000", // program 16
        "ffVol=3f800000",
        "10_Name_=Nope",
        "ff_Name_=Nope",
        "00_Mix=3f800000", // a display row
        "00Vol3f800000",   // no "="
        "0=Vol=3f800000",  // no key before the "="
        "=3f800000",
        "00_name_=Nope", // "_Name_" is case-sensitive
    };
    EXPECT_EQ(set(records, false), 1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(set({"_Mix=3f800000", "Vol3f800000", longKey, "Vol=12345678z", "Vol=3f80 "}, true),
              1);
    EXPECT_EQ(snapshot(), before);

    // Upper-case digits and short values are hexadecimal numbers too.
    EXPECT_EQ(set({"05Vol=3F800000", "05Bal=1"}, false), 1);
    EXPECT_EQ(stored(5, 0), 1.0f);
    EXPECT_EQ(bits(stored(5, 1)), 1u);

    const std::string longName(40, 'n');
    EXPECT_EQ(set({"07_Name_=" + longName}, false), 1);
    EXPECT_EQ(std::string(plugin->core().impl().programs[7].name), std::string(23, 'n'));
    plugin->setProgramName(const_cast<char*>(longName.c_str()));
    EXPECT_EQ(std::string(plugin->core().impl().programs[2].name), std::string(23, 'n'));
}

TEST_F(ChunkTest, RecordsEndAtTheEndOfTheDataWithoutANul) {
    // The last record has no NUL: it ends where byteSize ends, not at the bytes after it.
    std::vector<unsigned char> bytes = textChunk({"Formant=3f800000"});
    bytes.pop_back();
    bytes.push_back('0');
    bytes.push_back('0');
    std::vector<unsigned char> data = textChunk({"Mix=3f00000"});
    data.pop_back();
    data.push_back('0'); // beyond byteSize
    EXPECT_EQ(plugin->setChunk(data.data(), static_cast<VstInt32>(data.size() - 1), true), 1);
    EXPECT_EQ(bits(stored(0, 4)), 0x03f00000u);
    // Nine digits once the byte after the end would count: the record is skipped whole.
    EXPECT_EQ(plugin->setChunk(bytes.data(), static_cast<VstInt32>(bytes.size() - 1), true), 1);
    EXPECT_EQ(stored(0, 6), 0.0f);
    EXPECT_EQ(plugin->setChunk(bytes.data(), static_cast<VstInt32>(bytes.size() - 2), true), 1);
    EXPECT_EQ(stored(0, 6), 1.0f);
}

} // namespace
