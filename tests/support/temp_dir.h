/*
 * Gives tests a scratch folder, whole-file reading and writing, and a set of broken inputs for
 * parsers. The folder is created but not removed here. The hostile inputs come out the same on
 * each run for the same valid text, because the random bytes start from a fixed seed.
 */
#pragma once
// A fresh scratch folder per test under QV_TEST_TMP (or the system's temporary folder).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qv::testing {

inline std::filesystem::path fresh_temp_dir(const char* stem = "t") {
    const char* base = std::getenv("QV_TEST_TMP");
    std::filesystem::path root = base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string templ = (root / (std::string(stem) + "-XXXXXX")).string();
    EXPECT_NE(::mkdtemp(templ.data()), nullptr);
    return templ;
}

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_all(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Inputs no reader may crash or hang on: every truncation of a valid file, deep nesting,
// a huge document and random bytes.
inline std::vector<std::string> hostile_inputs(const std::string& valid) {
    std::vector<std::string> out;
    // The step keeps this to 300 prefixes at most: 3,000 bytes give a step of 11 and 273 prefixes.
    // The whole text is not among them.
    for (std::size_t n = 0; n < valid.size(); n += 1 + valid.size() / 300) out.push_back(valid.substr(0, n));
    out.push_back(std::string(200000, '[') + std::string(200000, ']'));
    std::string objects;
    // Each round opens an object and an array and closes neither, so the text ends 100,000 levels
    // deep.
    for (int i = 0; i < 50000; ++i) objects += "{\"panels\":[";
    out.push_back(objects);
    std::string huge = "{\"tracks\":[";
    for (int i = 0; i < 200000; ++i) huge += "{\"path\":\"/m/" + std::to_string(i) + ".mp3\",\"x\":[1,2,3]},";
    // The empty object follows the last comma, so the document stays well-formed and only its size
    // is a strain.
    huge += "{}],\"queue\":[]}";
    out.push_back(huge);
    unsigned state = 12345;
    for (int k = 0; k < 200; ++k) {
        std::string bytes(static_cast<std::size_t>(k * 7), '\0');
        for (auto& b : bytes) {
            state = state * 1103515245u + 12345u;
            b = static_cast<char>(state >> 16);
        }
        out.push_back(bytes);
        std::string mutated = valid;
        // Overwrites up to four bytes and keeps the length; the empty check prevents a modulo by
        // zero.
        for (int j = 0; j < 4 && !mutated.empty(); ++j) {
            state = state * 1103515245u + 12345u;
            mutated[(state >> 8) % mutated.size()] = static_cast<char>(state >> 24);
        }
        out.push_back(mutated);
    }
    return out;
}

}  // namespace qv::testing
