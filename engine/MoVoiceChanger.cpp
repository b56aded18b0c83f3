// The voice changer frame: offset, analysis feed, the millisecond estimate clock, the choice of
// the target note, the shifter and the dry/wet mix.
#include "MoVoiceChanger.h"

#include "SimdSupport.h"
#include "frame/KeyAllocator.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define HALVO_VOICE_SSE 1
#endif

namespace halvo {

namespace {
constexpr float kKeysPerPitchUnit = 120.0f; // a key-allocator pitch unit spans 120 keys

// Above 1 becomes 1, otherwise below -1 becomes -1; NaN passes unchanged.
inline float clampUnit(float x) {
#ifdef HALVO_VOICE_SSE
    // Without branches: minss(1, x) gives 1 when 1 < x and x otherwise, NaN included;
    // maxss(-1, m) likewise below.
    const __m128 m = _mm_min_ss(_mm_set_ss(1.0f), _mm_set_ss(x));
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(-1.0f), m));
#else
    if (x > 1.0f) {
        return 1.0f;
    }
    return x < -1.0f ? -1.0f : x;
#endif
}
#ifdef HALVO_VOICE_SSE
// Four frames of share x (left, right), interleaved, added to the four frames at add when given,
// clamped and stored at out: the scalar steps four frames at a time.
template <bool Vex>
inline void mixFour(const float* left, const float* right, __m128 share, float* out,
                    const float* add = nullptr) {
    const __m128 l = _mm_loadu_ps(left);
    const __m128 r = _mm_loadu_ps(right);
    __m128 lo = _mm_mul_ps(share, _mm_unpacklo_ps(l, r));
    __m128 hi = _mm_mul_ps(share, _mm_unpackhi_ps(l, r));
    if (add != nullptr) {
        lo = addFor<Vex>(_mm_loadu_ps(add), lo);
        hi = addFor<Vex>(_mm_loadu_ps(add + 4), hi);
    }
    const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
    _mm_storeu_ps(out, _mm_max_ps(minusOne, _mm_min_ps(one, lo)));
    _mm_storeu_ps(out + 4, _mm_max_ps(minusOne, _mm_min_ps(one, hi)));
}
#endif

#ifdef HALVO_AVX_KERNELS
// The offset and the analysis feed eight frames at a time, for code built for AVX, as the
// four-frame steps do them; returns the frames done. The offset's sign is the same after eight.
HALVO_TARGET_AVX std::int32_t offsetEights(const float* in, float dcOffset, float* offsetLeft,
                                           float* offsetRight, float* feed, std::int32_t first,
                                           std::int32_t end) {
    const __m256 offset = _mm256_setr_ps(dcOffset, dcOffset, -dcOffset, -dcOffset, dcOffset,
                                         dcOffset, -dcOffset, -dcOffset);
    const __m256 half = _mm256_set1_ps(0.5f);
    std::int32_t k = first;
    for (; k + 8 <= end; k += 8) {
        __m256 left, right;
        deinterleave8(_mm256_add_ps(_mm256_loadu_ps(in + 2 * k), offset),
                      _mm256_add_ps(_mm256_loadu_ps(in + 2 * k + 8), offset), left, right);
        _mm256_storeu_ps(offsetLeft + k, left);
        _mm256_storeu_ps(offsetRight + k, right);
        _mm256_storeu_ps(feed + k, _mm256_mul_ps(_mm256_add_ps(right, left), half));
    }
    return k;
}

