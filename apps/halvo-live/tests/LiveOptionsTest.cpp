// halvo-live's command line: the sound options in halvo-render's units, the JACK and state
// options, and one-line refusals of what is wrong.
#include "LiveOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using halvo::live::LiveOptions;
using halvo::live::parseOptions;

TEST(LiveOptions, ReadsEveryOptionInOrder) {
    LiveOptions o;
    std::string error;
    ASSERT_TRUE(parseOptions({"--program",    "Bass",     "--pitch", "-12",          "--formant=50",
                              "--mix",        "25",       "--robot", "--volume",     "0",
                              "--set",        "Bal=0.25", "--mode",  "Precise",      "--name",
                              "voice",        "--server", "s1",      "--connect",    "--input",
                              "a:x",          "--input",  "a:y",     "--output",     "b:z",
                              "--midi-input", "m:k",      "--state", "/tmp/x.state", "--no-gui"},
                             o, error))
        << error;
    EXPECT_EQ(o.program, "Bass");
    const std::vector<std::pair<std::string, float>> expected = {
        {"Pitch", 0.0f}, {"Formant", 0.75f}, {"Mix", 0.25f},
        {"Robot", 1.0f}, {"Vol", 0.4f},      {"Bal", 0.25f}};
    ASSERT_EQ(o.params.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(o.params[i].name, expected[i].first);
        EXPECT_FLOAT_EQ(o.params[i].value, expected[i].second) << o.params[i].name;
    }
    EXPECT_EQ(o.mode, "precise");
    EXPECT_EQ(o.clientName, "voice");
    EXPECT_EQ(o.server, "s1");
    EXPECT_TRUE(o.connectSystem);
    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a:x", "a:y"}));
    EXPECT_EQ(o.outputs, (std::vector<std::string>{"b:z"}));
    EXPECT_EQ(o.midiInputs, (std::vector<std::string>{"m:k"}));
    EXPECT_EQ(o.stateFile, "/tmp/x.state");
    EXPECT_FALSE(o.gui);
}

TEST(LiveOptions, RefusesBadCommandLinesInOneLine) {
    const std::vector<std::vector<std::string>> bad = {
        {"--pitch", "13"},  {"--pitch", "1.5"}, {"--formant", "x"},
        {"--mix", "101"},   {"--volume", "9"},  {"--set", "Mix"},
        {"--set", "Mix=2"}, {"--mode", "fast"}, {"--input", "a", "--input", "b", "--input", "c"},
        {"--frobnicate"},   {"stray"},          {"--state"},
        {"--no-gui=yes"},   {"--name", ""},
    };
    for (const auto& args : bad) {
        LiveOptions o;
        std::string error;
        EXPECT_FALSE(parseOptions(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}
