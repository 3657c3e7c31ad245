/*
 * Runs BinaryFile on the real PosixFileSystem in a scratch directory and checks the status codes
 * along with the bytes and names left on the disk. Tests that drop privileges or lower a limit do
 * so in a forked child, whose exit status carries the verdict back, and the parent then reads the
 * files the child left. The last test calls the file system directly.
 */
#include "platform/binary_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <string>

#include "platform/posix_file_system.h"
#include "tests/patch_files.h"
#include "tests/scratch_dir.h"

namespace hexmend {
namespace {

using testing::CountingBytes;
using testing::Exists;
using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

using testing::AsBytes;

// Runs `body` in a child process and gives its exit status, so a test can
// drop privileges or lower limits without touching the test process.
int InChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and the flushing of buffers copied from the parent, which would
  // otherwise run twice. A failed expectation in here would be recorded only in the child's
  // memory, so bodies report through their return value.
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal gives 128 plus the signal's number, such as 137 for SIGKILL, so a
  // crash never looks like the 0 of success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class BinaryFileTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  PosixFileSystem files_;
};

TEST_F(BinaryFileTest, ReadsInBlocksUntilTheEndWithoutFailing) {
  WriteFile(dir_ / "data", CountingBytes(20));
  BinaryFile file(files_);
  file.Bind(dir_ / "data");
  ASSERT_EQ(file.OpenForUpdate(), kIoOk);
  std::array<std::uint8_t, 8> buffer{};
  for (int expected : {8, 8, 4, 0}) {
    // Starts at a wrong value, so a read that leaves the count unset is caught, above all where 0
    // is expected.
    std::size_t got = 99;
    EXPECT_EQ(file.ReadBlock(buffer, got), kIoOk);
    EXPECT_EQ(got, static_cast<std::size_t>(expected));
  }
  // The third read puts bytes 16 to 19 at the front of the buffer, and the empty read after it
  // leaves them alone.
  EXPECT_EQ(buffer[3], 19);
  EXPECT_EQ(file.Close(), kIoOk);
}

TEST_F(BinaryFileTest, SeeksAnywhereAndReadsNothingBeyondTheEnd) {
  WriteFile(dir_ / "data", CountingBytes(20));
  BinaryFile file(files_);
  file.Bind(dir_ / "data");
  ASSERT_EQ(file.OpenForUpdate(), kIoOk);
  std::array<std::uint8_t, 4> buffer{};
  std::size_t got = 99;
  // Positions past the end, 32-bit offsets with their top bit set among them.
  for (std::uint64_t position : {std::uint64_t{20}, std::uint64_t{1000}, std::uint64_t{0x80000000},
                                 std::uint64_t{0xFFFFFFFF}, UINT64_MAX}) {
    // UINT64_MAX does not fit a signed 64-bit file offset, yet seeking and reading there must
    // succeed with 0 bytes too.
    EXPECT_EQ(file.Seek(position), kIoOk) << position;
    EXPECT_EQ(file.ReadBlock(buffer, got), kIoOk) << position;
    EXPECT_EQ(got, 0u) << position;
  }
  // Coming back from beyond the end works: 20 - 17 leaves 3 bytes for a buffer of 4.
  EXPECT_EQ(file.Seek(17), kIoOk);
  EXPECT_EQ(file.ReadBlock(buffer, got), kIoOk);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buffer[0], 17);
  std::uint64_t size = 0;
  EXPECT_EQ(file.Size(size), kIoOk);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(file.Close(), kIoOk);
}

TEST_F(BinaryFileTest, WritesAtThePositionAndReportsTheFullSize) {
  WriteFile(dir_ / "data", "abcdef");
  BinaryFile file(files_);
  file.Bind(dir_ / "data");
  ASSERT_EQ(file.OpenForUpdate(), kIoOk);
  ASSERT_EQ(file.Seek(2), kIoOk);
  // XY lands at offsets 2 and 3 and moves the position to 4, where Z follows without another Seek.
  // The f at offset 5 stays, as opening for update does not truncate.
  EXPECT_EQ(file.WriteBlockExact(AsBytes("XY")), kIoOk);
  EXPECT_EQ(file.WriteBlockExact(AsBytes("Z")), kIoOk);
  EXPECT_EQ(file.Close(), kIoOk);
  EXPECT_EQ(ReadFile(dir_ / "data"), "abXYZf");
}

