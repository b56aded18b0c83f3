// A VstEvents list for effProcessEvents with storage fixed at construction, so that a host can
// build one list per block without allocating. Used by one thread at a time.
#pragma once

#include "platform/vst/VstDefs.h"

#include <cstddef>
#include <vector>

namespace halvo::host {

class VstEventList {
public:
    explicit VstEventList(std::size_t capacity);
    VstEventList(const VstEventList&) = delete;
    VstEventList& operator=(const VstEventList&) = delete;

    void clear() { header()->numEvents = 0; }
    // Appends a MIDI event of up to three bytes; answers false (and adds nothing) when full.
    bool addMidi(const unsigned char* bytes, std::size_t size, VstInt32 deltaFrames);

    std::size_t size() const { return static_cast<std::size_t>(header()->numEvents); }
    std::size_t capacity() const { return events.size(); }
    bool empty() const { return size() == 0; }
    const VstMidiEvent& operator[](std::size_t i) const { return events[i]; }
    // The list as the dispatcher takes it; valid until the next clear or addMidi.
    VstEvents* list() { return header(); }

private:
    VstEvents* header() { return reinterpret_cast<VstEvents*>(storage.data()); }
    const VstEvents* header() const { return reinterpret_cast<const VstEvents*>(storage.data()); }

    std::vector<VstMidiEvent> events;
    // The VstEvents header followed by the pointer slots, as one block of pointer-aligned words.
    std::vector<VstIntPtr> storage;
};

} // namespace halvo::host
