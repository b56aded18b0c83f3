// Black-box: names, vendor version, capabilities, output pins and MIDI program names. Only the
// fields the answers name are written; the others keep what the host put there.
#include "LoadedPlugin.h"
#include "host/VstHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace halvo::host;

namespace {

struct Identity : halvo::test::LoadedPlugin {
    template <typename T> static T filled() {
        T record;
        std::memset(&record, 0x5a, sizeof record);
        return record;
    }
};

TEST_F(Identity, NamesAndVendorVersion) {
    EXPECT_EQ(plugin->getString(effGetEffectName), "Halvo");
    EXPECT_EQ(plugin->getString(effGetProductString), "Halvo");
    EXPECT_EQ(plugin->getString(effGetVendorString), "mernok");
    EXPECT_EQ(plugin->dispatch(effGetEffectName, 0, 0, nullptr), 0);
    EXPECT_EQ(plugin->dispatch(effGetVendorVersion), 1000);
}

TEST_F(Identity, CanDoAnswersExactCapabilityTextsOnly) {
    struct Case {
        const char* text;
        VstIntPtr answer;
    };
    const Case cases[] = {
        {"receiveVstEvents", 1},
        {"receiveVstMidiEvent", 1},
        {"midiProgramNames", 1},
        {"ReceiveVstEvents", -1},
        {"receiveVstTimeInfo", -1},
        {"sendVstEvents", -1},
        {"", -1},
        {"receiveVstEvents ", -1},
        {"receiveVst", -1},
        {"midiprogramnames", -1},
        {"plugAsChannelInsert", -1},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        EXPECT_EQ(plugin->dispatch(effCanDo, 0, 0, text.data()), c.answer) << '"' << c.text << '"';
    }
}

TEST_F(Identity, OutputPinsAreLabelledAfterTheEffect) {
    for (VstInt32 index : {0, 1}) {
        auto pin = filled<VstPinProperties>();
        ASSERT_EQ(plugin->dispatch(effGetOutputProperties, index, 0, &pin), 1);
        EXPECT_STREQ(pin.label, index == 0 ? "Halvo1" : "Halvo2");
        EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
        EXPECT_EQ(pin.arrangementType, 0x5a5a5a5a);
        EXPECT_EQ(pin.shortLabel[0], 0x5a);
    }
    for (VstInt32 index : {2, 3, -1}) {
        auto pin = filled<VstPinProperties>();
        EXPECT_EQ(plugin->dispatch(effGetOutputProperties, index, 0, &pin), 0);
        EXPECT_EQ(pin.label[0], 0x5a);
        EXPECT_EQ(pin.flags, 0x5a5a5a5a);
    }
    auto pin = filled<VstPinProperties>();
    EXPECT_EQ(plugin->dispatch(effGetInputProperties, 0, 0, &pin), 0);
}

TEST_F(Identity, EveryMidiProgramIsBasic) {
    for (VstInt32 index : {0, 127}) {
        auto name = filled<MidiProgramName>();
        name.thisProgramIndex = index;
        EXPECT_EQ(plugin->dispatch(effGetMidiProgramName, 3, 0, &name), 1);
        EXPECT_STREQ(name.name, "Basic");
        EXPECT_EQ(name.thisProgramIndex, index);
        EXPECT_EQ(name.midiProgram, 0);
        EXPECT_EQ(name.midiBankMsb, -1);
        EXPECT_EQ(name.midiBankLsb, -1);
        EXPECT_EQ(name.reserved, 0);
        EXPECT_EQ(name.parentCategoryIndex, 0);
        EXPECT_EQ(name.flags, 0);
    }
    for (VstInt32 index : {128, -1}) {
        auto name = filled<MidiProgramName>();
        name.thisProgramIndex = index;
        EXPECT_EQ(plugin->dispatch(effGetMidiProgramName, 0, 0, &name), 0);
        EXPECT_EQ(name.name[0], 0x5a);
    }

    for (VstInt32 channel : {0, 9, 15}) {
        auto name = filled<MidiProgramName>();
        EXPECT_EQ(plugin->dispatch(effGetCurrentMidiProgram, channel, 0, &name), channel);
        EXPECT_EQ(name.thisProgramIndex, channel);
        EXPECT_STREQ(name.name, "Basic");
        EXPECT_EQ(name.midiBankMsb, -1);
    }
    auto name = filled<MidiProgramName>();
    EXPECT_EQ(plugin->dispatch(effGetCurrentMidiProgram, 16, 0, &name), -1);
    EXPECT_EQ(plugin->dispatch(effGetCurrentMidiProgram, -1, 0, &name), -1);
    EXPECT_EQ(plugin->dispatch(effGetCurrentMidiProgram, 0, 0, nullptr), -1);
    EXPECT_EQ(name.name[0], 0x5a);

    for (VstInt32 index : {0, 5, -3}) {
        auto category = filled<MidiProgramCategory>();
        category.thisCategoryIndex = index;
        EXPECT_EQ(plugin->dispatch(effGetMidiProgramCategory, 2, 0, &category), 1);
        EXPECT_STREQ(category.name, "None");
        EXPECT_EQ(category.parentCategoryIndex, -1);
        EXPECT_EQ(category.flags, 0);
        EXPECT_EQ(category.thisCategoryIndex, index);
    }
    EXPECT_EQ(plugin->dispatch(effHasMidiProgramsChanged, 0), 0);

    for (VstInt32 key : {0, 60, 127}) {
        auto keyName = filled<MidiKeyName>();
        keyName.thisKeyNumber = key;
        EXPECT_EQ(plugin->dispatch(effGetMidiKeyName, 0, 0, &keyName), 0);
        EXPECT_STREQ(keyName.keyName, "");
        EXPECT_EQ(keyName.reserved, 0);
        EXPECT_EQ(keyName.flags, 0);
        EXPECT_EQ(keyName.thisKeyNumber, key);
    }
}

} // namespace
