// The JACK client: ports, callbacks and the real-time block.
#include "LiveClient.h"

#include <jack/midiport.h>

#include <cstdio>
#include <cstring>

namespace halvo::live {

namespace {
const char* const kInputNames[] = {"in_1", "in_2"};
const char* const kOutputNames[] = {"out_1", "out_2"};
constexpr const char* kMidiInputName = "midi_in";
constexpr std::size_t kMidiBytes = 3;

// The library's own messages would add lines of their own to the one halvo-live writes.
void quiet(const char*) {}
} // namespace

LiveClient::LiveClient(Processor& processor) : processor(processor) {}

LiveClient::~LiveClient() {
    close();
}

bool LiveClient::open(const std::string& clientName, const std::string& server,
                      std::string& error) {
    jack_set_error_function(quiet);
    jack_set_info_function(quiet);
    jack_status_t status{};
    int options = JackNoStartServer;
    if (!server.empty()) {
        options |= JackServerName;
        client = jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options), &status,
                                  server.c_str());
    } else {
        client =
            jack_client_open(clientName.c_str(), static_cast<jack_options_t>(options), &status);
    }
    if (client == nullptr) {
        if ((status & JackServerFailed) != 0 || (status & JackServerError) != 0) {
            error = "no JACK server is running" +
                    (server.empty() ? std::string() : " under the name " + server) +
                    " (start one with jackd, or run halvo-live through pw-jack)";
        } else if ((status & JackNameNotUnique) != 0) {
            error = "a JACK client named " + clientName + " exists already (see --name)";
        } else {
            error = "the JACK server refused the client " + clientName;
        }
        return false;
    }
    for (int c = 0; c < kChannels; ++c) {
        inputs[static_cast<std::size_t>(c)] =
            jack_port_register(client, kInputNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        outputs[static_cast<std::size_t>(c)] = jack_port_register(
            client, kOutputNames[c], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }
    midiInput =
        jack_port_register(client, kMidiInputName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr ||
        outputs[1] == nullptr || midiInput == nullptr) {
        error = "the JACK server refused to register the ports";
        close();
        return false;
    }

    const jack_nframes_t rate = jack_get_sample_rate(client);
    processor.setSampleRate(static_cast<double>(rate));
    pendingRate.store(rate, std::memory_order_relaxed);
    appliedRate.store(rate, std::memory_order_relaxed);
    latencyFrames.store(processor.latency(), std::memory_order_relaxed);
    bufferFrames.store(jack_get_buffer_size(client), std::memory_order_relaxed);

    jack_set_process_callback(client, processCallback, this);
    jack_set_sample_rate_callback(client, sampleRateCallback, this);
    jack_set_buffer_size_callback(client, bufferSizeCallback, this);
    jack_set_latency_callback(client, latencyCallback, this);
    jack_set_port_connect_callback(client, portConnectCallback, this);
    jack_on_info_shutdown(client, shutdownCallback, this);
    if (jack_activate(client) != 0) {
        error = "the JACK server did not start the client";
        close();
        return false;
    }
    return true;
}

std::string LiveClient::clientName() const {
    return client != nullptr ? jack_get_client_name(client) : "";
}

std::string LiveClient::portName(const char* shortName) const {
    return clientName() + ":" + shortName;
}

bool LiveClient::connect(const std::string& source, const std::string& destination,
                         std::string& error) {
    const int result = jack_connect(client, source.c_str(), destination.c_str());
    if (result != 0 && result != EEXIST) {
        error = "cannot connect " + source + " to " + destination +
                (jack_port_by_name(client, source.c_str()) == nullptr ||
                         jack_port_by_name(client, destination.c_str()) == nullptr
                     ? ": no such port"
                     : "");
        return false;
    }
    return true;
}

bool LiveClient::connectSystem(std::string& error) {
    bool ok = true;
    std::string missing;
    const char** capture = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsPhysical | JackPortIsOutput);
    if (capture != nullptr && capture[0] != nullptr) {
        ok = connect(capture[0], portName(kInputNames[0]), error) && ok;
    } else {
        missing = "no capture port";
    }
    if (capture != nullptr) {
        jack_free(capture);
    }
    const char** playback = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsInput);
    if (playback != nullptr && playback[0] != nullptr) {
        for (int c = 0; c < kChannels && playback[c] != nullptr; ++c) {
            ok = connect(portName(kOutputNames[c]), playback[c], error) && ok;
        }
    } else {
        missing += missing.empty() ? "no playback port" : " and no playback port";
    }
    if (playback != nullptr) {
        jack_free(playback);
    }
    if (!missing.empty()) {
        error = "--connect: the server has " + missing;
        return false;
    }
    return ok;
}

void LiveClient::service() {
    if (client != nullptr && !serverGone() && latencyChanged.exchange(false)) {
        jack_recompute_total_latencies(client);
    }
}

