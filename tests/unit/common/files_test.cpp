// Reading an input file whole through the platform: only a regular file is
// read, opened without waiting, and never beyond the reader's limit; every
// refusal names its cause.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh folder of its own. bytes holds the buffer of the last read, and TearDown
// or the next read frees it, so a test can inspect bytes and length after read returns.
class ReadWhole : public ::testing::Test {
protected:
    fs::path folder;
    char *bytes = nullptr;
    // After a refusal for size this still holds the file's size, as the limit and sparse-file
    // tests check.
    uint64_t length = 0;

    void SetUp() override
    {
        // mkdtemp fills in the six X's in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/relay-read-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        folder = pattern;
    }
    void TearDown() override
    {
        free(bytes);
        // Clears the planned read failure with a count of zero, so that a failure a test armed but
        // never reached does not carry over into the next test.
        plat_file_fail(PLAT_FILE_READ, 0, 0);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing in TearDown. remove_all
        // removes symlinks as links, so the /dev/zero link and the looping links are not followed.
        fs::remove_all(folder, ignored);
    }
    std::string write(const std::string &name, const std::string &text)
    {
        // The temporary stream is closed at the end of the full expression, so the file is
        // complete on disk before any read.
        std::ofstream(folder / name, std::ios::binary) << text;
        return (folder / name).string();
    }
    plat_file_result read(const std::string &path, uint64_t limit, size_t room = 0)
    {
        // bytes is reset before every call, so EXPECT_EQ(bytes, nullptr) after a refusal shows
        // that nothing was handed back, whatever the call leaves in it.
        free(bytes);
        bytes = nullptr;
        // room asks for that many extra bytes after the data, zeroed, as the next test checks for
        // room 3.
        return plat_file_read_whole(path.c_str(), limit, room, &bytes, &length);
    }
};

TEST_F(ReadWhole, ARegularFileIsReadWholeWithItsRoomZeroed)
{
    // Built with an explicit length of 6 so that the NUL and the CR LF stay in; the comparison
    // shows that no byte is translated or dropped.
    std::string text("A\r\nB\0C", 6);
    ASSERT_EQ(read(write("text", text), 100, 3), PLAT_FILE_OK);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(std::string(bytes, 6), text);
    EXPECT_EQ(std::string(bytes + 6, 3), std::string(3, '\0'));
}

TEST_F(ReadWhole, AnEmptyFileIsReadAsNoBytes)
{
    // Even with no bytes of data, room 1 yields a buffer whose single byte is zero.
    ASSERT_EQ(read(write("empty", ""), 100, 1), PLAT_FILE_OK);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(bytes[0], 0);
}

TEST_F(ReadWhole, TheLimitItselfIsTakenOneByteMoreIsNot)
{
    std::string path = write("limit", std::string(4096, 'x'));
    // The limit is inclusive: a 4096-byte file is read at limit 4096 and refused at 4095.
    EXPECT_EQ(read(path, 4096), PLAT_FILE_OK);
    EXPECT_EQ(length, 4096u);
    EXPECT_EQ(read(path, 4095), PLAT_FILE_TOO_LARGE);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 4096u);  // the file's size, for the message
}

TEST_F(ReadWhole, ALargeSparseFileIsRefusedWithoutReadingIt)
{
    // 5 GB that take no disk: the size alone refuses it.
    std::string path = (folder / "sparse").string();
    int descriptor = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(descriptor, 0);
    // A 5000000000-byte length set by ftruncate. The refusal must come from the size alone, since
    // reading that much against a 1 MiB limit is never attempted.
    ASSERT_EQ(ftruncate(descriptor, 5000000000LL), 0);
    close(descriptor);
    EXPECT_EQ(read(path, 1 << 20), PLAT_FILE_TOO_LARGE);
    EXPECT_EQ(length, 5000000000ull);
    EXPECT_EQ(bytes, nullptr);
}

TEST_F(ReadWhole, WhatIsNotARegularFileIsRefusedAtOnce)
{
    std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero");
    fs::create_directory(folder / "folder");
    fs::create_symlink(folder / "loop_b", folder / "loop_a");
    fs::create_symlink(folder / "loop_a", folder / "loop_b");
    fs::create_symlink(folder / "nowhere", folder / "dangling");
    struct {
        const char *name;
        plat_file_result cause;
    } cases[] = {
        {"fifo", PLAT_FILE_NOT_REGULAR},  // opening it for reading would wait for a writer
        {"zero", PLAT_FILE_NOT_REGULAR},  // a device through a link: it never ends
        {"folder", PLAT_FILE_IS_FOLDER},  //
        {"loop_a", PLAT_FILE_LINK_LOOP},  //
        {"missing", PLAT_FILE_MISSING},   //
        {"dangling", PLAT_FILE_MISSING},  // a link to nothing is no file
        {"text/x", PLAT_FILE_NO_FOLDER},  // a file where a folder should be
    };
    // A regular file named "text", so that "text/x" asks for a path below a file.
    write("text", "x");
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The 1 MiB limit is far above any case here, so only the kind of path decides the result.
        EXPECT_EQ(read((folder / c.name).string(), 1 << 20), c.cause);
        EXPECT_EQ(bytes, nullptr);
    }
}

TEST_F(ReadWhole, AFileWithoutReadPermissionIsDenied)
{
    // Root ignores mode bits, so chmod 0 would not deny it.
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads whatever the mode says";
    std::string path = write("secret", "x");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(read(path, 100), PLAT_FILE_DENIED);
}

TEST_F(ReadWhole, APlannedFailureIsAnsweredOnceWithoutReading)
{
    std::string path = write("text", "abc");
    // Arms a failure for the second read. Trace: read 1 is OK, read 2 gives PLAT_FILE_OTHER with
    // no buffer, and read 3 is OK again.
    plat_file_fail(PLAT_FILE_READ, 2, PLAT_FILE_OTHER);
    EXPECT_EQ(read(path, 100), PLAT_FILE_OK);
    EXPECT_EQ(read(path, 100), PLAT_FILE_OTHER);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(read(path, 100), PLAT_FILE_OK);
}

}  // namespace
