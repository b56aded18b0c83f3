// Halvo as a VST 3 audio effect: one object that is component, audio processor and edit
// controller at once (the arrangement every host handles), over one halvo::Processor.
//
// Threads: process on the audio thread; set-up, activation, state, the controller's methods
// and the view on the host's user-interface thread. Parameter values cross between them as
// single atomic floats, so nothing locks.
#pragma once

#include "core/Processor.h"
#include "formats/common/BypassFade.h"
#include "platform/vst3/Vst3Audio.h"

#include <array>
#include <atomic>
#include <memory>
#include <thread>

namespace halvo::vst3 {

// The parameters this front end shows, by id. 0 to 7 are the processor's host parameters,
// kModeId and kBypassId its instance settings; the hidden ones carry MIDI controllers and
// pitch bend, which the host maps onto them through IMidiMapping and which reach the
// processor as MIDI messages at their offsets, so that its controller map applies.
constexpr ParamID kProgramId = 10;
constexpr ParamID kFirstControllerId = 1000; // + controller number 0..127
constexpr ParamID kPitchBendId = 1128;
constexpr int32 kControllerCount = 128;
constexpr ProgramListID kProgramListId = 1;

class HalvoView;

// IComponent and IEditController both name their state calls getState and setState with one
// signature; these bases give each its own name, so the one object can tell them apart.
class ComponentSide : public IComponent {
public:
    tresult VST3_CALL setState(IBStream* state) final { return setComponentChunk(state); }
    tresult VST3_CALL getState(IBStream* state) final { return getComponentChunk(state); }
    virtual tresult setComponentChunk(IBStream* state) = 0;
    virtual tresult getComponentChunk(IBStream* state) = 0;
};

class ControllerSide : public IEditController {
public:
    tresult VST3_CALL setState(IBStream* state) final { return setControllerChunk(state); }
    tresult VST3_CALL getState(IBStream* state) final { return getControllerChunk(state); }
    virtual tresult setControllerChunk(IBStream* state) = 0;
    virtual tresult getControllerChunk(IBStream* state) = 0;
};

class HalvoVst3 final : public ComponentSide,
                        public IAudioProcessor,
                        public ControllerSide,
                        public IMidiMapping,
                        public IUnitInfo,
                        public IProcessContextRequirements,
                        private halvo::ProcessorListener {
public:
    static constexpr Uid cid = Uid::fromWords(0x6A1C93F2, 0x4E0B47D8, 0x9B35C1A7, 0x2D84F60E);

    HalvoVst3();
    HalvoVst3(const HalvoVst3&) = delete;
    HalvoVst3& operator=(const HalvoVst3&) = delete;

    // FUnknown
    tresult VST3_CALL queryInterface(const char* iid, void** obj) override;
    uint32 VST3_CALL addRef() override;
    uint32 VST3_CALL release() override;

    // IPluginBase (shared by component and controller)
    tresult VST3_CALL initialize(FUnknown* context) override;
    tresult VST3_CALL terminate() override;

    // IComponent
    tresult VST3_CALL getControllerClassId(char* classId) override;
    tresult VST3_CALL setIoMode(int32 mode) override;
    int32 VST3_CALL getBusCount(int32 type, int32 dir) override;
    tresult VST3_CALL getBusInfo(int32 type, int32 dir, int32 index, BusInfo& bus) override;
    tresult VST3_CALL getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult VST3_CALL activateBus(int32 type, int32 dir, int32 index, TBool state) override;
    tresult VST3_CALL setActive(TBool state) override;
    tresult setComponentChunk(IBStream* state) override; // the processor's text chunk
    tresult getComponentChunk(IBStream* state) override;

    // IAudioProcessor
    tresult VST3_CALL setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                         SpeakerArrangement* outputs, int32 numOuts) override;
    tresult VST3_CALL getBusArrangement(int32 dir, int32 index, SpeakerArrangement& arr) override;
    tresult VST3_CALL canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 VST3_CALL getLatencySamples() override;
    tresult VST3_CALL setupProcessing(ProcessSetup& setup) override;
    tresult VST3_CALL setProcessing(TBool state) override;
    tresult VST3_CALL process(ProcessData& data) override;
    uint32 VST3_CALL getTailSamples() override;

    // IEditController
    tresult VST3_CALL setComponentState(IBStream* state) override;
    tresult setControllerChunk(IBStream* state) override; // the controller keeps nothing
    tresult getControllerChunk(IBStream* state) override;
    int32 VST3_CALL getParameterCount() override;
    tresult VST3_CALL getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult VST3_CALL getParamStringByValue(ParamID id, ParamValue valueNormalized,
                                            char16* string) override;
    tresult VST3_CALL getParamValueByString(ParamID id, char16* string,
                                            ParamValue& valueNormalized) override;
    ParamValue VST3_CALL normalizedParamToPlain(ParamID id, ParamValue valueNormalized) override;
    ParamValue VST3_CALL plainParamToNormalized(ParamID id, ParamValue plainValue) override;
    ParamValue VST3_CALL getParamNormalized(ParamID id) override;
    tresult VST3_CALL setParamNormalized(ParamID id, ParamValue value) override;
    tresult VST3_CALL setComponentHandler(IComponentHandler* handler) override;
    IPlugView* VST3_CALL createView(FIDString name) override;

