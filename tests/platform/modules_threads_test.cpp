// The modules are loaded once even when the loading behind the first frame and the threads
// that need them (the engine's, an analysis worker, the password store's) ask at the same time.
#include "platform/modules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace qv::platform {
namespace {

TEST(ModulesThreads, ThreadsAskingTogetherGetTheOneTable) {
    constexpr int kThreads = 6;
    std::vector<const MediaModule*> media(kThreads);
    std::vector<const KeyringModule*> keyring(kThreads);
    std::vector<std::thread> threads;
    preload_modules();
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            auto m = media_module();
            auto k = keyring_module();
            media[i] = m ? *m : nullptr;
            keyring[i] = k ? *k : nullptr;
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(media[i], nullptr);
        EXPECT_EQ(media[i], media[0]);
        EXPECT_EQ(keyring[i], keyring[0]);
    }
    // The loading behind the first frame ends by itself.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!modules_settled() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(modules_settled());
}

}  // namespace
}  // namespace qv::platform