// Dry plus wet eight frames at a time, for code built for AVX, as the four-frame steps do it;
// returns the frames done.
HALVO_TARGET_AVX std::int32_t mixEights(const float* left, const float* right, const float* wetLeft,
                                        const float* wetRight, float dryShare, float wetShare,
                                        float* out, std::int32_t end) {
    const __m256 dry = _mm256_set1_ps(dryShare);
    const __m256 wet = _mm256_set1_ps(wetShare);
    const __m256 one = _mm256_set1_ps(1.0f), minusOne = _mm256_set1_ps(-1.0f);
    std::int32_t k = 0;
    for (; k + 8 <= end; k += 8) {
        // Each channel mixed and clipped on its own, then the two interleaved.
        const __m256 l = addInOrder(_mm256_mul_ps(dry, _mm256_loadu_ps(left + k)),
                                    _mm256_mul_ps(wet, _mm256_loadu_ps(wetLeft + k)));
        const __m256 r = addInOrder(_mm256_mul_ps(dry, _mm256_loadu_ps(right + k)),
                                    _mm256_mul_ps(wet, _mm256_loadu_ps(wetRight + k)));
        interleave8(_mm256_max_ps(minusOne, _mm256_min_ps(one, l)),
                    _mm256_max_ps(minusOne, _mm256_min_ps(one, r)), out + 2 * k);
    }
    return k;
}
#endif
} // namespace

MoVoiceChanger::MoVoiceChanger(ModuleChain& chain) {
    detector.setSampleRate(kDefaultSampleRate);
    shifter.setSampleRate(static_cast<float>(kDefaultSampleRate));
    paramChanged(0, 0.0f);
    estimatePhase = 0.0f;
    estimatePeriod = 44.1f;
    dcOffset = kDcOffset;
    referencePitch = kReferencePitch;
    shifter.referencePitch = kReferencePitch;
    detector.referencePitch = kReferencePitch;
    detector.setSampleRate(detector.sampleRate);
    detector.responsiveness = kResponsiveness;
    detector.setTimeConstant(kTimeConstant);
    chain.addModule(this);
}

std::int32_t MoVoiceChanger::alignedDelay(std::int32_t rate) {
    return kShifterDelay + static_cast<std::int32_t>(std::lround(
                               kGrainLagPeriods * static_cast<float>(rate) / kReferenceVoiceHz));
}

void MoVoiceChanger::setSampleRate(std::int32_t rate) {
    estimatePhase = 0.0f;
    sampleRate = rate;
    estimatePeriod = static_cast<float>(rate) * kEstimateSeconds;
    detector.setSampleRate(rate);
    shifter.setSampleRate(static_cast<float>(rate));
    if (aligned) {
        // A grain of at most one capture limit, launched up to two limits later (an octave
        // down) and read at half speed: the longest lag is below four limits past the line.
        const auto longest =
            static_cast<std::uint32_t>(kShifterDelay + 4.0f * shifter.captureLimit);
        std::uint32_t frames = 1;
        while (frames < longest) {
            frames <<= 1;
        }
        std::vector<GrainShifter::Frame>(frames, GrainShifter::Frame{0.0f, 0.0f}).swap(dryLine);
        dryMask = frames - 1;
        dryWrite = 0;
        dryDelay = alignedDelay(rate);
        dryLag = dryNextLag = dryDelay;
        dryFade = 0;
        dryFadeFrames = std::max(1, static_cast<int>(std::lround(rate * kDryFadeSeconds)));
        shifter.launchLag = static_cast<float>(dryDelay - kShifterDelay);
        lastLaunchLag = shifter.launchLag;
    }
}

void MoVoiceChanger::paramChanged(std::int32_t /*index*/, float /*value*/) {
    if (referencePitch != kReferencePitch) {
        referencePitch = kReferencePitch;
        shifter.referencePitch = kReferencePitch;
        detector.referencePitch = kReferencePitch;
        detector.setSampleRate(detector.sampleRate);
    }
    write(pitchOffset, (read(pitchSource) - kValueCentre) * 2.0f * kPitchRange);
    write(mix, read(mixSource));
    const float octaves = read(formantSource) * 2.0f - 1.0f;
    shifter.formantRatio.store(static_cast<float>(std::pow(2.0, static_cast<double>(octaves))),
                               std::memory_order_relaxed);
    shifter.delayLength.store(kShifterDelay, std::memory_order_relaxed);
}

