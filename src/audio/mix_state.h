#pragma once
// The record shared by the engine thread and the mix renderer, behind one mutex. The engine
// thread changes it between blocks; the renderer holds the lock for a whole block.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "audio/deck.h"
#include "audio/engine_messages.h"
#include "audio/mic.h"
#include "common/channel.h"
#include "stream/stream_tap.h"

namespace qv {

struct TransitionState {
    // Position of the current deck, in seconds of its own time, at which the next deck starts.
    std::optional<double> scheduled_start_at;

    static TransitionState idle() { return {}; }
    static TransitionState scheduled(double start_at) { return {start_at}; }
    bool is_idle() const { return !scheduled_start_at.has_value(); }
};

// Decks that the audio thread lets go are parked here so that closing their files happens on
// the engine thread. Fixed slots: parking never allocates.
class DeckGraveyard {
public:
    // False when every slot is taken; the caller then releases the deck itself.
    bool park(std::optional<Deck>& deck) noexcept {
        if (!deck) return true;
        for (auto& slot : slots_) {
            if (!slot) {
                slot = std::move(deck);
                deck.reset();
                return true;
            }
        }
        return false;
    }
    // Moves the parked decks out (to be destroyed by the caller, outside the lock).
    std::array<std::optional<Deck>, 8> take() noexcept { return std::exchange(slots_, {}); }

private:
    std::array<std::optional<Deck>, 8> slots_{};
};

struct MixState {
    MixState(Sender<EngineEvent> ev, std::shared_ptr<MicQueue> queue)
        : events(std::move(ev)), mic_queue(std::move(queue)) {}

    std::mutex mutex;

    TransitionState transition;
    Sender<EngineEvent> events;
    std::optional<StreamTap> tap;
    std::optional<Deck> current;
    std::optional<Deck> next;
    std::optional<Deck> outgoing;
    std::optional<float> start_before_end;
    std::shared_ptr<MicQueue> mic_queue;
    std::uint64_t fade_len = 0;
    std::uint64_t fade_pos = 0;
    std::uint64_t status_counter = 0;
    float fade = 8.0f;
    float drop_db = 6.0f;
    float hold = 3.0f;
    float tail = 90.0f;
    float master_gain = 0.8f;
    float duck_gain = 1.0f;
    float mic_gain = 0.7f;
    bool auto_gain = true;
    bool tempo_match = false;
    bool paused = false;
    bool detect = true;
    bool mic_active = false;

    DeckGraveyard released;

    // Lets a deck go from the audio thread without closing its file there when possible.
    void release_deck(std::optional<Deck>& deck) noexcept {
        if (!released.park(deck)) deck.reset();
    }
};

}  // namespace qv