TEST_F(BinaryFileTest, MeasuresSizesBeyondThirtyTwoBits) {
  const int fd = ::open((dir_ / "sparse").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The length is 4294967808, which cut to 32 bits would read as 512. Setting it by ftruncate
  // leaves a hole, so the file takes next to no disk space.
  ASSERT_EQ(::ftruncate(fd, (off_t{1} << 32) + 512), 0);
  ::close(fd);
  BinaryFile file(files_);
  file.Bind(dir_ / "sparse");
  ASSERT_EQ(file.OpenForUpdate(), kIoOk);
  std::uint64_t size = 0;
  EXPECT_EQ(file.Size(size), kIoOk);
  EXPECT_EQ(size, (std::uint64_t{1} << 32) + 512);
  EXPECT_EQ(file.Close(), kIoOk);
}

TEST_F(BinaryFileTest, OpenForUpdateRefusesWhatItCannotUpdate) {
  ::mkdir((dir_ / "directory").c_str(), 0755);
  ::mkfifo((dir_ / "fifo").c_str(), 0644);
  const struct {
    const char* name;
    IoStatus status;
  } cases[] = {
      {"missing", StatusFromErrno(ENOENT)},
      {"directory", StatusFromErrno(EISDIR)},
      {"fifo", StatusFromErrno(ENXIO)},
  };
  for (const auto& c : cases) {
    BinaryFile file(files_);
    file.Bind(dir_ / c.name);
    EXPECT_EQ(file.OpenForUpdate(), c.status) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
  }
  BinaryFile withNul(files_);
  // The length 9 keeps the NUL and the tail in the name; without it the string would end at the
  // NUL. The file data is then created so that a name cut short would open it and miss the
  // expected ENOENT.
  withNul.Bind(dir_ / std::string("data\0tail", 9));
  WriteFile(dir_ / "data", "x");
  EXPECT_EQ(withNul.OpenForUpdate(), StatusFromErrno(ENOENT));
}

TEST_F(BinaryFileTest, OpenForUpdateFailsOnAReadOnlyFileForAnUnprivilegedUser) {
  WriteFile(dir_ / "readonly", "keep");
  ::chmod((dir_ / "readonly").c_str(), 0444);
  // Root is not held back by permission bits, so the open is tried as another user, in a child
  // because the change cannot be undone.
  const int status = InChild([&] {
    testing::BecomeNobody();
    BinaryFile file(files_);
    file.Bind(dir_ / "readonly");
    return file.OpenForUpdate() == StatusFromErrno(EACCES) ? 0 : 1;
  });
  // The body itself returns only 0 or 1, so 77 means that changing the user failed.
  if (status == 77) GTEST_SKIP() << "cannot drop to the user nobody here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir_ / "readonly"), "keep");
}

// A leftover, whoever owns it and however many links it has, is removed and
// the file made afresh; its other links keep their bytes.
TEST_F(BinaryFileTest, CreateEmptyMakesAPrivateFileInPlaceOfALeftover) {
  BinaryFile fresh(files_);
  fresh.Bind(dir_ / "new");
  ASSERT_EQ(fresh.CreateEmpty(), kIoOk);
  EXPECT_EQ(testing::ModeOf(dir_ / "new") & 0777, 0600u);
  EXPECT_EQ(fresh.Close(), kIoOk);

  WriteFile(dir_ / "old", "leftover");
  // The second link keeps the old inode in use, so its number cannot pass to the new file and the
  // st_ino check below means something. It would also show the loss if the leftover were truncated
  // in place.
  ASSERT_EQ(::link((dir_ / "old").c_str(), (dir_ / "second-link").c_str()), 0);
  // Giving a file to another owner needs privilege; without it the leftover stays the user's own
  // and the st_uid check proves less.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir_ / "old").c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ::stat((dir_ / "old").c_str(), &before);
  BinaryFile old(files_);
  old.Bind(dir_ / "old");
  ASSERT_EQ(old.CreateEmpty(), kIoOk);
  std::uint64_t size = 99;
  EXPECT_EQ(old.Size(size), kIoOk);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(old.WriteBlockExact(AsBytes("new")), kIoOk);
  EXPECT_EQ(old.Close(), kIoOk);
  struct stat after {};
  ::stat((dir_ / "old").c_str(), &after);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, ::geteuid());
  EXPECT_EQ(after.st_nlink, 1u);
  EXPECT_EQ(ReadFile(dir_ / "old"), "new");
  EXPECT_EQ(ReadFile(dir_ / "second-link"), "leftover");
}

TEST_F(BinaryFileTest, CreateEmptyRefusesNamesThatLeadElsewhere) {
  WriteFile(dir_ / "victim", "precious");
  ::symlink((dir_ / "victim").c_str(), (dir_ / "link").c_str());
  ::mkdir((dir_ / "directory").c_str(), 0755);
  ::mkfifo((dir_ / "fifo").c_str(), 0600);
  // A FIFO gives EISDIR here, not the ENXIO that OpenForUpdate gives for it.
  const struct {
    const char* name;
    IoStatus status;
  } cases[] = {
      {"link", StatusFromErrno(ELOOP)},
      {"directory", StatusFromErrno(EISDIR)},
      {"fifo", StatusFromErrno(EISDIR)},
  };
  for (const auto& c : cases) {
    BinaryFile file(files_);
    file.Bind(dir_ / c.name);
    EXPECT_EQ(file.CreateEmpty(), c.status) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
  }
  EXPECT_EQ(ReadFile(dir_ / "victim"), "precious");
}