template <bool Vex>
inline __attribute__((always_inline)) void MoVoiceChanger::processRun(std::int32_t frames) {
    frames = std::clamp(frames, std::int32_t{0}, std::int32_t{kMaxSliceFrames});
    const float* in = inputSource->data;
    // The detector reaches the shifter only through the notes set at each estimate, so the
    // slice's offset samples and its analysis feed come first, then the feed goes to the
    // detector in one block that stops at each estimate, and the notes of each estimate are
    // handed to the shifter with the frame from which they count: the estimate's own. The
    // shifter and the mix then take the slice in one block.
    struct Estimates {
        MoVoiceChanger* self;
        std::int32_t count;
        std::array<GrainShifter::NoteChange, kMaxSliceFrames> changes;
    };
    Estimates estimates;
    estimates.self = this;
    estimates.count = 0;
    // The frames after which an estimate falls due (the estimate clock after each frame is
    // worked out several frames at a time).
    std::array<std::int32_t, kMaxSliceFrames> due;
    std::int32_t dueCount = 0;
    alignas(16) float phases[kMaxSliceFrames + 8];
    std::int32_t k = 0;
    while (k < frames) {
        const std::int32_t first = k;
        const std::int32_t at =
            chainRun<Vex>(estimatePhase, 1.0f, phases, frames - first, AtLeast{estimatePeriod});
        if (at < frames - first) {
            k = first + at + 1;
            estimatePhase = phases[at] - estimatePeriod;
            due[static_cast<std::size_t>(dueCount++)] = k;
        } else {
            k = frames;
            estimatePhase = phases[frames - first - 1];
        }
    }
    offsetFrames<Vex>(in, 0, frames);
    detector.pushBlock(
        analysisFeed.data(), frames, due.data(), dueCount,
        [](void* context, std::int32_t samples) {
            auto& e = *static_cast<Estimates*>(context);
            e.changes[static_cast<std::size_t>(e.count++)] = e.self->estimateNotes(samples - 1);
        },
        &estimates);
    mixFrames<Vex>(frames, estimates.changes.data(), estimates.count);
}

template <bool Vex>
inline __attribute__((always_inline)) void
MoVoiceChanger::offsetFrames(const float* in, std::int32_t first, std::int32_t end) {
    std::int32_t k = first;
#ifdef HALVO_AVX_KERNELS
    if constexpr (Vex) {
        k = offsetEights(in, dcOffset, offsetLeft.data(), offsetRight.data(), analysisFeed.data(),
                         first, end);
    }
#endif
#ifdef HALVO_VOICE_SSE
    // Four frames at a time: the offset's sign alternates frame by frame, so it is the same
    // after four. The analysis feed's NaNs are analysed as silence, whatever their bits.
    const __m128 offset = _mm_setr_ps(dcOffset, dcOffset, -dcOffset, -dcOffset);
    const __m128 half = _mm_set1_ps(0.5f);
    for (; k + 4 <= end; k += 4) {
        const __m128 a = _mm_add_ps(_mm_loadu_ps(in + 2 * k), offset);
        const __m128 b = _mm_add_ps(_mm_loadu_ps(in + 2 * k + 4), offset);
        const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(&offsetLeft[static_cast<std::size_t>(k)], left);
        _mm_storeu_ps(&offsetRight[static_cast<std::size_t>(k)], right);
        _mm_storeu_ps(&analysisFeed[static_cast<std::size_t>(k)],
                      _mm_mul_ps(_mm_add_ps(right, left), half));
    }
#endif
    for (; k < end; ++k) {
        const float left = in[2 * k] + dcOffset;
        const float right = in[2 * k + 1] + dcOffset;
        dcOffset = -dcOffset;
        offsetLeft[static_cast<std::size_t>(k)] = left;
        offsetRight[static_cast<std::size_t>(k)] = right;
        analysisFeed[static_cast<std::size_t>(k)] = (right + left) * 0.5f;
    }
}

GrainShifter::NoteChange MoVoiceChanger::estimateNotes(std::int32_t frame) {
    const float detectedNote = detector.estimate(voiced);
    const float offset = read(&pitchOffset);
    float targetNote = detectedNote + offset;
    if (voiced != 0) {
        if (read(keyGateSource) != 0.0f) {
            targetNote = (read(keyPitchSource) - kPitchOffset) * kKeysPerPitchUnit;
        } else if (read(robotSource) != 0.0f) {
            targetNote = kRobotNote + offset;
        }
    }
    if (detectedNote > 0.0f) {
        return {frame, detectedNote, targetNote};
    }
    return {frame, 0.0f, 0.0f};
}

