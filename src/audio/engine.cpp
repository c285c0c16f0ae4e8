/*
 * Takes the engine's commands one at a time on its own thread, changes the mix that the renderer
 * plays, and answers with events. A command goes through handle(), which first opens the output
 * device if the command needs one, then calls the matching on(), then closes decks the renderer
 * has let go. The mix state is shared with the renderer under one mutex, so files are opened
 * without the lock and the play id is looked at again once it is retaken. Decks leaving the mix
 * are moved to locals that outlive the lock. Callers reach all this through a channel whose wake
 * rule lets repeated mix settings wait.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>
#include <utility>

#include "audio/engine.h"
#include "audio/engine_core.h"
#include "common/float_math.h"
#include "common/overloaded.h"

namespace qv {
namespace {

// A beat map that breaks the validity rules counts as no map at all.
std::optional<SharedBeatMap> checked_map(const std::optional<SharedBeatMap>& map) {
    // An absent option, a null pointer inside it and an invalid map all end as nullopt, so later
    // code has one case to test.
    if (!map || !*map || !beat_map_is_valid(**map)) return std::nullopt;
    return map;
}

// What is said for a throw that carries no text of its own.
constexpr const char* kUnknownFailure = "unknown error";

// Refuses an absent, zero, negative, infinite or not-a-number tempo, since PrepareNext divides by
// one tempo and multiplies by the other.
bool usable_tempo(std::optional<float> bpm) { return bpm && std::isfinite(*bpm) && *bpm > 0.0f; }

// Collects decks taken out under the lock so that they are destroyed (and their files closed)
// only after the lock is released.
struct Released {
    std::optional<Deck> a, b, c, d;
};

// Empties the three deck slots and ends any pending start; the decks close with `old`,
// after the caller has let go of the lock.
void take_all_decks(MixState& s, Released& old) {
    // The caller must already hold the state's mutex, and must have declared `old` before taking
    // it.
    s.transition = TransitionState::idle();
    // Exchange rather than a plain move: a moved-from optional still counts as holding a deck, and
    // the slot has to read as empty.
    old.a = std::exchange(s.current, std::nullopt);
    old.b = std::exchange(s.next, std::nullopt);
    old.c = std::exchange(s.outgoing, std::nullopt);
}

}  // namespace

// The state is built from the events_ and mic_queue_ members, so both must be declared before
// state_ in the class: members are initialised in declaration order.
AudioEngine::AudioEngine(std::shared_ptr<AudioLayers> layers, Sender<EngineEvent> events)
    : layers_(std::move(layers)),
      events_(std::move(events)),
      mic_queue_(std::make_shared<MicQueue>()),
      state_(std::make_shared<MixState>(events_, mic_queue_)) {}

AudioEngine::~AudioEngine() {
    mic_device_.clear();
    // Capture ends first, while the queue and the event sender it was started with are still
    // there.
    mic_stream_.reset();
    // Closing the device waits for its callback, which takes the mix state's lock: no lock is held here.
    output_.reset();
    source_.reset();
    state_.reset();
    mic_queue_.reset();
}

void AudioEngine::handle(EngineCommand command) {
    // A layer that throws (a decoder out of memory, say) fails this command alone: the engine
    // thread goes on with the next one.
    try {
        // A false result means the failure has already been sent as an event, so the command ends
        // here without its handler.
        if (ensure_output(command)) std::visit([this](auto& c) { on(c); }, command);
    } catch (const std::exception& e) {
        // Unwinding has released any lock the handler held by now, so fail() can take the same
        // mutex without deadlock.
        fail(command, e.what());
    } catch (...) {
        fail(command, kUnknownFailure);
    }
    collect_released_decks();
}

// Turns a throw into the event its command would send for an ordinary failure. Commands without
// such an event fall to the last arm and are dropped in silence.
void AudioEngine::fail(const EngineCommand& command, const char* why) noexcept {
    try {
        std::visit(Overloaded{
                       [&](const command::Load& c) { events_.send(event::LoadFailed{why, c.play_id}); },
                       [&](const command::PrepareNext& c) {
                           // As for a next track that cannot be opened: no next deck is left.
                           Released old;
                           // Locals are destroyed in reverse order, so with `old` declared above,
                           // the mutex is free again before the deck in it closes its file.
                           std::lock_guard lock(state_->mutex);
                           MixState& s = *state_;
                           // If the current deck is no longer the one this command was prepared
                           // for, the next slot is left alone and nothing is reported.
                           if (!s.current || s.current->play_id != c.current_id) return;
                           s.transition = TransitionState::idle();
                           old.b = std::exchange(s.next, std::nullopt);
                           events_.send(event::LoadFailed{std::string("次曲を読み込めません: ") + why, c.next_id});
                       },
                       [&](const command::Seek& c) { events_.send(event::SeekFailed{why, c.play_id}); },
                       [&](const command::SetMic&) {
                           // The user interface takes the failure as the microphone off.
                           mic_stream_.reset();
                           mic_device_.clear();
                           {
                               std::lock_guard lock(state_->mutex);
                               state_->mic_active = false;
                           }
                           events_.send(event::MicFailed{kMicOpenFailed + std::string(why)});
                       },
                       [&](const command::SetStreamTap&) {
                           events_.send(event::StreamOutputFailed{std::string("配信音声の出力を開けません: ") + why});
                       },
                       [](const auto&) {},
                   },
                   command);
    } catch (...) {
        // Not even the failure could be said: the command is dropped all the same.
    }
}

void AudioEngine::collect_released_decks() {
    // Declared outside the locked block, so the decks are destroyed when the function returns and
    // the renderer does not wait for it.
    std::array<std::optional<Deck>, 8> parked;
    {
        std::lock_guard lock(state_->mutex);
        parked = state_->released.take();
    }
}

// Opens the output on the first command that needs sound: a load, a microphone switched on or a
// stream tap being set. Returns true when no output is needed or one is open, and false only after
// sending the failure.
bool AudioEngine::ensure_output(const EngineCommand& command) {
    const bool needs = std::visit(Overloaded{
                                      [](const command::Load&) { return true; },
                                      [](const command::SetMic& c) { return c.enabled; },
                                      [](const command::SetStreamTap& c) { return c.tap.has_value(); },
                                      [](const auto&) { return false; },
                                  },
                                  command);
    if (!needs || output_) return true;
    auto source = std::make_shared<MixSource>(state_);
    // It has to hold something before the try block; a returned result or either catch overwrites
    // it.
    std::expected<std::unique_ptr<platform::AudioOutput>, std::string> output = std::unexpected(std::string());
    try {
        output = layers_->open_output(source, monitor_volume_);
    } catch (const std::exception& e) {
        // Said as a device that cannot be opened.
        output = std::unexpected(std::string(e.what()));
    } catch (...) {
        output = std::unexpected(std::string(kUnknownFailure));
    }
    if (output) {
        // Members are set only on success. After a failure output_ stays null, so the next command
        // that needs sound tries again.
        source_ = std::move(source);
        output_ = std::move(*output);
        return true;
    }
    const std::string& e = output.error();
    std::visit(Overloaded{
                   [&](const command::Load& c) { events_.send(event::LoadFailed{"音声出力を開けません: " + e, c.play_id}); },
                   [&](const command::SetMic&) { events_.send(event::MicFailed{"音声出力を開けません: " + e}); },
                   [&](const command::SetStreamTap&) {
                       events_.send(event::StreamOutputFailed{"配信音声の出力を開けません: " + e});
                   },
                   [](const auto&) {},
               },
               command);
    return false;
}

void AudioEngine::on(command::Load& c) {
    // Opened before the lock is taken: the renderer does not wait for the file, and a file that
    // fails leaves the playing deck as it is.
    auto deck = open_deck(*layers_, c.path, c.play_id, c.bpm, 1.0f);
    if (!deck) {
        events_.send(event::LoadFailed{deck.error(), c.play_id});
        return;
    }
    Released old;
    std::optional<TimeSpan> duration = deck->duration;
    {
        std::lock_guard lock(state_->mutex);
        MixState& s = *state_;
        // Said before anything changes: a send that throws leaves the decks as they were.
        events_.send(event::Loaded{c.play_id, duration});
        take_all_decks(s, old);
        s.current = std::move(*deck);
        // A loaded track plays at once, even if the one before it was paused.
        s.paused = false;
    }
}

// Works in two locked steps with the file opened between them. The first reads the current deck's
// tempo, the second fills the next slot, and both test current_id because the current deck may
// change in the meantime.
void AudioEngine::on(command::PrepareNext& c) {
    float ratio = 1.0f;
    {
        std::lock_guard lock(state_->mutex);
        MixState& s = *state_;
        if (!s.current || s.current->play_id != c.current_id) return;
        if (s.tempo_match && usable_tempo(c.bpm) && usable_tempo(s.current->bpm)) {
            // Matches the tempo as heard, so the current rate counts. At rate 1.0, 126 BPM
            // followed by 120 gives 1.05; followed by 100 it would be 1.26 and is held to 1.08.
            ratio = std::clamp(*s.current->bpm * s.current->rate / *c.bpm, 0.92f, 1.08f);
        }
    }

    // The outer optional is empty when the command names no path, which only clears the next slot;
    // the inner expected holds the deck or the reason it did not open.
    std::optional<std::expected<Deck, std::string>> opened;
    if (c.path) opened = open_deck(*layers_, *c.path, c.next_id, c.bpm, ratio);
    // Checked outside the lock: a long beat list would otherwise hold up the renderer.
    auto map = checked_map(c.beat_map);

    Released old;
    {
        std::lock_guard lock(state_->mutex);
        MixState& s = *state_;
        // Here the command is out of date: the slot stays as it is, and not even a failed opening
        // is reported.
        if (!s.current || s.current->play_id != c.current_id) {
            if (opened && *opened) old.a = std::move(**opened);
            return;
        }
        // From here the former next deck goes whatever the outcome, also when there is no path or
        // the new file failed to open.
        s.transition = TransitionState::idle();
        old.b = std::move(s.next);
        s.next.reset();
        if (!opened) return;
        if (!*opened) {
            events_.send(event::LoadFailed{"次曲を読み込めません: " + opened->error(), c.next_id});
            return;
        }
        Deck& deck = **opened;
        deck.beat_map = std::move(map);
        // Sent before the slot is filled: if the send throws, the slot is still empty, which is
        // how fail() leaves it too.
        events_.send(event::NextTempo{ratio});
        s.next = std::move(deck);
    }
}

void AudioEngine::on(command::SetBeatMap& c) {
    // Declared before the lock: the map swapped out below may hold the last reference to a
    // long beat list, which is freed after the lock is let go, not while the renderer waits.
    auto map = checked_map(c.beat_map);
    std::lock_guard lock(state_->mutex);
    MixState& s = *state_;
    // An invalid or absent map takes the old one's place as well, leaving the deck without a map.
    if (s.current && s.current->play_id == c.play_id) std::swap(s.current->beat_map, map);
    // The pending start ends whether or not the play id matched.
    s.transition = TransitionState::idle();
}

void AudioEngine::on(command::Stop&) {
    Released old;
    std::lock_guard lock(state_->mutex);
    MixState& s = *state_;
    take_all_decks(s, old);
    s.paused = false;
}

void AudioEngine::on(command::SetPaused& c) {
    std::lock_guard lock(state_->mutex);
    state_->paused = c.paused;
}

void AudioEngine::on(command::SetBpm& c) {
    std::lock_guard lock(state_->mutex);
    // Changes the stored tempo, not the playing speed; a later PrepareNext works out its ratio
    // from the new value.
    if (state_->current && state_->current->play_id == c.play_id) state_->current->bpm = c.bpm;
}

// The playing deck is not moved. A second deck is opened at the wanted position without the lock
// and then takes its place, so playback goes on meanwhile and survives a failed seek.
void AudioEngine::on(command::Seek& c) {
    std::filesystem::path path;
    std::optional<float> bpm;
    float rate = 1.0f;
    std::optional<SharedBeatMap> map;
    auto possible = [&](const MixState& s) {
        // No seek while an outgoing deck is still in the mix. This is tested before the file is
        // opened and again before the swap.
        return s.current && s.current->play_id == c.play_id && !s.outgoing;
    };
    {
        std::lock_guard lock(state_->mutex);
        if (!possible(*state_)) return;
        path = state_->current->path;
        bpm = state_->current->bpm;
        rate = state_->current->rate;
        map = state_->current->beat_map;
    }

    auto reopen = [&]() -> std::expected<Deck, std::string> {
        // Opened at the rate now playing, so a tempo-matched track keeps its speed after the seek.
        auto deck = open_deck(*layers_, path, c.play_id, bpm, rate);
        if (!deck) return deck;
        deck->beat_map = checked_map(map);
        // The deck holds its track as a SampleSource, which has no seek. A second track is
        // therefore opened, sought and put in place of the first.
        auto track = layers_->open_track(path);
        if (!track) return std::unexpected(track.error());
        TimeSpan p = c.position;
        if (deck->duration) {
            const TimeSpan margin = TimeSpan::from_millis(50);
            // Keeps the position at least 50 ms before the end, so something is left to play: in a
            // track of 180 s, a seek to 200 s goes to 179.95 s.
            p = std::min(p, deck->duration->saturating_sub(margin));
        }
        if (auto sought = (*track)->seek(p); !sought) return std::unexpected(sought.error());
        deck->replace_source(std::move(*track));
        // Frames count output, not track time: at rate 1.05 a seek to 10 s sets about 420,000
        // frames, and 1.05 × 420,000 ÷ 44,100 gives the 10 s back.
        deck->restart_at(p);
        return deck;
    };
    auto deck = reopen();

    Released old;
    std::lock_guard lock(state_->mutex);
    MixState& s = *state_;
    if (!possible(s)) {
        if (deck) old.a = std::move(*deck);
        return;
    }
    if (!deck) {
        events_.send(event::SeekFailed{deck.error(), c.play_id});
        return;
    }
    // Reports the position after the limit above, not the one asked for. It is sent before the
    // swap, so a send that throws leaves the old deck playing.
    events_.send(event::Seeked{c.play_id, deck->position()});
    s.transition = TransitionState::idle();
    old.b = std::move(s.current);
    s.current = std::move(*deck);
}

void AudioEngine::on(command::SetMonitorVolume& c) {
    // Not-a-number is caught first because std::clamp would hand it through: its comparisons are
    // all false.
    float v = std::isnan(c.volume) ? 0.0f : std::clamp(c.volume, 0.0f, 1.0f);
    // Kept even without an output, since ensure_output() opens the device with this volume.
    monitor_volume_ = v;
    if (output_) output_->set_volume(v);
}

void AudioEngine::on(command::SetMixSettings& c) {
    std::lock_guard lock(state_->mutex);
    MixState& s = *state_;
    s.master_gain = c.master_gain;
    // A pending start ends only when one of these settings changes. The first command counts as a
    // change because start_before_end is still empty, and that test must come before the
    // dereference.
    if (c.tempo_match != s.tempo_match || !(c.fade == s.fade) || c.detect != s.detect || !s.start_before_end ||
        !(*s.start_before_end == c.start_before_end)) {
        s.transition = TransitionState::idle();
    }
    s.fade = c.fade;
    s.auto_gain = c.auto_gain;
    s.tempo_match = c.tempo_match;
    s.start_before_end = c.start_before_end;
    if (c.reset_tempo) {
        for (auto* slot : {&s.current, &s.next, &s.outgoing}) {
            if (!*slot) continue;
            Deck& d = **slot;
            // Keeps position_secs() unchanged while the base rate becomes 1, so it must run before
            // the assignment below. With base rate 1.05 and 441,000 frames the position is 10.5 s;
            // afterwards it is 10 s from the frames plus 0.5 s of offset.
            d.time_offset += (static_cast<double>(d.base_rate) - 1.0) * static_cast<double>(d.frames) / kMixRate;
            d.base_rate = 1.0f;
            d.rate = 1.0f;
        }
    }
    s.detect = c.detect;
    s.drop_db = c.drop_db;
    s.hold = c.hold;
    s.tail = c.tail;
}

void AudioEngine::on(command::SetMic& c) {
    if (!c.enabled) {
        // The stream closes before the queue is emptied, so that it adds no samples after the
        // clearing and none are left over for the next start.
        mic_stream_.reset();
        std::lock_guard lock(mic_queue_->mutex);
        mic_queue_->samples.clear();
    } else if (!(mic_stream_ && c.device == mic_device_)) {
        // Reached when no stream is open or the device differs. The same device with an open
        // stream skips this, so only the gain changes and no MicStarted is sent.
        mic_stream_.reset();
        auto stream = start_mic_input(*layers_, c.device, mic_queue_, events_);
        if (stream) {
            mic_stream_ = std::move(*stream);
            mic_device_ = c.device;
            events_.send(event::MicStarted{});
        } else {
            events_.send(event::MicFailed{stream.error()});
        }
    }
    std::lock_guard lock(state_->mutex);
    // A microphone that was asked for but did not open counts as inactive.
    state_->mic_active = c.enabled && mic_stream_ != nullptr;
    state_->mic_gain = c.gain;
}

void AudioEngine::on(command::SetStreamTap& c) {
    std::optional<StreamTap> old;
    std::lock_guard lock(state_->mutex);
    // The replaced tap is destroyed with `old`, after the lock is released; a command without a
    // tap simply empties the slot.
    old = std::exchange(state_->tap, std::move(c.tap));
}

void run_audio_engine(std::shared_ptr<AudioLayers> layers, Receiver<EngineCommand> commands,
                      Sender<EngineEvent> events) {
    try {
        // Lives inside the try block, so its destructor closes the devices on the way out, whether
        // the loop ends or something throws.
        AudioEngine engine(std::move(layers), std::move(events));
        for (;;) {
            // The time-out lets the thread close the files of decks the renderer let go and take
            // the repeated mix settings that did not wake it.
            auto command = commands.recv_timeout(std::chrono::milliseconds(500));
            if (command) {
                // Closes finished decks itself, which is why only the time-out branch below has to
                // call for it.
                engine.handle(std::move(*command));
            } else if (command.error() == RecvError::Disconnected) {
                break;
            } else {
                engine.collect_released_decks();
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "音声エンジンが停止しました: %s\n", e.what());
    } catch (...) {
        std::fputs("音声エンジンが停止しました\n", stderr);
    }
}

namespace {

// A field added to the settings must be compared here too, or a change in it alone would not wake
// the engine and could wait for the 500 ms time-out.
bool same_settings(const command::SetMixSettings& a, const command::SetMixSettings& b) {
    // A value that is not a number never counts as the same: the engine treats it as a change.
    return a.master_gain == b.master_gain && a.fade == b.fade && a.start_before_end == b.start_before_end &&
           a.drop_db == b.drop_db && a.hold == b.hold && a.tail == b.tail && a.auto_gain == b.auto_gain &&
           a.tempo_match == b.tempo_match && a.reset_tempo == b.reset_tempo && a.detect == b.detect;
}

}  // namespace

// Each settings command is compared with the settings command before it, whatever came between.
// For settings A, A, a load, A, then B the answers are true, false, true, false, true.
std::function<bool(const EngineCommand&)> wake_unless_repeated_settings() {
    return [last = std::optional<command::SetMixSettings>{}](const EngineCommand& c) mutable {
        const auto* settings = std::get_if<command::SetMixSettings>(&c);
        if (!settings) return true;
        const bool repeated = last && same_settings(*last, *settings);
        last = *settings;
        return !repeated;
    };
}

std::pair<Sender<EngineCommand>, Receiver<EngineEvent>> spawn_audio_engine_on(std::shared_ptr<AudioLayers> layers) {
    auto [command_tx, command_rx] = channel<EngineCommand>(wake_unless_repeated_settings());
    auto [event_tx, event_rx] = channel<EngineEvent>();
    try {
        // The thread owns its arguments, so it can outlive this call. Nothing joins it: it ends
        // once the command channel is disconnected.
        std::thread(run_audio_engine, std::move(layers), std::move(command_rx), std::move(event_tx)).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "音声エンジンのスレッドを開始できません: %s\n", e.what());
        // Without the thread nobody would take the commands, so the program stops here instead of
        // returning dead channel ends.
        std::abort();
    }
    return {std::move(command_tx), std::move(event_rx)};
}

}  // namespace qv
