#pragma once
// A cover picture reader for tests: hands out the bytes it is given (or fails), counts its calls,
// and while held keeps every call waiting until released. Its state is shared with the reading
// threads, which may outlive the test's application object; dropping the reader releases them.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/decks/cover_textures.h"

namespace qv::testing {

class HeldCoverReader {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit HeldCoverReader(Bytes bytes = {}) { state_->bytes = std::move(bytes); }
    ~HeldCoverReader() { release(); }
    HeldCoverReader(const HeldCoverReader&) = delete;
    HeldCoverReader& operator=(const HeldCoverReader&) = delete;

    CoverReader reader() const {
        set([](State& s) { ++s.readers; });
        return [s = state_, gone = std::make_shared<Gone>(state_)](const Track&) -> std::expected<Bytes, std::string> {
            std::unique_lock lock(s->mutex);
            ++s->reads;
            s->changed.notify_all();
            s->changed.wait(lock, [&] { return !s->held; });
            if (!s->readable) return std::unexpected("file changed since its tag was read");
            return s->bytes;
        };
    }

    void hold() { set([](State& s) { s.held = true; }); }
    void release() { set([](State& s) { s.held = false; }); }
    void hand_out(Bytes bytes) { set([&](State& s) { s.bytes = std::move(bytes); }); }
    void readable(bool yes) { set([&](State& s) { s.readable = yes; }); }

    int reads() const {
        std::lock_guard lock(state_->mutex);
        return state_->reads;
    }
    // Waits, up to 30 s, until `n` calls have come in (a reading thread is under way).
    bool wait_for_reads(int n) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->reads >= n; });
    }
    // Waits, up to 30 s, until every copy of the readers handed out is gone: a reading thread
    // holds its copy to its very end.
    bool wait_for_threads_to_end() const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return state_->readers_gone == state_->readers; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        Bytes bytes;
        int reads = 0;
        bool held = false;
        bool readable = true;
        int readers = 0;
        int readers_gone = 0;
    };
    // Goes with the last copy of a reader.
    struct Gone {
        explicit Gone(std::shared_ptr<State> s) : state(std::move(s)) {}
        Gone(const Gone&) = delete;
        Gone& operator=(const Gone&) = delete;
        ~Gone() {
            {
                std::lock_guard lock(state->mutex);
                ++state->readers_gone;
            }
            state->changed.notify_all();
        }
        std::shared_ptr<State> state;
    };
    template <class F>
    void set(F f) const {
        {
            std::lock_guard lock(state_->mutex);
            f(*state_);
        }
        state_->changed.notify_all();
    }
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qv::testing
