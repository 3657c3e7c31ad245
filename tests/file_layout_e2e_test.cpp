// Where the target lives and who else is around: other file systems,
// directories, links, attributes, another program writing the target and the
// run's own end by a signal. Each test runs the built tool and asserts the
// screen, the exit status, the target's bytes and attributes, and that no
// working copy remains anywhere.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

const std::string kWorkingCopy = "(hexme).$1$";

std::string Confirmed() {
  return std::string(kBannerLines) + "Layout\n" + std::string(kPrompt) + "y\n";
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

std::optional<std::string> Attribute(const std::string& path, const char* name) {
  char value[4096];
  const ssize_t got = ::lgetxattr(path.c_str(), name, value, sizeof value);
  if (got < 0) return std::nullopt;
  return std::string(value, static_cast<std::size_t>(got));
}

bool RunsAsRoot() { return ::geteuid() == 0; }

// Runs `command` through the shell; true when it succeeded.
bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class FileLayoutTest : public ::testing::Test {
 protected:
  FileLayoutTest()
      : original_(CountingBytes(512)), applied_(Patched(original_, 0x10, "\xAA\xBB")) {}

  // A patch of the 512-byte target named `target`, one record at 0x10.
  static std::string OneRecord(const std::string& target) {
    return PatchText({"HEXMEND", "Layout", target, "512", "OFS: 10", "OLD: 10 11", "NEW: AA BB"});
  }
  void WritePatch(const std::string& target) { WriteFile(dir_ / "p.hxp", OneRecord(target)); }
  RunResult Run(const ChildSetup& setup = {}) {
    return RunWithKeys(dir_.Path(), {"p.hxp"}, {"y"}, setup);
  }
  void ExpectApplied(const RunResult& result, const std::string& target) {
    EXPECT_EQ(result.output, OnScreen(Confirmed()));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(ReadFile(target), applied_);
  }
  // A run of a slow patch of T.BIN, answered, that waits at its first
  // comment with the terminal's buffer full until the session is read on.
  std::unique_ptr<PtySession> StartHeldRun() {
    WriteFile(dir_ / "T.BIN", original_);
    WriteFile(dir_ / "p.hxp", SlowPatch("T.BIN", 100000));
    auto session = std::make_unique<PtySession>(dir_.Path(), std::vector<std::string>{"p.hxp"}, [] {
      const rlimit none{0, 0};  // a fault signal's core dump would only slow the test
      ::setrlimit(RLIMIT_CORE, &none);
    });
    EXPECT_TRUE(session->WaitFor(kPrompt));
    EXPECT_TRUE(session->WaitForSingleKeyMode());
    session->Send("y");
    EXPECT_TRUE(session->WaitFor("holding"));
    return session;
  }
  void ExpectNoWorkingCopyIn(const std::string& directory) {
    EXPECT_FALSE(Exists(directory + "/" + kWorkingCopy)) << directory;
  }

  ScratchDir dir_;
  const std::string original_;
  const std::string applied_;
};

TEST_F(FileLayoutTest, ATargetOnAnotherFileSystemIsPatchedBesideItself) {
  std::string other = "/dev/shm/hexmend-layout-XXXXXX";
  if (::mkdtemp(other.data()) == nullptr) GTEST_SKIP() << "no /dev/shm here";
  const std::string target = other + "/T.BIN";
  WriteFile(target, original_);
  const bool elsewhere = StatOf(other).st_dev != StatOf(dir_.Path()).st_dev;
  WritePatch(target);
  const RunResult result = Run();
  if (elsewhere) {
    ExpectApplied(result, target);
    ExpectNoWorkingCopyIn(other);
    ExpectNoWorkingCopyIn(dir_.Path());
  }
  Shell("rm -rf " + Quoted(other));
  if (!elsewhere) GTEST_SKIP() << "/dev/shm is on the same file system as " << dir_.Path();
}

TEST_F(FileLayoutTest, ATargetInASubdirectoryIsPatchedThere) {
  ::mkdir((dir_ / "sub").c_str(), 0755);
  for (const std::string& name :
       {std::string("sub/T.BIN"), dir_ / "sub/T.BIN", std::string("./sub/../sub/T.BIN")}) {
    WriteFile(dir_ / "sub/T.BIN", original_);
    WritePatch(name);
    ExpectApplied(Run(), dir_ / "sub/T.BIN");
    ExpectNoWorkingCopyIn(dir_ / "sub");
    ExpectNoWorkingCopyIn(dir_.Path());
  }
}

TEST_F(FileLayoutTest, ASymbolicLinkTargetPatchesTheFileItLeadsToAndStaysALink) {
  ::mkdir((dir_ / "sub").c_str(), 0755);
  ::mkdir((dir_ / "other").c_str(), 0755);
  WriteFile(dir_ / "other/real.bin", original_);
  ::chmod((dir_ / "other/real.bin").c_str(), 0640);
  ASSERT_EQ(::symlink("../other/real.bin", (dir_ / "sub/link.bin").c_str()), 0);
  ASSERT_EQ(::symlink("sub/link.bin", (dir_ / "chain.bin").c_str()), 0);
  WritePatch("chain.bin");
  ExpectApplied(Run(), dir_ / "other/real.bin");
  char link[64] = {};
  ASSERT_GT(::readlink((dir_ / "chain.bin").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "sub/link.bin");
  ASSERT_GT(::readlink((dir_ / "sub/link.bin").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "../other/real.bin");
  EXPECT_EQ(ModeOf(dir_ / "other/real.bin"), 0640u);
  for (const char* directory : {"", "/sub", "/other"})
    ExpectNoWorkingCopyIn(dir_.Path() + directory);
}

// The run waits at its first comment, with the terminal's buffer full, while
// another program changes the target; the change must survive the run.
TEST_F(FileLayoutTest, AnUpdateByAnotherProgramDuringTheRunIsNeverLost) {
  const struct {
    const char* name;
    std::string (*update)(const std::string& target);
  } cases[] = {
      {"appended",
       [](const std::string& target) {
         const int fd = ::open(target.c_str(), O_WRONLY | O_APPEND);
         const bool appended = ::write(fd, "appended line\n", 14) == 14;
         ::close(fd);
         return appended ? ReadFile(target) : std::string("append failed");
       }},
      {"saved by rename",
       [](const std::string& target) {
         const std::string bytes = "saved by another program\n";
         WriteFile(target + ".new", bytes);
         ::rename((target + ".new").c_str(), target.c_str());
         return bytes;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto session = StartHeldRun();
    const std::string updated = c.update(dir_ / "T.BIN");
    const RunResult result = session->Finish(120000);
    EXPECT_TRUE(
        result.output.ends_with(OnScreen("done\nFile T.BIN was changed by another program!!!\n")))
        << result.output.substr(result.output.size() -
                                std::min<std::size_t>(200, result.output.size()));
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), updated);
    ExpectNoWorkingCopyIn(dir_.Path());
  }
}

// A run by a user who may write the target but does not own it: the new file
// is that user's, keeps the group where the user is a member of it, and
// keeps a set-id bit only where its owner or group was kept.
TEST_F(FileLayoutTest, ANonOwnerKeepsTheGroupAndLosesSetIdBitsItCannotKeep) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root to make another user's file";
  const group* users = ::getgrnam("users");
  const passwd* nobody = ::getpwnam("nobody");
  if (users == nullptr || nobody == nullptr) GTEST_SKIP() << "no group users or user nobody";
  const gid_t group = users->gr_gid;
  const struct {
    const char* name;
    unsigned mode;
    bool memberOfGroup;
    unsigned modeAfter;
    gid_t groupAfter;
  } cases[] = {
      {"a member of the group", 06775, true, 02775, group},
      {"not a member", 06777, false, 0777, nobody->pw_gid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir_ / "T.BIN", original_);
    ASSERT_EQ(::chown((dir_ / "T.BIN").c_str(), 0, group), 0);
    ASSERT_EQ(::chmod((dir_ / "T.BIN").c_str(), c.mode), 0);
    WritePatch("T.BIN");
    const RunResult result =
        Run(c.memberOfGroup ? ChildSetup([group] { BecomeNobodyInGroup(group); }) : BecomeNobody);
    ExpectApplied(result, dir_ / "T.BIN");
    const struct stat after = StatOf(dir_ / "T.BIN");
    EXPECT_EQ(after.st_uid, nobody->pw_uid);
    EXPECT_EQ(after.st_gid, c.groupAfter);
    EXPECT_EQ(after.st_mode & 07777u, c.modeAfter);
    ExpectNoWorkingCopyIn(dir_.Path());
  }
}

TEST_F(FileLayoutTest, AnAccessListAndExtendedAttributesAreKept) {
  WriteFile(dir_ / "T.BIN", original_);
  ::chmod((dir_ / "T.BIN").c_str(), 0640);
  const std::string target = Quoted(dir_ / "T.BIN");
  if (!Shell("setfacl -m u:nobody:rw- " + target + " 2>/dev/null") ||
      !Shell("setfattr -n user.origin -v kit " + target + " 2>/dev/null")) {
    GTEST_SKIP() << "setfacl and setfattr (packages acl and attr) or their support are missing";
  }
  const auto acl = Attribute(dir_ / "T.BIN", "system.posix_acl_access");
  ASSERT_TRUE(acl.has_value());
  const unsigned mode = ModeOf(dir_ / "T.BIN");  // the group bits show the list's mask
  WritePatch("T.BIN");
  ExpectApplied(Run(), dir_ / "T.BIN");
  EXPECT_EQ(Attribute(dir_ / "T.BIN", "system.posix_acl_access"), acl);
  EXPECT_EQ(Attribute(dir_ / "T.BIN", "user.origin"), "kit");
  EXPECT_EQ(ModeOf(dir_ / "T.BIN"), mode);
  ExpectNoWorkingCopyIn(dir_.Path());
}

// Such a directory can be written and searched but not read, so it cannot be
// flushed; the replacement still happens and the run says so.
TEST_F(FileLayoutTest, AWriteOnlyDirectoryStillHasItsTargetReplaced) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root to hand the target to another user";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  ::mkdir((dir_ / "drop").c_str(), 0755);
  WriteFile(dir_ / "drop/T.BIN", original_);
  ASSERT_EQ(::chown((dir_ / "drop/T.BIN").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ::chmod((dir_ / "drop").c_str(), 0333);
  WritePatch("drop/T.BIN");
  const RunResult result = Run(BecomeNobody);
  ::chmod((dir_ / "drop").c_str(), 0755);
  ExpectApplied(result, dir_ / "drop/T.BIN");
  ExpectNoWorkingCopyIn(dir_ / "drop");
}

TEST_F(FileLayoutTest, APatchFileUnderTheWorkingCopysNameIsNeverEmptied) {
  WriteFile(dir_ / "T.BIN", original_);
  const std::string patch = OneRecord("T.BIN");
  WriteFile(dir_ / kWorkingCopy, patch);
  const RunResult result = RunWithKeys(dir_.Path(), {kWorkingCopy}, {"y"});
  EXPECT_TRUE(result.output.starts_with(OnScreen(Confirmed() + "Runtime error 016 at 0002:")))
      << result.output;
  EXPECT_EQ(result.exitStatus, 16);
  EXPECT_EQ(ReadFile(dir_ / kWorkingCopy), patch);
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), original_);
}

// Only data is copied: a target mostly made of holes stays so, on any disk.
TEST_F(FileLayoutTest, ASparseTargetKeepsItsHoles) {
  const std::string target = dir_ / "SPARSE.BIN";
  constexpr std::size_t kSize = 64 << 20;
  constexpr std::size_t kDataAt = 1 << 20;
  {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string data(4096, 'd');
    ASSERT_EQ(::pwrite(fd, data.data(), data.size(), kDataAt), 4096);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  const auto allocated = [&] { return StatOf(target).st_blocks * 512; };
  const auto before = allocated();
  WriteFile(dir_ / "p.hxp", PatchText({"HEXMEND", "Layout", "SPARSE.BIN", std::to_string(kSize),
                                       "OFS: 100000", "OLD: 64", "NEW: 44"}));
  const RunResult result = Run();
  EXPECT_EQ(result.output, OnScreen(Confirmed()));
  EXPECT_EQ(result.exitStatus, 0);
  std::string expected(kSize, '\0');
  expected.replace(kDataAt, 4096, std::string(4096, 'd'));
  expected[kDataAt] = 'D';
  EXPECT_TRUE(ReadFile(target) == expected);
  EXPECT_LE(allocated(), before + 64 * 1024) << "allocated before: " << before;
  ExpectNoWorkingCopyIn(dir_.Path());
}

// A record next to the only data of a sparse file writes back only the bytes
// it changed, not the whole window around it.
TEST_F(FileLayoutTest, ARecordBesideTheDataOfASparseFileKeepsTheHoles) {
  const std::string target = dir_ / "SPARSE.BIN";
  constexpr std::size_t kSize = 64 << 20;
  {
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::pwrite(fd, "d", 1, 0), 1);
    ASSERT_EQ(::ftruncate(fd, kSize), 0);
    ::close(fd);
  }
  WriteFile(dir_ / "p.hxp", PatchText({"HEXMEND", "Layout", "SPARSE.BIN", std::to_string(kSize),
                                       "OFS: 1", "OLD: 00", "NEW: 44"}));
  const RunResult result = Run();
  EXPECT_EQ(result.output, OnScreen(Confirmed()));
  EXPECT_EQ(result.exitStatus, 0);
  const std::string bytes = ReadFile(target);
  EXPECT_EQ(bytes.substr(0, 3), std::string("dD\0", 3));
  EXPECT_EQ(bytes.size(), kSize);
  EXPECT_LE(StatOf(target).st_blocks * 512, 8 * 1024);
  ExpectNoWorkingCopyIn(dir_.Path());
}

// Flags a file's owner sets for its own use go with the patched file.
TEST_F(FileLayoutTest, TheOwnersInodeFlagsAreKept) {
  WriteFile(dir_ / "T.BIN", original_);
  WritePatch("T.BIN");
  const auto flagsOf = [](const std::string& path, int& flags) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool got = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    ::close(fd);
    return got;
  };
  int flags = 0;
  ASSERT_TRUE(flagsOf(dir_ / "T.BIN", flags));
  const int wanted = flags | FS_NODUMP_FL | FS_NOATIME_FL;
  {
    const int fd = ::open((dir_ / "T.BIN").c_str(), O_RDONLY);
    const bool set = ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
    ::close(fd);
    if (!set) GTEST_SKIP() << "this file system keeps no such flags";
  }
  ExpectApplied(Run(), dir_ / "T.BIN");
  ASSERT_TRUE(flagsOf(dir_ / "T.BIN", flags));
  EXPECT_EQ(flags & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);
  ExpectNoWorkingCopyIn(dir_.Path());
}

