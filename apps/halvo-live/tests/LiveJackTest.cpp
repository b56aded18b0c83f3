// halvo-live on a JACK server that each test starts with the dummy driver (under a name of its
// own): the ports and the latency they report, a voice from a file player changed and moved
// by a MIDI key, jack_iodelay's round trip, a real-time block that allocates and locks
// nothing, the state kept over signals and over the server's end, and one-line errors.
#include "AllocationWatch.h"
#include "EngineSignals.h"
#include "LiveClient.h"
#include "RenderOptions.h"
#include "core/ParamSpec.h"
#include "core/Processor.h"
#include "engine/MoVoiceChanger.h"
#include "tests/TempDir.h"

#include "X11Window.h"

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <sndfile.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using halvo::test::TempDir;

namespace {

constexpr int kRate = 48000;
constexpr int kPeriod = 256;

void quiet(const char*) {}

// A child process with its output in files; killed if still running when it goes.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::filesystem::path& out,
          const std::filesystem::path& err, const std::map<std::string, std::string>& env = {})
        : outPath(out), errPath(err) {
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test, whatever ends it
            for (const auto& [name, value] : env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    ~Child() {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void signal(int number) const { kill(pid, number); }
    // The exit status, or -1 if it has not ended within timeout (a signal's end is 128 + it).
    int wait(std::chrono::milliseconds timeout = 5000ms) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (status < 0 && std::chrono::steady_clock::now() < until) {
            int s = 0;
            if (waitpid(pid, &s, WNOHANG) == pid) {
                status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return status;
    }
    std::string out() const { return TempDir::read(outPath); }
    std::string err() const { return TempDir::read(errPath); }

private:
    std::filesystem::path outPath, errPath;
    pid_t pid = -1;
    int status = -1;
};

// A JACK server with the dummy driver under a name of this test's own, which every client of
// this process and its children joins through JACK_DEFAULT_SERVER.
class Server {
public:
    explicit Server(const TempDir& dir, const char* tag = "main") {
        static int count = 0;
        name = "halvo-test-" + std::to_string(getpid()) + "-" + tag + std::to_string(++count);
        jack_set_error_function(quiet);
        jack_set_info_function(quiet);
        setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        // A machine holds few servers at once: while it has no room, jackd leaves at once and
        // is started again.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (client == nullptr && std::chrono::steady_clock::now() < until) {
            jackd = std::make_unique<Child>(std::vector<std::string>{HALVO_JACKD, "--no-realtime",
                                                                     "-n", name, "-d", "dummy",
                                                                     "-r", std::to_string(kRate),
                                                                     "-p", std::to_string(kPeriod)},
                                            dir.path(std::string("jackd-") + tag + ".out"),
                                            dir.path(std::string("jackd-") + tag + ".err"));
            for (int i = 0; i < 300 && client == nullptr && jackd->wait(0ms) < 0; ++i) {
                client = jack_client_open("halvo-test-probe", JackNoStartServer, nullptr);
                if (client == nullptr) {
                    std::this_thread::sleep_for(10ms);
                }
            }
            if (client == nullptr) {
                jackd.reset();
                std::this_thread::sleep_for(300ms);
            }
        }
    }
    ~Server() {
        if (client != nullptr) {
            jack_client_close(client);
        }
        if (jackd != nullptr) {
            jackd->signal(SIGTERM);
            jackd->wait(3000ms);
        }
    }
    bool up() const { return client != nullptr; }
    void stop() {
        jack_client_close(client);
        client = nullptr;
        jackd->signal(SIGTERM);
        jackd->wait();
    }
    // Waits for a port to exist.
    jack_port_t* port(const std::string& full, std::chrono::milliseconds timeout = 5000ms) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (jack_port_t* p = jack_port_by_name(client, full.c_str())) {
                return p;
            }
            if (std::chrono::steady_clock::now() > until) {
                return nullptr;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // Retried for a while: a client's ports take connections once it is active.
    bool connect(const std::string& from, const std::string& to) const {
        for (int i = 0; i < 200; ++i) {
            const int result = jack_connect(client, from.c_str(), to.c_str());
            if (result == 0 || result == EEXIST) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::string name;
    jack_client_t* client = nullptr;

private:
    std::unique_ptr<Child> jackd;
};

// The file player the tests run: plays a sound file into its output from the moment it is
// started, records its input for as long, and sends MIDI messages at their frames.
class Player {
public:
    struct Message {
        long frame;
        std::array<unsigned char, 3> bytes;
    };

    Player(const std::filesystem::path& file, std::vector<Message> messages)
        : messages(std::move(messages)) {
        SF_INFO info{};
        SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
        if (f != nullptr) {
            sound.resize(static_cast<std::size_t>(info.frames));
            sf_readf_float(f, sound.data(), info.frames);
            sf_close(f);
        }
        recorded.assign(sound.size(), 0.0f);
        client = jack_client_open("halvo-test-player", JackNoStartServer, nullptr);
        if (client != nullptr) {
            out = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            in = jack_port_register(client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            midi = jack_port_register(client, "midi", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            jack_set_process_callback(client, process, this);
            jack_activate(client);
        }
    }
    ~Player() {
        if (client != nullptr) {
            jack_client_close(client);
        }
    }
    bool ready() const { return client != nullptr && !sound.empty(); }
    void start() { position.store(0); }
    bool waitUntilDone(std::chrono::milliseconds timeout) const {
        return waitUntil(static_cast<long>(sound.size()), timeout);
    }
    bool waitUntil(long frame, std::chrono::milliseconds timeout) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (position.load() < frame) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

    std::vector<float> sound, recorded;

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<Player*>(arg);
        auto* o = static_cast<float*>(jack_port_get_buffer(self->out, frames));
        const auto* i = static_cast<const float*>(jack_port_get_buffer(self->in, frames));
        void* m = jack_port_get_buffer(self->midi, frames);
        jack_midi_clear_buffer(m);
        const long at = self->position.load();
        const auto size = static_cast<long>(self->sound.size());
        for (jack_nframes_t k = 0; k < frames; ++k) {
            const long n = at + static_cast<long>(k);
            const bool playing = at >= 0 && n < size;
            o[k] = playing ? self->sound[static_cast<std::size_t>(n)] : 0.0f;
            if (playing) {
                self->recorded[static_cast<std::size_t>(n)] = i[k];
            }
        }
        if (at < 0) {
            return 0;
        }
        while (self->next < self->messages.size() &&
               self->messages[self->next].frame < at + static_cast<long>(frames)) {
            const Message& msg = self->messages[self->next++];
            jack_midi_event_write(m, static_cast<jack_nframes_t>(std::max(0L, msg.frame - at)),
                                  msg.bytes.data(), 3);
        }
        self->position.store(at + static_cast<long>(frames));
        return 0;
    }

    std::vector<Message> messages;
    std::size_t next = 0;
    jack_client_t* client = nullptr;
    jack_port_t *out = nullptr, *in = nullptr, *midi = nullptr;
    std::atomic<long> position{-1};
};

void writeSound(const std::filesystem::path& path, const std::vector<float>& x) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, x.data(), static_cast<sf_count_t>(x.size()));
    sf_close(f);
}

std::unique_ptr<Child> startLive(const TempDir& dir, std::vector<std::string> args,
                                 const char* tag = "live",
                                 const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), HALVO_LIVE_PATH);
    return std::make_unique<Child>(args, dir.path(std::string(tag) + ".out"),
                                   dir.path(std::string(tag) + ".err"), env);
}

// Waits until halvo-live is running: it says so on its first line.
bool running(const Child& live) {
    for (int i = 0; i < 500; ++i) {
        if (live.out().find(" frames (") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The parameter value a saved state holds.
float savedValue(const std::filesystem::path& state, std::int32_t index) {
    const std::string bytes = TempDir::read(state);
    halvo::Processor p;
    if (bytes.empty() ||
        !p.setState(bytes.data(), static_cast<std::int32_t>(bytes.size()), false, true)) {
        return -1.0f;
    }
    return p.getParameter(index);
}

int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// What halvo-live reports: the latency of the engine a new instance starts on, at the rate.
int startingLatency() {
    halvo::Processor p;
    p.setSampleRate(kRate);
    return p.latency();
}
const int kLatency = startingLatency();

TEST(HalvoLive, RegistersItsPortsAndReportsItsLatencyOnThem) {
    TempDir dir;
    Server server(dir);
    ASSERT_TRUE(server.up());
    auto live = startLive(dir, {"--no-gui", "--state", dir.path("s").string()});
    struct Expected {
        const char* name;
        const char* type;
        int flags;
    };
    const Expected ports[] = {{"in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput},
                              {"in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput},
                              {"out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
                              {"out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput},
                              {"midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput}};
    for (const Expected& e : ports) {
        jack_port_t* p = server.port(std::string("halvo-live:") + e.name);
        ASSERT_NE(p, nullptr) << e.name << "\n" << live->err();
        EXPECT_STREQ(jack_port_type(p), e.type) << e.name;
        EXPECT_NE(jack_port_flags(p) & e.flags, 0) << e.name;
    }
    // Fed from the system's capture port, the outputs carry its latency and halvo-live's own.
    ASSERT_TRUE(server.connect("system:capture_1", "halvo-live:in_1"));
    ASSERT_TRUE(server.connect("halvo-live:out_1", "system:playback_1"));
    std::this_thread::sleep_for(200ms);
    jack_latency_range_t capture{}, playback{};
    jack_port_get_latency_range(server.port("halvo-live:out_1"), JackCaptureLatency, &capture);
    jack_port_get_latency_range(server.port("halvo-live:in_1"), JackPlaybackLatency, &playback);
    jack_latency_range_t systemCapture{}, systemPlayback{};
    jack_port_get_latency_range(server.port("system:capture_1"), JackCaptureLatency,
                                &systemCapture);
    jack_port_get_latency_range(server.port("system:playback_1"), JackPlaybackLatency,
                                &systemPlayback);
    EXPECT_EQ(capture.max, systemCapture.max + static_cast<jack_nframes_t>(kLatency));
    EXPECT_EQ(playback.max, systemPlayback.max + static_cast<jack_nframes_t>(kLatency));
    EXPECT_NE(live->out().find("latency " + std::to_string(kLatency) + " frames"),
              std::string::npos)
        << live->out();
    live->signal(SIGINT);
    EXPECT_EQ(live->wait(), 0) << live->err();
}

TEST(HalvoLive, ChangesAVoiceFromAFilePlayerAndMovesItToAMidiKey) {
    TempDir dir;
    Server server(dir);
    ASSERT_TRUE(server.up());
    // A 120 Hz voice for three seconds, an octave up; key 67 (392 Hz) held over its last 1.4 s.
    const std::filesystem::path file = dir.path("voice.wav");
    writeSound(file, halvo::test::voiceLike(120.0, kRate * 3, 0.0, kRate, 9));
    Player player(file, {{kRate * 8 / 5, {0x90, 67, 100}}, {kRate * 3 - 1, {0x80, 67, 0}}});
    ASSERT_TRUE(player.ready());
    auto live =
        startLive(dir, {"--no-gui", "--program", "5", "--pitch", "12", "--mix", "100", "--state",
                        dir.path("s").string(), "--input", "halvo-test-player:out", "--output",
                        "halvo-test-player:in", "--midi-input", "halvo-test-player:midi"});
    ASSERT_TRUE(running(*live)) << live->err(); // and connected
    player.start();
    // The server's block size changes while the voice plays (between the two measurements).
    ASSERT_TRUE(player.waitUntil(kRate * 3 / 2, 10s));
    ASSERT_EQ(jack_set_buffer_size(server.client, 2 * kPeriod), 0);
    ASSERT_TRUE(player.waitUntil(kRate * 3, 10s));

    const auto periodAt = [&](double from, double to) {
        const auto begin = static_cast<std::size_t>((from * kRate) + kLatency);
        const auto end = static_cast<std::size_t>((to * kRate) + kLatency);
        return halvo::test::measurePeriod(player.recorded, begin, end, kRate / 1000, kRate / 80);
    };
    const double shifted = periodAt(0.8, 1.4);
    const double keyed = periodAt(2.2, 2.5);
    ASSERT_GT(shifted, 0.0);
    ASSERT_GT(keyed, 0.0);
    EXPECT_NEAR(halvo::test::centsOff(kRate / shifted, 240.0), 0.0, 30.0);
    EXPECT_NEAR(halvo::test::centsOff(kRate / keyed, halvo::test::frequencyOfNote(67.0)), 0.0,
                30.0);
    live->signal(SIGTERM);
    EXPECT_EQ(live->wait(), 0) << live->err();
}

TEST(HalvoLive, RoundTripThroughJackIodelayLessTheLoopsPeriodIsTheReportedLatency) {
    TempDir dir;
    Server server(dir);
    ASSERT_TRUE(server.up());
    // At Mix 0 the dry share carries the voice's delay and jack_iodelay's tones pass untouched.
    auto live = startLive(
        dir, {"--no-gui", "--mix", "0", "--volume", "0", "--state", dir.path("s").string()});
    ASSERT_NE(server.port("halvo-live:out_1"), nullptr) << live->err();
    // Line-buffered, so that its lines reach the file while it runs.
    Child iodelay({HALVO_STDBUF, "-oL", HALVO_JACK_IODELAY}, dir.path("iodelay.out"),
                  dir.path("iodelay.err"));
    ASSERT_NE(server.port("jack_delay:out"), nullptr);
    ASSERT_TRUE(server.connect("jack_delay:out", "halvo-live:in_1"));
    ASSERT_TRUE(server.connect("halvo-live:out_1", "jack_delay:in"));
    // jack_iodelay prints a measurement every half second once it hears its tones.
    double roundTrip = 0.0;
    for (int i = 0; i < 60 && roundTrip == 0.0; ++i) {
        std::this_thread::sleep_for(100ms);
        std::istringstream lines(iodelay.out());
        std::string line;
        while (std::getline(lines, line)) {
            double frames = 0.0;
            if (line.find("total roundtrip latency") != std::string::npos &&
                std::sscanf(line.c_str(), "%lf", &frames) == 1) {
                roundTrip = frames;
            }
        }
    }
    iodelay.signal(SIGTERM);
    ASSERT_GT(roundTrip, 0.0) << iodelay.out() << iodelay.err();
    std::printf("jack_iodelay: %.3f frames round trip, %d reported\n", roundTrip, kLatency);
    // The loop through the two clients closes one period late.
    EXPECT_NEAR(roundTrip - kPeriod, kLatency, kPeriod) << iodelay.out();
    live->signal(SIGTERM);
    EXPECT_EQ(live->wait(), 0) << live->err();
}

// Counts allocations and locks on the real-time thread inside halvo-live's block.
class Watch final : public halvo::live::ProcessObserver {
public:
    void blockStarting() override {
        if (blocks.load(std::memory_order_relaxed) >= kWarmUp) {
            halvo::test::startWatch();
        }
    }
    void blockEnded() override {
        if (blocks.fetch_add(1, std::memory_order_relaxed) >= kWarmUp) {
            const halvo::test::WatchCounts c = halvo::test::stopWatch();
            allocations.fetch_add(c.allocations + c.frees, std::memory_order_relaxed);
            locks.fetch_add(c.locks, std::memory_order_relaxed);
        }
    }
    static constexpr long kWarmUp = 4;
    std::atomic<long> blocks{0}, allocations{0}, locks{0};
};

TEST(HalvoLive, ItsBlockAllocatesAndLocksNothing) {
    if (!halvo::test::allocationWatchAvailable()) {
        GTEST_SKIP() << "sanitizer builds bring their own allocator";
    }
    TempDir dir;
    Server server(dir);
    ASSERT_TRUE(server.up());
    const std::filesystem::path file = dir.path("voice.wav");
    writeSound(file, halvo::test::voiceLike(180.0, kRate, 20.0, kRate, 3));
    std::vector<Player::Message> midi;
    for (long f = 0; f < kRate; f += 997) {
        midi.push_back({f, {0x90, static_cast<unsigned char>(48 + f % 24), 90}});
        midi.push_back({f + 400, {0xB0, 19, static_cast<unsigned char>(f % 128)}});
        midi.push_back({f + 700, {0xE0, 0, static_cast<unsigned char>(f % 128)}});
    }
    Player player(file, midi);
    ASSERT_TRUE(player.ready());

    halvo::Processor processor;
    processor.setParameter(halvo::kMix, 0.5f);
    halvo::live::LiveClient live(processor);
    Watch watch;
    live.setObserver(&watch);
    std::string error;
    ASSERT_TRUE(live.open("halvo-watched", "", error)) << error;
    ASSERT_TRUE(live.connect("halvo-test-player:out", live.portName("in_1"), error));
    ASSERT_TRUE(live.connect("halvo-test-player:midi", live.portName("midi_in"), error));
    ASSERT_TRUE(live.connect(live.portName("out_1"), "halvo-test-player:in", error));
    player.start();
    ASSERT_TRUE(player.waitUntilDone(10s));
    live.close();
    EXPECT_GT(watch.blocks.load(), kRate / kPeriod / 2);
    EXPECT_EQ(watch.allocations.load(), 0);
    EXPECT_EQ(watch.locks.load(), 0);
}

TEST(HalvoLive, KeepsItsStateOverSignalsInTheConfigurationFolder) {
    TempDir dir;
    Server server(dir);
    ASSERT_TRUE(server.up());
    const std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", dir.root().string()}};
    const std::filesystem::path state = dir.path("halvo") / "live.state";
    {
        auto live = startLive(dir, {"--no-gui", "--pitch", "5"}, "first", env);
        ASSERT_TRUE(running(*live)) << live->err();
        live->signal(SIGTERM);
        ASSERT_EQ(live->wait(), 0) << live->err();
    }
    EXPECT_FLOAT_EQ(savedValue(state, halvo::kPitch), halvo::render::pitchValue(5));
    {
        // Restored, changed from the command line, saved again on Ctrl-C.
        auto live = startLive(dir, {"--no-gui", "--mix", "40"}, "second", env);
        ASSERT_TRUE(running(*live)) << live->err();
        live->signal(SIGINT);
        ASSERT_EQ(live->wait(), 0) << live->err();
    }
    EXPECT_FLOAT_EQ(savedValue(state, halvo::kPitch), halvo::render::pitchValue(5));
    EXPECT_FLOAT_EQ(savedValue(state, halvo::kMix), 0.4f);
}

TEST(HalvoLive, AServerThatGoesAwayIsOneLineAndStatusThreeWithTheStateSaved) {
    TempDir dir;
    Server server(dir, "doomed");
    ASSERT_TRUE(server.up());
    const std::filesystem::path state = dir.path("gone.state");
    auto live = startLive(dir, {"--no-gui", "--pitch", "-3", "--state", state.string()});
    ASSERT_TRUE(running(*live)) << live->err();
    server.stop();
    EXPECT_EQ(live->wait(10s), 3) << live->err();
    const std::string err = live->err();
    EXPECT_NE(err.find("the JACK server went away"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FLOAT_EQ(savedValue(state, halvo::kPitch), halvo::render::pitchValue(-3));
}

TEST(HalvoLive, ShowsTheEditorInAWindowAndClosingItEndsTheProgram) {
    TempDir dir;
    Server server(dir);
    ASSERT_TRUE(server.up());
    // A display of its own: Xvfb writes the number it took.
    Child xvfb({HALVO_XVFB, "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
               dir.path("xvfb.out"), dir.path("xvfb.err"));
    std::string number;
    for (int i = 0; i < 500 && number.find('\n') == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        number = xvfb.out();
    }
    ASSERT_NE(number.find('\n'), std::string::npos) << xvfb.err();
    // Appended, not ":" + ..., which GCC 12 at -O3 takes for an overlapping copy.
    std::string name = ":";
    name += number.substr(0, number.find('\n'));
    const std::filesystem::path state = dir.path("gui.state");
    auto live =
        startLive(dir, {"--pitch", "7", "--state", state.string()}, "gui", {{"DISPLAY", name}});
    {
        halvo::test::X11Display display(name.c_str());
        ASSERT_TRUE(display.open());
        unsigned long window = 0;
        int width = 0, height = 0;
        for (int i = 0; i < 500 && window == 0; ++i) {
            std::this_thread::sleep_for(10ms);
            window = display.findWindow("Halvo", width, height);
        }
        ASSERT_NE(window, 0u) << live->err();
        EXPECT_EQ(width, 375);
        EXPECT_EQ(height, 104);
        display.requestClose(window);
        EXPECT_EQ(live->wait(), 0) << live->err();
    }
    xvfb.signal(SIGTERM);
    EXPECT_FLOAT_EQ(savedValue(state, halvo::kPitch), halvo::render::pitchValue(7));
}

TEST(HalvoLive, HelpDocumentsEveryOptionAndErrorsAreOneLine) {
    TempDir dir;
    auto help = startLive(dir, {"--help"}, "help");
    ASSERT_EQ(help->wait(), 0);
    for (const char* option : {"--program", "--set",     "--pitch",  "--formant", "--formant-ratio",
                               "--mix",     "--robot",   "--volume", "--mode",    "--name",
                               "--server",  "--connect", "--input",  "--output",  "--midi-input",
                               "--state",   "--no-gui",  "--help",   "pw-jack",   "Latency"}) {
        EXPECT_NE(help->out().find(option), std::string::npos) << option;
    }
    auto bad = startLive(dir, {"--pitch", "99"}, "bad");
    EXPECT_EQ(bad->wait(), 2);
    EXPECT_EQ(lineCount(bad->err()), 1) << bad->err();
    // No server under this name: one line, status 1, and nothing is saved.
    const std::filesystem::path state = dir.path("never.state");
    auto absent = startLive(dir, {"--no-gui", "--state", state.string()}, "absent",
                            {{"JACK_DEFAULT_SERVER", "halvo-no-such-server"}});
    EXPECT_EQ(absent->wait(), 1);
    EXPECT_EQ(lineCount(absent->err()), 1) << absent->err();
    EXPECT_NE(absent->err().find("no JACK server"), std::string::npos) << absent->err();
    EXPECT_FALSE(std::filesystem::exists(state));
}

} // namespace
