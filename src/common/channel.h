#pragma once
// Channels between threads. Ends are values: destroying the last sender, or the receiver,
// is what closes a channel. Sends never block; a blocking receive ends once every sender is
// gone and the queue is empty.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qv {

enum class RecvError { Empty, Disconnected, Timeout };
enum class TrySendError { Full, Disconnected };

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t cap) : capacity(cap) {
        if (capacity > 0) ring.resize(capacity);
    }

    bool full() const { return capacity > 0 && count == capacity; }
    std::size_t size() const { return capacity > 0 ? count : queue.size(); }

    void push(T value) {
        if (capacity > 0) {
            ring[(head + count) % capacity].emplace(std::move(value));
            ++count;
        } else {
            queue.push_back(std::move(value));
        }
    }

    T pop() {
        if (capacity > 0) {
            T value = std::move(*ring[head]);
            ring[head].reset();
            head = (head + 1) % capacity;
            --count;
            return value;
        }
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }

    void clear() {
        queue.clear();
        for (auto& slot : ring) slot.reset();
        head = count = 0;
    }

    std::mutex mutex;
    std::condition_variable ready;
    // Whether a value must wake a waiting receiver (none: every value does). A value that does
    // not is still queued; the receiver takes it with the next one that does, or when its wait
    // times out. Called under the lock, so it may remember what it saw.
    std::function<bool(const T&)> wakes;
    const std::size_t capacity;  // 0: unbounded
    std::deque<T> queue;
    // The bounded form keeps its slots preallocated so the audio thread's send never allocates.
    std::vector<std::optional<T>> ring;
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

template <class T>
class SenderBase {
public:
    SenderBase(const SenderBase& other) : state_(other.state_) { retain(); }
    SenderBase(SenderBase&& other) noexcept = default;
    SenderBase& operator=(const SenderBase& other) {
        if (this != &other) {
            release();
            state_ = other.state_;
            retain();
        }
        return *this;
    }
    SenderBase& operator=(SenderBase&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~SenderBase() { release(); }

    // True while the receiving end exists.
    bool connected() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

protected:
    explicit SenderBase(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<ChannelState<T>> state_;

private:
    void retain() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void release() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            --state_->senders;
        }
        state_->ready.notify_all();
        state_.reset();
    }
};

}  // namespace detail

template <class T>
class Sender : public detail::SenderBase<T> {
public:
    // Never blocks. Fails (returns false) only when the receiver is gone.
    bool send(T value) const {
        auto& st = this->state_;
        if (!st) return false;
        bool wake = true;
        {
            std::lock_guard lock(st->mutex);
            if (!st->receiver_alive) return false;
            if (st->wakes) wake = st->wakes(value);
            st->push(std::move(value));
        }
        if (wake) st->ready.notify_one();
        return true;
    }

    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : detail::SenderBase<T>(std::move(state)) {}
};

template <class T>
class BoundedSender : public detail::SenderBase<T> {
public:
    // Never blocks: a full queue or a gone receiver is reported instead.
    std::expected<void, TrySendError> try_send(T value) const { return try_send(std::move(value), 1); }

    // As above, but a waiting receiver is woken only once at least `wake_at` values wait (never
    // with 0); the others stay queued for the next wake or the receiver's time-out. A full queue
    // wakes it whenever `wake_at` is not 0.
    std::expected<void, TrySendError> try_send(T value, std::size_t wake_at) const {
        auto& st = this->state_;
        if (!st) return std::unexpected(TrySendError::Disconnected);
        bool wake = false;
        {
            std::lock_guard lock(st->mutex);
            if (!st->receiver_alive) return std::unexpected(TrySendError::Disconnected);
            if (st->full()) {
                if (wake_at > 0) st->ready.notify_one();
                return std::unexpected(TrySendError::Full);
            }
            st->push(std::move(value));
            wake = wake_at > 0 && st->size() >= wake_at;
        }
        if (wake) st->ready.notify_one();
        return {};
    }

    explicit BoundedSender(std::shared_ptr<detail::ChannelState<T>> state) : detail::SenderBase<T>(std::move(state)) {}
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    // Blocks until a value arrives; empty once every sender is gone and the queue is drained.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->size() > 0 || state_->senders == 0; });
        if (state_->size() == 0) return std::nullopt;
        return state_->pop();
    }

    std::expected<T, RecvError> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (state_->size() > 0) return state_->pop();
        return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }

    template <class Rep, class Period>
    std::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(state_->mutex);
        bool woke = state_->ready.wait_for(lock, timeout, [&] { return state_->size() > 0 || state_->senders == 0; });
        if (state_->size() > 0) return state_->pop();
        if (!woke) return std::unexpected(RecvError::Timeout);
        return std::unexpected(RecvError::Disconnected);
    }

    std::size_t pending() const {
        std::lock_guard lock(state_->mutex);
        return state_->size();
    }

    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

private:

    void close() {
        if (!state_) return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            // Values still queued are destroyed outside the lock: they may own channel ends.
            if (state_->capacity == 0) {
                dropped.swap(state_->queue);
            } else {
                while (state_->count > 0) dropped.push_back(state_->pop());
            }
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// Unbounded multi-producer channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>(0);
    return {Sender<T>(state), Receiver<T>(state)};
}

// Unbounded channel whose values wake a waiting receiver only when `wakes` says so.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::function<bool(const T&)> wakes) {
    auto state = std::make_shared<detail::ChannelState<T>>(0);
    state->wakes = std::move(wakes);
    return {Sender<T>(state), Receiver<T>(state)};
}

// Channel of at most `capacity` queued values (capacity ≥ 1).
template <class T>
std::pair<BoundedSender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity);
    return {BoundedSender<T>(state), Receiver<T>(state)};
}

}  // namespace qv