// In a user namespace, an owner the namespace cannot map is one the run may
// not give the copy; it keeps what it may, as for any user.
TEST_F(FileLayoutTest, ATargetOfAnUnmappedOwnerIsPatchedInAUserNamespace) {
  if (!RunsAsRoot() || !Shell("unshare --user --map-root-user true 2>/dev/null"))
    GTEST_SKIP() << "no user namespaces here";
  WriteFile(dir_ / "T.BIN", original_);
  ASSERT_EQ(::chown((dir_ / "T.BIN").c_str(), 12345, 12345), 0);
  ::chmod((dir_ / "T.BIN").c_str(), 0666);
  WritePatch("T.BIN");
  const std::string output = dir_ / "run.out";
  const int status =
      std::system(("cd " + Quoted(dir_.Path()) +
                   " && printf y | unshare --user --map-root-user " HEXMEND_BINARY " p.hxp >" +
                   Quoted(output) + " 2>&1")
                      .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(output);
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), applied_);
  EXPECT_EQ(ModeOf(dir_ / "T.BIN"), 0666u);
  ExpectNoWorkingCopyIn(dir_.Path());
}

// On a file system that gives every new file one fixed owner (a FUSE mount
// with a forced user here; NFS with root squashing, vfat with uid= alike),
// the copy the run made is its own all the same.
TEST_F(FileLayoutTest, AFileSystemWithAFixedOwnerTakesTheCopy) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root to mount";
  const std::string real = dir_ / "real";
  const std::string mount = dir_ / "mnt";
  ::mkdir(real.c_str(), 0755);
  ::mkdir(mount.c_str(), 0755);
  if (!Shell("bindfs --force-user=nobody --force-group=nogroup " + Quoted(real) + " " +
             Quoted(mount) + " 2>/dev/null")) {
    GTEST_SKIP() << "cannot mount a FUSE file system here (bindfs, /dev/fuse)";
  }
  WriteFile(mount + "/T.BIN", original_);
  WriteFile(mount + "/p.hxp", OneRecord("T.BIN"));
  const RunResult result = RunWithKeys(mount, {"p.hxp"}, {"y"});
  const std::string bytes = ReadFile(mount + "/T.BIN");
  const bool copyLeft = Exists(mount + "/" + kWorkingCopy);
  Shell("umount " + Quoted(mount));
  EXPECT_EQ(result.output, OnScreen(Confirmed()));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(bytes, applied_);
  EXPECT_FALSE(copyLeft);
}