template <bool Vex>
inline __attribute__((always_inline)) void
MoVoiceChanger::mixFramesAligned(std::int32_t end, const GrainShifter::NoteChange* changes,
                                 std::int32_t changeCount) {
    // The same mix with the shifter fed at every frame, so that raising Mix from 0 plays the
    // present voice, not a stored one, and the dry share taken as late as the voice comes out
    // of the shifter, so that a blend is one voice: from each launch on, the lag of the grain
    // it launched. The lag moves by a short crossfade, and stays at the reported delay at
    // Mix 0.
    float* out = outputBuffer.data;
    const float wetShare = read(&mix);
    const float dryShare = 1.0f - wetShare;
    for (std::int32_t k = 0; k < end; ++k) {
        dryLine[(dryWrite + static_cast<std::uint32_t>(k)) & dryMask] = GrainShifter::Frame{
            offsetLeft[static_cast<std::size_t>(k)], offsetRight[static_cast<std::size_t>(k)]};
    }
    float* left = offsetLeft.data();
    float* right = offsetRight.data();
    shifter.processBlock(left, right, left, right, end, changes, changeCount);

    // A lag is taken while the block's frames, all written, cannot have replaced its frame.
    const float longest = static_cast<float>(dryMask) - static_cast<float>(kMaxSliceFrames);
    const auto laggedTarget = [&](float launchLag) {
        const float lag = static_cast<float>(kShifterDelay) + launchLag + 0.5f;
        return lag >= 1.0f && lag < longest ? static_cast<std::int32_t>(lag) : dryDelay;
    };
    std::int32_t target = wetShare != 0.0f ? laggedTarget(lastLaunchLag) : dryDelay;
    std::int32_t launch = 0;
    for (std::int32_t k = 0; k < end; ++k) {
        while (launch < shifter.launchCount &&
               shifter.launchFrame[static_cast<std::size_t>(launch)] <= k) {
            lastLaunchLag = shifter.launchFrameLag[static_cast<std::size_t>(launch++)];
            if (wetShare != 0.0f) {
                target = laggedTarget(lastLaunchLag);
            }
        }
        if (dryFade == 0 && target != dryLag) {
            dryNextLag = target;
            dryFade = 1;
        }
        const std::uint32_t now = dryWrite + static_cast<std::uint32_t>(k);
        GrainShifter::Frame dry = dryLine[(now - static_cast<std::uint32_t>(dryLag)) & dryMask];
        if (dryFade != 0) {
            const GrainShifter::Frame next =
                dryLine[(now - static_cast<std::uint32_t>(dryNextLag)) & dryMask];
            const float g = static_cast<float>(dryFade) / static_cast<float>(dryFadeFrames);
            dry.left = (next.left - dry.left) * g + dry.left;
            dry.right = (next.right - dry.right) * g + dry.right;
            if (++dryFade > dryFadeFrames) {
                dryLag = dryNextLag;
                dryFade = 0;
            }
        }
        out[2 * k] = dryShare * dry.left;
        out[2 * k + 1] = dryShare * dry.right;
    }
    dryWrite = (dryWrite + static_cast<std::uint32_t>(end)) & dryMask;
    if (wetShare == 0.0f) {
        for (std::int32_t k = 0; k < 2 * end; ++k) {
            out[k] = clampUnit(out[k]);
        }
        return;
    }
    for (std::int32_t k = 0; k < end; ++k) {
        out[2 * k] =
            clampUnit(addFor<Vex>(out[2 * k], wetShare * offsetLeft[static_cast<std::size_t>(k)]));
        out[2 * k + 1] = clampUnit(
            addFor<Vex>(out[2 * k + 1], wetShare * offsetRight[static_cast<std::size_t>(k)]));
    }
}