    // IMidiMapping
    tresult VST3_CALL getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                  CtrlNumber midiControllerNumber,
                                                  ParamID& id) override;

    // IUnitInfo
    int32 VST3_CALL getUnitCount() override;
    tresult VST3_CALL getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 VST3_CALL getProgramListCount() override;
    tresult VST3_CALL getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult VST3_CALL getProgramName(ProgramListID listId, int32 programIndex,
                                     char16* name) override;
    tresult VST3_CALL getProgramInfo(ProgramListID listId, int32 programIndex,
                                     const char* attributeId, char16* attributeValue) override;
    tresult VST3_CALL hasProgramPitchNames(ProgramListID listId, int32 programIndex) override;
    tresult VST3_CALL getProgramPitchName(ProgramListID listId, int32 programIndex, int16 midiPitch,
                                          char16* name) override;
    UnitID VST3_CALL getSelectedUnit() override;
    tresult VST3_CALL selectUnit(UnitID unitId) override;
    tresult VST3_CALL getUnitByBus(int32 type, int32 dir, int32 busIndex, int32 channel,
                                   UnitID& unitId) override;
    tresult VST3_CALL setUnitProgramData(int32 listOrUnitId, int32 programIndex,
                                         IBStream* data) override;

    // IProcessContextRequirements
    uint32 VST3_CALL getProcessContextRequirements() override { return 0; }

    halvo::Processor& engine() { return *processor; }
    // Tells the host what the audio thread could not (a new latency); user-interface thread.
    void userInterfaceIdle();
    void viewClosed(HalvoView* view);

private:
    ~HalvoVst3();

    // halvo::ProcessorListener
    void parameterAutomated(std::int32_t index, float value) override;
    void beginEdit(std::int32_t index) override;
    void endEdit(std::int32_t index) override;

    bool onAudioThread() const;
    void refreshShadow(); // every shown value from the processor (user-interface thread)
    void applyProgram(std::int32_t program);
    void applyMode(halvo::Mode mode);
    void restart(int32 flags);
    // Plays frames of the block from offset, with the events that fall there.
    void runSegment(ProcessData& data, int32 offset, int32 frames);
    void applyChange(ParamID id, ParamValue value);

    std::atomic<uint32> refs{1};
    std::unique_ptr<halvo::Processor> processor;
    IComponentHandler* handler = nullptr;
    FUnknown* hostContext = nullptr;
    HalvoView* view = nullptr;
    bool initialized = false;
    std::atomic<bool> active{false};
    std::atomic<bool> processing{false};
    bool monoInput = false;
    std::atomic<bool> eventBusOn{true};
    std::int32_t maxBlock = kMaxStretch;
    std::atomic<std::int32_t> reportedLatency{0}; // what the host was last told

    // The audio thread while a process call runs, for the listener to tell its callers apart.
    std::atomic<std::thread::id> audioThread{};
    std::atomic<bool> inProcess{false};
    ProcessData* current = nullptr; // during process
    int32 currentOffset = 0;

    // What the controller shows: the last value of each parameter from any source.
    static constexpr int32 kShownCount = 11;                    // 0..7, Mode, Bypass, Program
    static constexpr int32 kProgramSlot = halvo::kBypassId + 1; // the Program's place
    std::array<std::atomic<float>, kShownCount> shadow{};
    std::array<std::atomic<float>, kControllerCount + 1> midiShadow{}; // controllers, bend
    std::atomic<bool> bypass{false};
    std::atomic<bool> latencyChanged{false}; // by a Mode change in a block

    // The longest stretch played in one call: the reach of the silence standing in for a
    // missing input and of the delay line beyond the latency.
    static constexpr int32 kMaxStretch = 4096;
    // The dry signal, delayed by the latency while bypassed.
    static constexpr int32 kDelayCapacity = 1 << 15;
    std::array<std::array<float, kDelayCapacity>, 2> delayLine{};
    int32 delayWrite = 0;
    float bypassMix = 0.0f; // 0 processed, 1 dry; audio thread

    // The events and changes of one block, in fixed storage.
    static constexpr int32 kMaxEvents = 1024;
    static constexpr int32 kMaxChanges = 2048;
    struct Change {
        int32 offset;
        ParamID id;
        ParamValue value;
    };
    std::array<halvo::MidiEvent, kMaxEvents> events{};
    int32 eventCount = 0;
    std::array<Change, kMaxChanges> changes{};
    int32 changeCount = 0;
    std::array<halvo::MidiEvent, kMaxEvents> segmentEvents{};
    std::array<float, kMaxStretch> silence{};
};

} // namespace halvo::vst3
