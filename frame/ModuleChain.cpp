// The module chain: one slice in, volume and soft clip out.
#include "ModuleChain.h"

#include "engine/SimdSupport.h"
#include "platform/os/Os.h"

namespace halvo {

ModuleChain::ModuleChain(const Value* volumeSource)
    : volumeSource(volumeSource != nullptr ? volumeSource : &kConstantZero),
      vex(avxKernelsUsable()) {}

void ModuleChain::addModule(Module* module) {
    if (module == nullptr || moduleCount >= kModuleSlots) {
        return;
    }
    modules[static_cast<size_t>(moduleCount)] = module;
    ++moduleCount;
}

#ifdef HALVO_AVX_KERNELS
namespace {
// softClip eight lanes at a time, as the four-lane clip below.
HALVO_TARGET_AVX inline __m256 clip8(__m256 y) {
    const __m256 knee = _mm256_set1_ps(ModuleChain::kKneeStart);
    const __m256 minusKnee = _mm256_set1_ps(-ModuleChain::kKneeStart);
    const __m256 above = _mm256_cmp_ps(y, knee, _CMP_GT_OQ);
    const __m256 below = _mm256_cmp_ps(y, minusKnee, _CMP_LT_OQ);
    // Inside the knees (and for NaN) the clipper passes the sample as it is.
    if (_mm256_movemask_ps(_mm256_or_ps(above, below)) == 0) {
        return y;
    }
    const __m256 bend = _mm256_set1_ps(ModuleChain::kKneeBend);
    const __m256 over = _mm256_sub_ps(y, knee);
    const __m256 under = _mm256_add_ps(y, knee);
    const __m256 high = select8(_mm256_cmp_ps(y, _mm256_set1_ps(ModuleChain::kKneeEnd), _CMP_GT_OQ),
                                _mm256_set1_ps(1.0f),
                                _mm256_sub_ps(y, _mm256_mul_ps(_mm256_mul_ps(over, over), bend)));
    const __m256 low = select8(_mm256_cmp_ps(y, _mm256_set1_ps(-ModuleChain::kKneeEnd), _CMP_LT_OQ),
                               _mm256_set1_ps(-1.0f),
                               _mm256_add_ps(y, _mm256_mul_ps(_mm256_mul_ps(under, under), bend)));
    return select8(above, high, select8(below, low, y));
}

// The output stage eight frames at a time, for code built for AVX: the interleaved frames at
// source scaled by gain and soft-clipped into the two outputs. Returns the frames done.
HALVO_TARGET_AVX std::int32_t outputEights(const float* source, float gain, float* outLeft,
                                           float* outRight, std::int32_t frames) {
    const __m256 g = _mm256_set1_ps(gain);
    std::int32_t k = 0;
    for (; k + 8 <= frames; k += 8) {
        __m256 l, r;
        deinterleave8(_mm256_loadu_ps(source + 2 * k), _mm256_loadu_ps(source + 2 * k + 8), l, r);
        _mm256_storeu_ps(outLeft + k, clip8(_mm256_mul_ps(l, g)));
        _mm256_storeu_ps(outRight + k, clip8(_mm256_mul_ps(r, g)));
    }
    return k;
}
} // namespace
#endif

template <bool Vex>
inline __attribute__((always_inline)) void
ModuleChain::processSliceRun(std::int32_t frames, const float*& in0, const float*& in1,
                             float*& out0, float*& out1, std::int32_t tick) {
    os::enableFlushToZero(cpuFeatureLevel);
    if (frames < 0) {
        frames = 0;
    }
    if (frames > kMaxSliceFrames) {
        frames = kMaxSliceFrames;
    }

    interleave<Vex>(in0, in1, inputBuffer.data, frames);
    in0 += frames;
    in1 += frames;

    for (std::int32_t m = 0; m < moduleCount; ++m) {
        modules[static_cast<size_t>(m)]->process(frames, tick);
    }

    const float gain = read(volumeSource) * kVolumeScale;
    const float* const source = outputSource->data;
    float* const outLeft = out0;
    float* const outRight = out1;
    std::int32_t k = 0;
#ifdef HALVO_AVX_KERNELS
    if constexpr (Vex) {
        k = outputEights(source, gain, outLeft, outRight, frames);
    }
#endif
#ifdef HALVO_SSE2_KERNELS
    // softClip four frames at a time: each branch's value, chosen by its comparisons.
    const __m128 g = _mm_set1_ps(gain);
    const __m128 knee = _mm_set1_ps(kKneeStart), flat = _mm_set1_ps(kKneeEnd);
    const __m128 bend = _mm_set1_ps(kKneeBend), one = _mm_set1_ps(1.0f);
    const __m128 minusKnee = _mm_set1_ps(-kKneeStart), minusFlat = _mm_set1_ps(-kKneeEnd);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const auto clip = [&](__m128 y) {
        // Inside the knees (and for NaN) the clipper passes the sample as it is.
        if (_mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(y, knee), _mm_cmplt_ps(y, minusKnee))) == 0) {
            return y;
        }
        const __m128 over = _mm_sub_ps(y, knee);
        const __m128 under = _mm_add_ps(y, knee);
        const __m128 high = select4(_mm_cmpgt_ps(y, flat), one,
                                    _mm_sub_ps(y, _mm_mul_ps(_mm_mul_ps(over, over), bend)));
        const __m128 low = select4(_mm_cmplt_ps(y, minusFlat), minusOne,
                                   _mm_add_ps(y, _mm_mul_ps(_mm_mul_ps(under, under), bend)));
        return select4(_mm_cmpgt_ps(y, knee), high, select4(_mm_cmplt_ps(y, minusKnee), low, y));
    };
    for (; k + 4 <= frames; k += 4) {
        const __m128 a = _mm_loadu_ps(source + 2 * k);
        const __m128 b = _mm_loadu_ps(source + 2 * k + 4);
        const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(outLeft + k, clip(_mm_mul_ps(l, g)));
        _mm_storeu_ps(outRight + k, clip(_mm_mul_ps(r, g)));
    }
