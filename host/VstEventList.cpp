// VstEventList: the header and its pointer slots are laid out once; adding an event writes a
// slot and a record that already exist.
#include "VstEventList.h"

#include <cstring>
#include <new>

namespace halvo::host {

VstEventList::VstEventList(std::size_t capacity) : events(capacity) {
    // VstEvents declares two slots; a list of more events runs on past the record.
    const std::size_t slots = capacity > 2 ? capacity : 2;
    const std::size_t bytes = offsetof(VstEvents, events) + slots * sizeof(VstEvent*);
    storage.assign((bytes + sizeof(VstIntPtr) - 1) / sizeof(VstIntPtr), 0);
    VstEvents* h = new (storage.data()) VstEvents{};
    VstEvent** slot = h->events;
    for (std::size_t i = 0; i < capacity; ++i) {
        slot[i] = reinterpret_cast<VstEvent*>(&events[i]);
    }
}

bool VstEventList::addMidi(const unsigned char* bytes, std::size_t size, VstInt32 deltaFrames) {
    VstEvents* h = header();
    const auto n = static_cast<std::size_t>(h->numEvents);
    if (n >= events.size() || size > 3) {
        return false;
    }
    VstMidiEvent& e = events[n];
    std::memset(&e, 0, sizeof e);
    e.type = kVstMidiType;
    e.byteSize = sizeof(VstMidiEvent);
    e.deltaFrames = deltaFrames;
    for (std::size_t b = 0; b < size; ++b) {
        e.midiData[b] = static_cast<char>(bytes[b]);
    }
    h->numEvents = static_cast<VstInt32>(n + 1);
    return true;
}

} // namespace halvo::host
