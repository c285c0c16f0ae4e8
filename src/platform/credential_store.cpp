/*
 * Keeps one password behind a common store interface and lets callers use it without blocking. The
 * worker hands its store to a detached thread, which serves requests one at a time in the order
 * asked. An answer goes either to the request's own callback, on that thread, or into a reply
 * queue that the owner polls. Opening the system store falls back to one that fails every call
 * with a fixed reason.
 */
#include "platform/credential_store.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/channel.h"
#include "platform/session_bus.h"

namespace qv::platform {

// ---------------------------------------------------------------------------------------
// In memory

std::expected<std::optional<std::string>, CredentialError> MemoryCredentialStore::load() {
    // A set failure wins over the stored value, here and in the two calls below, and leaves the
    // password unchanged.
    if (fail_with) return std::unexpected(*fail_with);
    return password;
}

std::expected<void, CredentialError> MemoryCredentialStore::store(std::string_view value) {
    if (fail_with) return std::unexpected(*fail_with);
    password = std::string(value);
    return {};
}

std::expected<void, CredentialError> MemoryCredentialStore::remove() {
    if (fail_with) return std::unexpected(*fail_with);
    password.reset();
    return {};
}

// ---------------------------------------------------------------------------------------
// Unavailable

namespace {

// Lets callers hold a usable store object even when there is no backend; the reason travels in
// each error.
class UnavailableStore : public CredentialStore {
public:
    explicit UnavailableStore(std::string reason) : error_{CredentialError::Kind::Unavailable, std::move(reason)} {}
    std::expected<std::optional<std::string>, CredentialError> load() override { return std::unexpected(error_); }
    std::expected<void, CredentialError> store(std::string_view) override { return std::unexpected(error_); }
    std::expected<void, CredentialError> remove() override { return std::unexpected(error_); }

private:
    CredentialError error_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Worker

struct CredentialWorker::Shared {
    // An empty answer means the result goes to the reply queue instead.
    struct Request {
        Call call;
        std::string password;
        LoadAnswer answer;
    };
    std::optional<Sender<Request>> requests;
    std::optional<Receiver<Reply>> replies;
};

CredentialWorker::CredentialWorker(std::shared_ptr<CredentialStore> store) : shared_(std::make_shared<Shared>()) {
    auto [request_tx, request_rx] = channel<Shared::Request>();
    auto [reply_tx, reply_rx] = channel<Reply>();
    shared_->requests.emplace(std::move(request_tx));
    shared_->replies.emplace(std::move(reply_rx));
    try {
        // The thread owns the store and its channel ends, and captures nothing of the worker
        // itself, so it can go on serving after the worker is destroyed.
        std::thread([store = std::move(store), requests = std::move(request_rx), replies = std::move(reply_tx)]() mutable {
            // Ends once the worker is dropped and every request asked before has been served.
            while (auto request = requests.recv()) {
                // Starts as success without a password, which is what a successful store or remove
                // reports; only a load or an error replaces it.
                Reply reply{request->call, std::optional<std::string>{}};
                try {
                    switch (request->call) {
                        case Call::Load: reply.result = store->load(); break;
                        case Call::Store:
                            if (auto r = store->store(request->password); !r) reply.result = std::unexpected(r.error());
                            break;
                        case Call::Remove:
                            if (auto r = store->remove(); !r) reply.result = std::unexpected(r.error());
                            break;
                    }
                } catch (...) {
                    // A throwing store still yields a result, so the thread lives on and each
                    // queued request gets its reply.
                    reply.result = std::unexpected(CredentialError{CredentialError::Kind::Failed, "unknown error"});
                }
                if (!request->answer) {
                    (void)replies.send(std::move(reply));
                    continue;
                }
                // The callback's exceptions are dropped, since one leaving the thread function
                // would terminate the process.
                try {
                    request->answer(std::move(reply.result));
                } catch (...) {
                }
            }
        }).detach();
    } catch (...) {
        std::fputs("credential store thread could not be started\n", stderr);
        std::abort();
    }
}

// Does not wait for the thread, so callbacks of requests already asked may still run afterwards.
CredentialWorker::~CredentialWorker() = default;

void CredentialWorker::ask(Call call, std::string password, LoadAnswer answer) {
    // Tested before the answer is moved into the request, after which it could no longer be relied
    // on.
    const bool replies = !answer;
    (void)shared_->requests->send(Shared::Request{call, std::move(password), std::move(answer)});
    // Counts only requests answered through the queue; take_reply lowers it once for each reply
    // taken. Two plain loads and one with a callback add 2.
    if (replies) ++pending_;
}

void CredentialWorker::load() { ask(Call::Load, {}); }
void CredentialWorker::load(LoadAnswer answer) { ask(Call::Load, {}, std::move(answer)); }
void CredentialWorker::store(std::string password) { ask(Call::Store, std::move(password)); }
void CredentialWorker::remove() { ask(Call::Remove, {}); }

// Never waits: an empty queue gives nullopt and leaves the pending count as it was.
std::optional<CredentialWorker::Reply> CredentialWorker::take_reply() {
    auto reply = shared_->replies->try_recv();
    if (!reply) return std::nullopt;
    --pending_;
    return std::move(*reply);
}

std::unique_ptr<CredentialStore> make_unavailable_credential_store(std::string reason) {
    return std::make_unique<UnavailableStore>(std::move(reason));
}

std::unique_ptr<CredentialStore> open_system_credential_store() {
    // Without a session bus libsecret would try to autolaunch one; never do that.
    if (!session_bus_present()) return make_unavailable_credential_store("セッションバスがありません");
    return make_secret_service_store();
}

}  // namespace qv::platform