#endif
    for (; k < frames; ++k) {
        outLeft[k] = softClip(source[2 * k] * gain);
        outRight[k] = softClip(source[2 * k + 1] * gain);
    }
    out0 += frames;
    out1 += frames;
}

void ModuleChain::processSlice(std::int32_t frames, const float*& in0, const float*& in1,
                               float*& out0, float*& out1, std::int32_t tick) {
#ifdef HALVO_AVX_KERNELS
    if (vex) {
        processSliceVex(frames, in0, in1, out0, out1, tick);
        return;
    }
#endif
    processSliceRun<false>(frames, in0, in1, out0, out1, tick);
}

#ifdef HALVO_AVX_KERNELS
HALVO_TARGET_AVX void ModuleChain::processSliceVex(std::int32_t frames, const float*& in0,
                                                   const float*& in1, float*& out0, float*& out1,
                                                   std::int32_t tick) {
    processSliceRun<true>(frames, in0, in1, out0, out1, tick);
}
#endif

void ModuleChain::setSampleRate(std::int32_t rate) {
    for (std::int32_t m = 0; m < moduleCount; ++m) {
        modules[static_cast<size_t>(m)]->setSampleRate(rate);
    }
}

void ModuleChain::clear() {
    inputBuffer.clear();
    for (std::int32_t m = 0; m < moduleCount; ++m) {
        modules[static_cast<size_t>(m)]->clear();
    }
}

void ModuleChain::setParameter(std::int32_t index, float value) {
    for (std::int32_t m = 0; m < moduleCount; ++m) {
        modules[static_cast<size_t>(m)]->paramChanged(index, value);
    }
}

} // namespace halvo
