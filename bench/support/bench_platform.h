#pragma once
// The platform of an application object that benchmarks build: no window, no audio, no keyring;
// an engine whose channels are kept open and never answered. Each benchmark sets its own
// analysis job.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "app/state/app_platform.h"
#include "common/channel.h"
#include "platform/credential_store.h"

namespace qv::bench {

inline AppPlatform quiet_platform(const std::filesystem::path& files_dir) {
    AppPlatform p;
    p.spawn_engine = [] {
        auto [ctx, crx] = channel<EngineCommand>();
        auto [etx, erx] = channel<EngineEvent>();
        static std::optional<Receiver<EngineCommand>> commands;
        static std::optional<Sender<EngineEvent>> events;
        commands.emplace(std::move(crx));
        events.emplace(std::move(etx));
        return std::pair{std::move(ctx), std::move(erx)};
    };
    p.upload_texture = [](const std::string&, int, int, const std::uint8_t*) { return TextureId{}; };
    p.now = [] { return std::chrono::steady_clock::now(); };
    p.files_dir = files_dir.string();
    p.credentials = std::make_unique<platform::MemoryCredentialStore>();
    return p;
}

}  // namespace qv::bench
