/*
 * Runs the output file calls against real files and checks what they leave on disk. Each test
 * works in an emptied folder named after itself and mostly counts the folder's entries, which
 * shows a temporary file left behind. The tests take an OutputFile from open through writes to a
 * commit, a discard or its destructor. They also cover devices, symbolic links, refused paths and
 * the name shared with a signal handler.
 */
#include "output_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// A fresh folder for each test, removed afterwards.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::path(::testing::TempDir()) /
                  ("quillmarsh-run-output-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // A run that was cut short may have left files here, and the entry counts need an empty
        // start.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Directory iterators skip "." and "..", so an empty folder gives 0.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder_), fs::directory_iterator{}));
    }
    // A file that cannot be opened gives an empty string, just as an empty file does, so compare
    // with text that is not empty.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
};

TEST_F(OutputFileTest, AppearsUnderItsNameOnlyWhenCommitted) {
    const fs::path path = folder_ / "out.csv";
    std::string error;
    {
        // The inner scope destroys output before the last checks, which thus also show that the
        // destructor leaves a committed file alone.
        OutputFile output;
        ASSERT_TRUE(output_file_open(&output, path.c_str(), &error)) << error;
        std::fputs("a,b\n", output.file);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(1u, entries());  // the temporary file, beside the final name
        EXPECT_EQ(folder_, fs::path(output.temp_path).parent_path());
        ASSERT_TRUE(output_file_commit(&output, &error)) << error;
    }
    EXPECT_EQ("a,b\n", contents(path));
    EXPECT_EQ(1u, entries());
}

TEST_F(OutputFileTest, ReplacesAnOlderFileOnlyWhenCommitted) {
    const fs::path path = folder_ / "out.csv";
    std::ofstream(path) << "old\n";
    std::string error;
    {
        OutputFile output;
        ASSERT_TRUE(output_file_open(&output, path.c_str(), &error)) << error;
        std::fputs("new\n", output.file);
    }  // dropped without a commit
    // The destructor discarded the temporary file and the older file was not touched, so one entry
    // remains.
    EXPECT_EQ("old\n", contents(path));
    EXPECT_EQ(1u, entries());
    OutputFile output;
    ASSERT_TRUE(output_file_open(&output, path.c_str(), &error)) << error;
    std::fputs("new\n", output.file);
    ASSERT_TRUE(output_file_commit(&output, &error)) << error;
    EXPECT_EQ("new\n", contents(path));
}

// Renaming over /dev/null or a symbolic link would replace them with a plain file.
TEST_F(OutputFileTest, WritesThroughDevicesAndLinks) {
    std::string error;
    OutputFile device;
    ASSERT_TRUE(output_file_open(&device, "/dev/null", &error)) << error;
    // An empty temp_path is what makes the commit skip the rename, which would otherwise put a
    // plain file in the device's place.
    EXPECT_TRUE(device.temp_path.empty());
    std::fputs("gone\n", device.file);
    ASSERT_TRUE(output_file_commit(&device, &error)) << error;
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const fs::path target = folder_ / "target.json";
    const fs::path link = folder_ / "link.json";
    std::ofstream(target) << "old\n";
    fs::create_symlink(target, link);
    OutputFile output;
    ASSERT_TRUE(output_file_open(&output, link.c_str(), &error)) << error;
    std::fputs("new\n", output.file);
    ASSERT_TRUE(output_file_commit(&output, &error)) << error;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ("new\n", contents(target));
    // The link and its target. The temporary file was renamed to the target's resolved path, so
    // the link itself was not replaced.
    EXPECT_EQ(2u, entries());
}

TEST_F(OutputFileTest, DiscardLeavesNothing) {
    OutputFile output;
    std::string error;
    ASSERT_TRUE(output_file_open(&output, (folder_ / "x.json").c_str(), &error)) << error;
    output_file_discard(&output);
    EXPECT_EQ(nullptr, output.file);
    EXPECT_EQ(0u, entries());
    output_file_discard(&output);  // twice is harmless
}

TEST_F(OutputFileTest, RefusesADirectoryAndAMissingFolder) {
    OutputFile output;
    std::string error;
    // A directory is refused before a temporary file is tried. The missing folder below fails only
    // when the temporary file is made, and there errno's text is passed on.
    EXPECT_FALSE(output_file_open(&output, folder_.c_str(), &error));
    EXPECT_EQ("Is a directory", error);
    EXPECT_FALSE(output_file_open(&output, (folder_ / "no" / "x.csv").c_str(), &error));
    EXPECT_EQ("No such file or directory", error);
    EXPECT_EQ(0u, entries());
}

// A signal handler removes the temporary file by the shared name: it must name the file for
// exactly as long as the file is there.
TEST_F(OutputFileTest, SharesTheTemporaryNameWhileTheFileExists) {
    const fs::path path = folder_ / "out.csv";
    std::string error;
    // The file ends by a commit in the first round and by a discard in the second; both must clear
    // the shared name.
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        // Declared before output so that it is destroyed after it: the destructor's discard may
        // still write to the shared name.
        OutputFileName name;
        OutputFile output;
        output_file_share_name(&output, &name);
        ASSERT_TRUE(output_file_open(&output, path.c_str(), &error)) << error;
        ASSERT_NE(0, name.set);
        EXPECT_EQ(output.temp_path, std::string(name.text.data()));
        EXPECT_TRUE(fs::exists(name.text.data()));
        if (keep) {
            ASSERT_TRUE(output_file_commit(&output, &error)) << error;
        } else {
            output_file_discard(&output);
        }
        EXPECT_EQ(0, name.set);
        EXPECT_EQ(keep ? 1u : 0u, entries());
        // Removes the file committed in the first round; otherwise the discard round would count 1
        // entry where it expects 0.
        fs::remove(path);
    }
    OutputFileName name;
    OutputFile device;
    output_file_share_name(&device, &name);
    ASSERT_TRUE(output_file_open(&device, "/dev/null", &error)) << error;
    EXPECT_EQ(0, name.set);  // written directly: nothing to remove
}

// A file that is there, in a folder where none can be made, must not read as missing.
TEST_F(OutputFileTest, SaysWhyNoFileCanBeMadeBesideAnExistingOne) {
    OutputFile output;
    std::string error;
    EXPECT_FALSE(output_file_open(&output, "/proc/version", &error));
    EXPECT_EQ("'/proc' is part of the kernel's proc file system, where no result file can be "
              "written",
              error);
    // The same text for a name that does not exist, because the folder's file system decides it.
    EXPECT_FALSE(output_file_open(&output, "/proc/new.json", &error));
    EXPECT_EQ("'/proc' is part of the kernel's proc file system, where no result file can be "
              "written",
              error);
    // Without write permission the folder can still be entered, but no file can be made in it.
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    const bool refused = !output_file_open(&output, (folder_ / "x.csv").c_str(), &error);
    // Restored before the check, so that TearDown can remove the folder whatever the outcome.
    fs::permissions(folder_, fs::perms::owner_all);
    if (refused) {  // not when the tests run as root, who may write anywhere
        EXPECT_EQ("no file can be made beside it in '" + folder_.string() +
                      "': Permission denied",
                  error);
    }
}

}  // namespace