// On a full file system a record's write into a hole of a sparse target
// fails; the run reports it only where no record before it in the patch
// fails its proof, whatever order the records are written in.
TEST_F(FileLayoutTest, AFullDiskWritingIntoAHoleIsReportedUnlessAnEarlierRecordFails) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root to mount";
  const std::string mount = dir_ / "full";
  ::mkdir(mount.c_str(), 0755);
  if (!Shell("mount -t tmpfs -o size=1m tmpfs " + Quoted(mount) + " 2>/dev/null"))
    GTEST_SKIP() << "cannot mount a tmpfs here";
  constexpr off_t kSize = 8 << 20;
  const std::string target = mount + "/T.BIN";
  WriteFile(target, "");
  ASSERT_EQ(::truncate(target.c_str(), kSize), 0);
  // Fills the file system, so the hole's first page cannot be had.
  Shell("dd if=/dev/zero of=" + Quoted(mount + "/fill") + " bs=4096 status=none 2>/dev/null");
  const std::vector<std::string> mismatch = {"OFS: 600000", "OLD: 77", "NEW: 01"};
  const std::vector<std::string> intoHole = {"OFS: 100000", "OLD: 00", "NEW: 01"};
  for (const bool mismatchFirst : {true, false}) {
    SCOPED_TRACE(mismatchFirst ? "the mismatch first" : "the write into the hole first");
    std::vector<std::string> lines = {"HEXMEND", "Layout", target, std::to_string(kSize)};
    for (const auto* record :
         mismatchFirst ? std::vector{&mismatch, &intoHole} : std::vector{&intoHole, &mismatch}) {
      lines.insert(lines.end(), record->begin(), record->end());
    }
    WriteFile(dir_ / "p.hxp", PatchText(lines));  // outside the full file system
    const RunResult result = Run();
    if (mismatchFirst) {
      EXPECT_EQ(result.output, OnScreen(Confirmed() + "Bytes not match!!!\n"));
      EXPECT_EQ(result.exitStatus, 1);
    } else {
      EXPECT_TRUE(result.output.starts_with(OnScreen(Confirmed() + "Runtime error 101 at 0003:")))
          << result.output;
      EXPECT_EQ(result.exitStatus, 101);
    }
    const struct stat st = StatOf(target);
    EXPECT_EQ(st.st_size, kSize);
    EXPECT_EQ(st.st_blocks, 0);  // still all hole
    EXPECT_FALSE(Exists(mount + "/" + kWorkingCopy));
  }
  Shell("umount " + Quoted(mount));
}

