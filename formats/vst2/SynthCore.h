// The VST 2.4 adapter: maps the dispatcher's opcodes and the process calls onto one
// halvo::Processor in its fixed alignment, and adds what only VST 2.4 has: the identity
// strings, canDo, the pins, the MIDI program names, the settings file beside the library and
// the editor's binding. The host's audio thread runs processEvents and processReplacing;
// everything else comes on the host's other threads.
#pragma once

#include "core/Processor.h"
#include "frame/Capacities.h"
#include "frame/MidiCcMap.h"
#include "platform/vst/AudioEffect.h"

#include <array>
#include <cstdint>

class VstEditor;

class SynthCore : public AudioEffectX, public halvo::ProcessorListener {
public:
    explicit SynthCore(audioMasterCallback audioMaster);
    ~SynthCore() override;

    // Parameters.
    void setParameter(VstInt32 index, float value) override;
    float getParameter(VstInt32 index) override;
    void getParameterName(VstInt32 index, char* text) override;
    void getParameterLabel(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;

    // Programs and state.
    void setProgram(VstInt32 program) override;
    VstInt32 getProgram() override;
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

    // What the processor tells its host.
    void parameterAutomated(std::int32_t index, float value) override;
    void beginEdit(std::int32_t index) override { AudioEffectX::beginEdit(index); }
    void endEdit(std::int32_t index) override { AudioEffectX::endEdit(index); }
    void sliceStarting() override;

    halvo::Processor& core() { return processor; }
    VstEditor* vstEditor() const;

    char effectName[halvo::kNameSize] = {};
    char productName[halvo::kNameSize] = {};
    char vendorName[halvo::kNameSize] = {};

private:
    // The settings file beside the library: its full path with the extension replaced by
    // ".ini"; empty when the path cannot be had.
    char settingsPath[halvo::kSettingsPathSize] = {};

protected:
    halvo::Processor processor;

private:
    std::array<std::int32_t, halvo::kMidiChannels> channelProgram{};
};