// A leftover the process cannot open to test its lock stays.
TEST_F(BinaryFileTest, CreateEmptyRefusesALeftoverItCannotOpen) {
  WriteFile(dir_ / "theirs", "theirs");
  ::chmod((dir_ / "theirs").c_str(), 0600);
  const int status = InChild([&] {
    testing::BecomeNobody();
    BinaryFile file(files_);
    file.Bind(dir_ / "theirs");
    return file.CreateEmpty() == StatusFromErrno(EACCES) ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot drop to the user nobody here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir_ / "theirs"), "theirs");
}

TEST_F(BinaryFileTest, CreateEmptyRefusesAFileLockedByAnotherRun) {
  WriteFile(dir_ / "work", "in use");
  const int holder = ::open((dir_ / "work").c_str(), O_RDWR);
  // A flock lock belongs to the open file, not the process, so this second descriptor conflicts
  // just as another run's would.
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  BinaryFile file(files_);
  file.Bind(dir_ / "work");
  EXPECT_EQ(file.CreateEmpty(), StatusFromErrno(EWOULDBLOCK));
  EXPECT_EQ(ReadFile(dir_ / "work"), "in use");
  ::close(holder);
  // Closing the holder released its lock, and the same object can try again without a new Bind.
  EXPECT_EQ(file.CreateEmpty(), kIoOk);
  EXPECT_EQ(file.Close(), kIoOk);
}

TEST_F(BinaryFileTest, AFullDiskIsAShortWriteNotAFailure) {
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // A file size limit of 10 bytes plays the full disk. SIGXFSZ is ignored so that writing past
    // the limit returns an error instead of killing the child.
    const rlimit limit{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    BinaryFile file(files_);
    file.Bind(dir_ / "full");
    if (file.CreateEmpty().Failed()) return 10;
    std::size_t put = 0;
    if (file.WriteBlock(AsBytes("0123456"), put).Failed() || put != 7) return 11;
    // Seven bytes are in the file, so only 3 of these 6 fit, and that still counts as success.
    if (file.WriteBlock(AsBytes("789abc"), put).Failed() || put != 3) return 12;
    // The position is now 10, at the limit: 0 of 1 byte fits, which the exact form reports as
    // kShortWrite.
    if (file.WriteBlockExact(AsBytes("d")) != kShortWrite) return 13;
    return file.Close().Failed() ? 14 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(dir_ / "full"), "0123456789");
}

TEST_F(BinaryFileTest, ErasesAndRenamesWhileOpen) {
  BinaryFile file(files_);
  file.Bind(dir_ / "work");
  ASSERT_EQ(file.CreateEmpty(), kIoOk);
  ASSERT_EQ(file.WriteBlockExact(AsBytes("data")), kIoOk);
  WriteFile(dir_ / "target", "old");
  EXPECT_EQ(file.Rename(dir_ / "target"), kIoOk);
  EXPECT_EQ(file.Name(), dir_ / "target");
  // The descriptor follows the file through the rename, so this closes what is now target.
  EXPECT_EQ(file.Close(), kIoOk);
  EXPECT_EQ(ReadFile(dir_ / "target"), "data");
  EXPECT_FALSE(Exists(dir_ / "work"));

  // Erase goes by the bound name, which outlives Close; the second call finds nothing there.
  EXPECT_EQ(file.Erase(), kIoOk);
  EXPECT_FALSE(Exists(dir_ / "target"));
  EXPECT_EQ(file.Erase(), StatusFromErrno(ENOENT));
  EXPECT_EQ(file.Close(), StatusFromErrno(EBADF));
}

// Tests OpenForReading on the file system itself, as BinaryFile does not call it.
TEST(PosixFileSystemTest, OpeningAMissingFileGivesItsErrorNumber) {
  ScratchDir dir;
  PosixFileSystem files;
  FileId file = kNoFile;
  EXPECT_EQ(files.OpenForReading(dir / "missing", file), StatusFromErrno(ENOENT));
  // A name with a NUL inside names no file, not the file of its prefix.
  WriteFile(dir / "patch", "x");
  EXPECT_EQ(files.OpenForReading(dir / std::string("patch\0x", 7), file), StatusFromErrno(ENOENT));
}

}  // namespace
}  // namespace hexmend
