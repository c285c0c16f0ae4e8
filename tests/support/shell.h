#pragma once
// Running the command-line encoders from tests.

#include <cstdlib>
#include <string>

namespace qv::testing {

// Single-quotes a text for the shell.
inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a shell command with its output discarded; true when it exited with 0.
inline bool run_quiet(const std::string& command) {
    const std::string full = command + " >/dev/null 2>&1 </dev/null";
    return std::system(full.c_str()) == 0;
}

}  // namespace qv::testing