void LiveClient::close() {
    if (client == nullptr) {
        return;
    }
    if (!serverGone()) {
        jack_deactivate(client);
    }
    jack_client_close(client);
    client = nullptr;
}

int LiveClient::processCallback(jack_nframes_t frames, void* self) {
    return static_cast<LiveClient*>(self)->process(frames);
}

int LiveClient::process(jack_nframes_t frames) noexcept {
    if (observer != nullptr) {
        observer->blockStarting();
    }
    // A new rate (pipewire-jack can change it while running) takes effect at this block.
    const std::uint32_t rate = pendingRate.load(std::memory_order_relaxed);
    if (rate != appliedRate.load(std::memory_order_relaxed)) {
        processor.setSampleRate(static_cast<double>(rate));
        appliedRate.store(rate, std::memory_order_relaxed);
        latencyFrames.store(processor.latency(), std::memory_order_relaxed);
        latencyChanged.store(true, std::memory_order_release);
    }

    // One connected input feeds both channels.
    const int live = liveInputs.load(std::memory_order_relaxed);
    const auto* in0 = static_cast<const float*>(jack_port_get_buffer(inputs[0], frames));
    const auto* in1 = static_cast<const float*>(jack_port_get_buffer(inputs[1], frames));
    if (live == 2) {
        in0 = in1;
    } else if (live != 3) {
        in1 = in0;
    }
    const float* in[] = {in0, in1};
    float* out[] = {static_cast<float*>(jack_port_get_buffer(outputs[0], frames)),
                    static_cast<float*>(jack_port_get_buffer(outputs[1], frames))};

    void* midi = jack_port_get_buffer(midiInput, frames);
    const std::uint32_t count = jack_midi_get_event_count(midi);
    std::int32_t queued = 0;
    for (std::uint32_t i = 0; i < count && queued < static_cast<std::int32_t>(events.size()); ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, midi, i) != 0 || event.size == 0 ||
            event.size > kMidiBytes) {
            continue; // system exclusive and the like: nothing here reads them
        }
        MidiEvent& e = events[static_cast<std::size_t>(queued++)];
        e.frame = static_cast<std::int32_t>(event.time);
        e.bytes[0] = event.buffer[0];
        e.bytes[1] = event.size > 1 ? event.buffer[1] : 0;
        e.bytes[2] = event.size > 2 ? event.buffer[2] : 0;
    }
    processor.process(in, out, static_cast<std::int32_t>(frames), events.data(), queued);
    if (observer != nullptr) {
        observer->blockEnded();
    }
    return 0;
}

int LiveClient::sampleRateCallback(jack_nframes_t rate, void* self) {
    static_cast<LiveClient*>(self)->pendingRate.store(rate, std::memory_order_relaxed);
    return 0;
}

int LiveClient::bufferSizeCallback(jack_nframes_t frames, void* self) {
    // Blocks of any length are cut into the processor's own slices: nothing to resize.
    static_cast<LiveClient*>(self)->bufferFrames.store(frames, std::memory_order_relaxed);
    return 0;
}

void LiveClient::latencyCallback(jack_latency_callback_mode_t mode, void* arg) {
    // What arrives at the inputs leaves the outputs this much later, and the other way round
    // for what the outputs feed.
    auto* self = static_cast<LiveClient*>(arg);
    const auto own = static_cast<jack_nframes_t>(self->latency());
    const bool capture = mode == JackCaptureLatency;
    const auto& from = capture ? self->inputs : self->outputs;
    const auto& to = capture ? self->outputs : self->inputs;
    jack_latency_range_t range{0, 0};
    bool first = true;
    for (jack_port_t* port : from) {
        jack_latency_range_t r;
        jack_port_get_latency_range(port, mode, &r);
        if (first) {
            range = r;
            first = false;
        } else {
            range.min = r.min < range.min ? r.min : range.min;
            range.max = r.max > range.max ? r.max : range.max;
        }
    }
    range.min += own;
    range.max += own;
    for (jack_port_t* port : to) {
        jack_port_set_latency_range(port, mode, &range);
    }
}

void LiveClient::portConnectCallback(jack_port_id_t, jack_port_id_t, int, void* self) {
    static_cast<LiveClient*>(self)->updateConnections();
}

void LiveClient::updateConnections() {
    int live = 0;
    for (int c = 0; c < kChannels; ++c) {
        if (jack_port_connected(inputs[static_cast<std::size_t>(c)]) > 0) {
            live |= 1 << c;
        }
    }
    liveInputs.store(live, std::memory_order_relaxed);
}

void LiveClient::shutdownCallback(jack_status_t, const char* why, void* arg) {
    auto* self = static_cast<LiveClient*>(arg);
    std::snprintf(self->reason, sizeof self->reason, "%s", why != nullptr ? why : "");
    self->gone.store(true, std::memory_order_release);
}

} // namespace halvo::live
