/*
 * Replaces the platform's dialogs in tests without showing anything. The three dialog methods
 * share one path: they note the call, let the `failure` text decide whether the dialog shows, and
 * only then pop the front answer from a queue. A dialog that fails therefore leaves its queued
 * answer for the next one.
 */
#pragma once
// File dialogs for tests: each call is recorded and answered from what the test queued
// (nothing queued: cancelled).

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_dialogs.h"

namespace qv::testing {

class FakeFileDialogs : public platform::FileDialogs {
public:
    struct Call {
        std::string kind;  // "open_files", "choose_folder", "save_file"
        std::vector<platform::FileFilter> filters;
        std::optional<std::string> start_folder;
        std::string proposed_name;
    };

    std::vector<Call> calls;
    std::deque<std::vector<std::string>> file_answers;
    // Serves both `choose_folder` and `save_file`, so answers are queued in the order the two
    // kinds of dialog will open. A queued nullopt cancels one dialog in the middle of a sequence.
    std::deque<std::optional<std::string>> path_answers;
    // While set, every dialog fails to show with this text (answered as cancelled).
    std::optional<std::string> failure;

    std::vector<std::string> open_files(const platform::FileFilter& filter) override {
        calls.push_back({"open_files", {filter}, std::nullopt, {}});
        if (failed()) return {};
        return take(file_answers, std::vector<std::string>{});
    }
    std::optional<std::string> choose_folder(const std::optional<std::string>& start_folder) override {
        calls.push_back({"choose_folder", {}, start_folder, {}});
        if (failed()) return std::nullopt;
        return take(path_answers, std::optional<std::string>{});
    }
    std::optional<std::string> save_file(std::span<const platform::FileFilter> filters,
                                         const std::string& proposed_name) override {
        calls.push_back({"save_file", {filters.begin(), filters.end()}, std::nullopt, proposed_name});
        if (failed()) return std::nullopt;
        return take(path_answers, std::optional<std::string>{});
    }
    // Hands a failure out once; a second call gives nullopt until another dialog fails.
    std::optional<std::string> take_failure() override { return std::exchange(untaken_failure_, std::nullopt); }

private:
    // Runs for each dialog, so one that shows also clears a failure text left untaken by an
    // earlier dialog.
    bool failed() {
        untaken_failure_ = failure;
        return failure.has_value();
    }
    std::optional<std::string> untaken_failure_;

    template <class T>
    static T take(std::deque<T>& answers, T cancelled) {
        if (answers.empty()) return cancelled;
        T out = std::move(answers.front());
        answers.pop_front();
        return out;
    }
};

}  // namespace qv::testing
