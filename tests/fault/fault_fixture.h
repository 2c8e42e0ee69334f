// Test helpers for the out-of-memory cases: scratch files, and a function run in a child
// process with the allocation hook armed there, for code that ends the process.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fault/fault_alloc.h"

namespace fault_test {

// A fresh folder for one test, removed with the object. Its path is long enough that the
// standard library allocates for it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quillmarsh-fault-test.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }

private:
    std::string path_;
};

inline bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ChildOutcome {
    int exit_status = -1;  // -1: the child did not exit normally (a signal, a crash)
    std::string output;    // what it wrote to standard output
};

// Runs body in a child process with its standard output going to a file; a body that returns
// ends the child with status 0. The parent's allocation hook is left as it was.
template <class Body>
ChildOutcome run_in_child(const ScratchFolder& scratch, Body body) {
    const std::string output = scratch.file("child-stdout");
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        if (std::freopen(output.c_str(), "w", stdout) == nullptr) _exit(99);
        body();
        std::exit(0);
    }
    ChildOutcome outcome;
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        outcome.exit_status = WEXITSTATUS(status);
    }
    outcome.output = read_file(output);
    return outcome;
}

// Two stations in range of each other and one Data packet: a run with route discovery,
// retransmission timers and a delivery in a few hundred allocations.
inline constexpr const char* TWO_STATIONS =
    "1000 1000 2\n"
    "2000 0.2 64 65536\n"
    "64 20 10 2\n"
    "20 5 0.05 10\n"
    "0 500 500 0 0\n"
    "1 550 500 0 0\n"
    "1 0 1 1.5 512 16\n";

}  // namespace fault_test
