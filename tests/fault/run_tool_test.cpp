// quillmarsh-run when memory runs out: a failed run ends with its own exit status and leaves no
// file behind, temporary or final.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <set>
#include <string>

#include "fault/fault_fixture.h"
#include "output_file.h"

namespace {

using fault_test::ScratchFolder;

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string folder_of(const ScratchFolder& scratch) {
    const std::string file = scratch.file("x");
    return file.substr(0, file.size() - 2);
}

TEST(RunToolOutOfMemory, AnOutputThatCannotBeOpenedLeavesNoTemporaryFile) {
    ScratchFolder scratch;
    const std::string path = scratch.file("log.csv");
    for (std::int64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        FaultCounts counts;
        {
            OutputFile output;
            std::string error;
            fault_alloc_arm(FAULT_ONCE, k);
            try {
                (void)output_file_open(&output, path.c_str(), &error);
            } catch (const std::bad_alloc&) {  // the caller's to handle; the file is gone
            }
            counts = fault_alloc_counts();
            fault_alloc_disarm();
        }
        EXPECT_TRUE(names_in(folder_of(scratch)).empty());
        if (counts.failures == 0) break;
        ASSERT_LT(k, 1000);
    }
}

}  // namespace