TEST_F(FileLayoutTest, AFatalStopLeavesNoWorkingCopy) {
#ifndef HEXMEND_SLOW_CALLS
  GTEST_SKIP() << "no preloading in this build";
#else
  WriteFile(dir_ / "T.BIN", original_);
  WritePatch("T.BIN");
  const RunResult result = Run([] {
    ::setenv("LD_PRELOAD", HEXMEND_SLOW_CALLS, 1);
    ::setenv("HEXMEND_TEST_FAIL_WRITES", "1", 1);  // the record's write fails
  });
  EXPECT_TRUE(result.output.starts_with(OnScreen(Confirmed() + "Runtime error 005 at 0003:")))
      << result.output;
  EXPECT_EQ(result.exitStatus, 5);
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), original_);
  ExpectNoWorkingCopyIn(dir_.Path());
#endif
}

TEST_F(FileLayoutTest, ATerminatingSignalLeavesNoWorkingCopy) {
  for (const int signal : {SIGTERM, SIGHUP, SIGPWR, SIGIO, SIGSTKFLT, SIGSYS, SIGABRT, SIGSEGV,
                           SIGXCPU, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(signal);
    const auto session = StartHeldRun();
    session->Signal(signal);
    const RunResult result = session->Finish(60000);
    EXPECT_EQ(result.signal, signal);
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), original_);
    ExpectNoWorkingCopyIn(dir_.Path());
  }
}

}  // namespace
}  // namespace hexmend::testing