template <bool Vex>
inline __attribute__((always_inline)) void
MoVoiceChanger::mixFrames(std::int32_t end, const GrainShifter::NoteChange* changes,
                          std::int32_t changeCount) {
    if (aligned) {
        mixFramesAligned<Vex>(end, changes, changeCount);
        return;
    }
    float* out = outputBuffer.data;
    const float wetShare = read(&mix);
    const float dryShare = 1.0f - wetShare;
    std::int32_t k = 0;
    if (wetShare == 0.0f) {
        // The shifter does not run: only its latest notes count.
        if (changeCount > 0) {
            shifter.sourceNote = changes[changeCount - 1].sourceNote;
            shifter.targetNote = changes[changeCount - 1].targetNote;
        }
#ifdef HALVO_VOICE_SSE
        const __m128 dry = _mm_set1_ps(dryShare);
        for (; k + 4 <= end; k += 4) {
            mixFour<Vex>(&offsetLeft[static_cast<std::size_t>(k)],
                         &offsetRight[static_cast<std::size_t>(k)], dry, out + 2 * k);
        }
#endif
        for (; k < end; ++k) {
            out[2 * k] = clampUnit(dryShare * offsetLeft[static_cast<std::size_t>(k)]);
            out[2 * k + 1] = clampUnit(dryShare * offsetRight[static_cast<std::size_t>(k)]);
        }
        return;
    }
    // The shifter's frames beside the input's, then dry plus wet in one pass.
    alignas(16) float wetLeft[kMaxSliceFrames];
    alignas(16) float wetRight[kMaxSliceFrames];
    const float* const left = offsetLeft.data();
    const float* const right = offsetRight.data();
    shifter.processBlock(left, right, wetLeft, wetRight, end, changes, changeCount);
#ifdef HALVO_AVX_KERNELS
    if constexpr (Vex) {
        k = mixEights(left, right, wetLeft, wetRight, dryShare, wetShare, out, end);
    }
#endif
#ifdef HALVO_VOICE_SSE
    const __m128 dry = _mm_set1_ps(dryShare);
    const __m128 wet = _mm_set1_ps(wetShare);
    const __m128 one = _mm_set1_ps(1.0f), minusOne = _mm_set1_ps(-1.0f);
    for (; k + 4 <= end; k += 4) {
        const __m128 l = _mm_loadu_ps(left + k);
        const __m128 r = _mm_loadu_ps(right + k);
        const __m128 wl = _mm_load_ps(wetLeft + k);
        const __m128 wr = _mm_load_ps(wetRight + k);
        const __m128 lo = addFor<Vex>(_mm_mul_ps(dry, _mm_unpacklo_ps(l, r)),
                                      _mm_mul_ps(wet, _mm_unpacklo_ps(wl, wr)));
        const __m128 hi = addFor<Vex>(_mm_mul_ps(dry, _mm_unpackhi_ps(l, r)),
                                      _mm_mul_ps(wet, _mm_unpackhi_ps(wl, wr)));
        _mm_storeu_ps(out + 2 * k, _mm_max_ps(minusOne, _mm_min_ps(one, lo)));
        _mm_storeu_ps(out + 2 * k + 4, _mm_max_ps(minusOne, _mm_min_ps(one, hi)));
    }
#endif
    for (; k < end; ++k) {
        out[2 * k] = clampUnit(addFor<Vex>(dryShare * left[k], wetShare * wetLeft[k]));
        out[2 * k + 1] = clampUnit(addFor<Vex>(dryShare * right[k], wetShare * wetRight[k]));
    }
}

void MoVoiceChanger::process(std::int32_t frames, std::int32_t /*tick*/) {
#ifdef HALVO_AVX_KERNELS
    if (shifter.eightWide) {
        processVex(frames);
        return;
    }
#endif
    processRun<false>(frames);
}

#ifdef HALVO_AVX_KERNELS
HALVO_TARGET_AVX void MoVoiceChanger::processVex(std::int32_t frames) {
    processRun<true>(frames);
}
#endif

void MoVoiceChanger::clear() {
    std::fill(dryLine.begin(), dryLine.end(), GrainShifter::Frame{0.0f, 0.0f});
    outputBuffer.clear();
    detector.clear();
    shifter.clear();
}

} // namespace halvo
