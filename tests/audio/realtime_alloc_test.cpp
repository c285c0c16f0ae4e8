// The audio and capture threads' per-block work allocates nothing: every allocation made on the
// test's thread while counting is on is counted by the replaced global operator new.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "audio/mic.h"
#include "audio/mix_source.h"
#include "audio/support/fakes.h"

// The replacements below pair malloc with free themselves; GCC cannot see that once it inlines
// them into new and delete expressions.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};

void* counted_alloc(std::size_t n) noexcept {
    if (t_counting) ++g_allocations;
    return std::malloc(n == 0 ? 1 : n);
}

// Counts the allocations `work` makes on this thread.
template <class F>
long allocations_of(F&& work) {
    const long before = g_allocations.load();
    t_counting = true;
    work();
    t_counting = false;
    return g_allocations.load() - before;
}

}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted_alloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted_alloc(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qv {
namespace {

TEST(AudioThreadAllocations, CaptureCallbacksAllocateNothing) {
    auto queue = std::make_shared<MicQueue>();
    MicCallbackState state;
    state.queue = queue;
    state.channels = 2;
    state.step = 44'100.0 / 48'000.0;
    std::vector<float> f32(960, 0.25f);
    std::vector<std::int16_t> i16(960, 1'000);
    std::vector<std::int32_t> i32(960, 1 << 20);
    std::vector<std::uint16_t> u16(960, 40'000);
    // Enough blocks to fill the ring many times over and wrap it.
    const long n = allocations_of([&] {
        for (int i = 0; i < 100; ++i) {
            on_mic_input_f32(state, f32);
            on_mic_input_i16(state, i16);
            on_mic_input_i32(state, i32);
            on_mic_input_u16(state, u16);
        }
    });
    EXPECT_EQ(n, 0);
    EXPECT_EQ(queue->samples.size(), kMicQueueLimit);
}

TEST(AudioThreadAllocations, RenderingWithTheMicrophoneOnAllocatesNothing) {
    test::MixRig rig;
    MixState& s = *rig.state;
    s.mic_active = true;
    s.mic_gain = 0.7f;
    s.auto_gain = true;
    s.current = test::make_deck(test::track_of_secs(60.0, test::sine(0.2f, 441.0)), 1);
    MicCallbackState capture;
    capture.queue = s.mic_queue;
    capture.channels = 1;
    std::vector<float> voice(512);
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
    MixSource source(rig.state);
    source.render_block();  // the deck's first fill of its read buffer happens here

    float loudest = 0.0f;
    const long n = allocations_of([&] {
        for (int i = 0; i < 200; ++i) {
            // One capture block per render, half a block more now and then, so the ring wraps
            // and the renderer sometimes finds fewer samples than it needs.
            on_mic_input_f32(capture, voice);
            if (i % 7 == 0) on_mic_input_f32(capture, std::span(voice).first(256));
            s.status_counter = 0;  // status events are channel sends, which may allocate
            for (float v : source.render_block()) loudest = std::max(loudest, std::fabs(v));
        }
    });
    EXPECT_EQ(n, 0);
    EXPECT_GT(loudest, 0.1f);  // the mix did sound
}

TEST(AudioThreadAllocations, OfferingBlocksToALiveStreamAllocatesNothing) {
    test::MixRig rig;
    MixState& s = *rig.state;
    s.current = test::make_deck(test::track_of_secs(60.0, test::sine(0.2f, 441.0)), 1);
    auto parts = make_stream_tap();
    parts.tap.live->store(true);
    s.tap = parts.tap;
    MixSource source(rig.state);
    source.render_block();

    // The streaming thread's side, on this thread between blocks: each chunk goes back once read.
    std::size_t received = 0;
    const long n = allocations_of([&] {
        for (int i = 0; i < 1'000; ++i) {
            s.status_counter = 0;  // status events are channel sends, which may allocate
            (void)source.render_block();
            if (i % 8 != 7) continue;  // the audio output hands over several blocks at once
            while (auto chunk = parts.receiver.try_recv()) {
                ++received;
                return_chunk(*parts.tap.pool, std::move(*chunk));
            }
        }
    });
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(parts.tap.live->load());
    EXPECT_GE(received, 990u);
}

}  // namespace
}  // namespace qv
