// The JACK client over one aligned processor: two audio inputs (one connected alone feeds
// both channels), two audio outputs and a MIDI input; the server's rate and block size, and
// changes of either; the processor's latency on the ports.
//
// Threads: open, connect, service and close on the main thread; the process callback on
// JACK's real-time thread (no allocation, lock or system call); the other callbacks on JACK's
// notification thread.
#pragma once

#include "core/Processor.h"
#include "frame/Capacities.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace halvo::live {

// Called on the real-time thread around each process callback (tests watch it).
class ProcessObserver {
public:
    virtual void blockStarting() = 0;
    virtual void blockEnded() = 0;

protected:
    ~ProcessObserver() = default;
};

class LiveClient {
public:
    static constexpr int kChannels = 2;

    explicit LiveClient(Processor& processor);
    ~LiveClient(); // closes
    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    // Joins the server (never starting one; an empty server name is the default), registers
    // the ports and activates. False with a one-line reason.
    bool open(const std::string& clientName, const std::string& server, std::string& error);
    // The name the server gave the client.
    std::string clientName() const;
    // The full name of one of this client's ports ("in_1", "out_2", "midi_in").
    std::string portName(const char* shortName) const;
    bool connect(const std::string& source, const std::string& destination, std::string& error);
    // The system's first capture port to both inputs, the outputs to its first two playback
    // ports; false with what could not be wired.
    bool connectSystem(std::string& error);

    // Main thread, regularly: tells the server when the latency has changed.
    void service();
    bool serverGone() const { return gone.load(std::memory_order_acquire); }
    const char* goneReason() const { return reason; }
    std::int32_t latency() const { return latencyFrames.load(std::memory_order_relaxed); }
    std::uint32_t sampleRate() const { return appliedRate.load(std::memory_order_relaxed); }
    std::uint32_t blockSize() const { return bufferFrames.load(std::memory_order_relaxed); }
    void close();

    void setObserver(ProcessObserver* observer) { this->observer = observer; }

private:
    static int processCallback(jack_nframes_t frames, void* self);
    static int sampleRateCallback(jack_nframes_t rate, void* self);
    static int bufferSizeCallback(jack_nframes_t frames, void* self);
    static void latencyCallback(jack_latency_callback_mode_t mode, void* self);
    static void portConnectCallback(jack_port_id_t a, jack_port_id_t b, int connect, void* self);
    static void shutdownCallback(jack_status_t code, const char* reason, void* self);
    int process(jack_nframes_t frames) noexcept;
    void updateConnections();

    Processor& processor;
    ProcessObserver* observer = nullptr;
    jack_client_t* client = nullptr;
    std::array<jack_port_t*, kChannels> inputs{};
    std::array<jack_port_t*, kChannels> outputs{};
    jack_port_t* midiInput = nullptr;

    std::atomic<std::uint32_t> pendingRate{0}; // the server's rate, applied by the audio thread
    std::atomic<std::uint32_t> appliedRate{0};
    std::atomic<std::uint32_t> bufferFrames{0};
    std::atomic<std::int32_t> latencyFrames{0};
    std::atomic<bool> latencyChanged{false};
    std::atomic<int> liveInputs{0}; // bit c: input c has a connection
    std::atomic<bool> gone{false};
    char reason[160] = {};

    std::array<MidiEvent, kEventQueueSize> events{}; // the processor keeps as many per block
};

} // namespace halvo::live
