// The plug-in framework: parameter records and programs, the slice loop and event queue, the
// MIDI key state and controller map, the module chain and the editor. The host's audio thread
// runs processEvents and processReplacing; everything else comes on the host's other threads.
#pragma once

#include "Param.h"
#include "frame/Capacities.h"
#include "frame/KeyAllocator.h"
#include "frame/MidiCcMap.h"
#include "frame/ModuleChain.h"
#include "platform/vst/AudioEffect.h"

#include <array>
#include <cstdint>

class CControl;

class SynthCore : public AudioEffectX {
public:
    explicit SynthCore(audioMasterCallback audioMaster);
    ~SynthCore() override;

    // Parameters.
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterLabel(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    std::int32_t paramIndex(const char* name) const;
    halvo::Param* paramByName(const char* name);

    // Programs and state.
    void setProgram(VstInt32 program) override;
    void setProgramName(char* name) override;
    void getProgramName(char* name) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool beginSetProgram() override { return true; }
    bool endSetProgram() override { return true; }
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) override;

    // Lifecycle.
    void suspend() override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 size) override;

    // Real time.
    VstInt32 processEvents(VstEvents* events) override;
    void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) override;

    // Identity and capabilities.
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override;
    VstInt32 canDo(char* text) override;
    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    VstInt32 getMidiProgramName(VstInt32 channel, MidiProgramName* name) override;
    VstInt32 getCurrentMidiProgram(VstInt32 channel, MidiProgramName* name) override;
    VstInt32 getMidiProgramCategory(VstInt32 channel, MidiProgramCategory* category) override;
    bool hasMidiProgramsChanged(VstInt32 channel) override;
    bool getMidiKeyName(VstInt32 channel, MidiKeyName* key) override;

    // Called by the editor after an on/off button has set its parameter.
    virtual void onSwitchChanged(VstInt32 index, CControl* control) = 0;

    // The lowest and highest whole rates the frame accepts: below 500 Hz no slice could make
    // progress; above this the 1/256-sample control clock would overflow 32 bits.
    static constexpr std::int32_t kMinSampleRate = halvo::kControlRate;
    static constexpr std::int32_t kMaxSampleRate = 0x7fffffff / halvo::kTickUnit;

    char effectName[halvo::kNameSize] = {};
    char productName[halvo::kNameSize] = {};
    char vendorName[halvo::kNameSize] = {};
    std::array<halvo::Param, halvo::kParamRecordCount> paramRecords;
    std::array<halvo::Program, halvo::kProgramCount> programs;
    std::int32_t sampleRateInt = halvo::kCoreInitialSampleRate;
    halvo::KeyAllocator keyAllocator;
    halvo::ModuleChain moduleChain;
    halvo::MidiCcMap midiCcMap;

    // The frame: events of the current host block, consumed between slices.
    std::array<VstMidiEvent, halvo::kEventQueueSize> eventQueue{};
    std::int32_t readPosition = 0;
    std::int32_t writePosition = 0;
    std::int32_t maxSlice = 0;
    std::int32_t tickPeriod = 0;
    std::int32_t tickCountdown = 0;
    std::int32_t sampleCount = 0;

    std::array<std::int32_t, halvo::kMidiChannels> channelProgram{};

protected:
    void dispatchEvent(const VstMidiEvent& event);
    void applyProgramValues();

    alignas(4) unsigned char chunkBuffer[halvo::kBankChunkSize] = {};
};
