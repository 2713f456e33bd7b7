/*
 * Gives each crash test its own temporary data root, made by mkdtemp and removed with its contents
 * on destruction. It has helpers to read and write the pending report byte for byte and to list
 * any other files left beside it.
 */
#pragma once
// A temporary data root for crash report tests.

#include "crash/report.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace corvanta::testing {

struct CrashRoot {
    std::filesystem::path root;
    CrashRoot() {
        char tmpl[] = "/tmp/corvanta-crash-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array.
        root = ::mkdtemp(tmpl);
    }
    ~CrashRoot() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing inside the destructor.
        std::filesystem::remove_all(root, ec);
    }
    std::filesystem::path pending() const { return root / "crash-pending.json"; }
    std::string pending_bytes() const {
        std::ifstream in(pending(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write_pending(const std::string& bytes) const {
        std::ofstream out(pending(), std::ios::binary);
        out << bytes;
    }
    // Names in the data root other than the pending report (leftovers).
    std::vector<std::string> other_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root))
            if (e.path().filename() != "crash-pending.json") names.push_back(e.path().filename().string());
        return names;
    }
};

}  // namespace corvanta::testing
