// The working copy's one name in a directory that other runs and other users
// share: a run never takes another live run's copy for a leftover, and check
// predicts in hexmend's own words what stops hexmend at the copy's name or at
// the exchange: a leftover it cannot remove, a directory that keeps every
// name, a target that is a mount point.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/kit_process.h"
#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";
const std::string kWorkingCopy = "(hexme).$1$";

// A patch that turns the first byte of NAME, "H", into "J".
std::string FirstByteToJ(const std::string& name) {
  return PatchText({"HEXMEND", "Shared", name, "14", "OFS: 0", "OLD: 48", "NEW: 4A"});
}

// A second run starts while the first has made its copy but not yet locked
// it (its lock held up for 1.5 s): the second takes that copy for a leftover
// and removes it, and the first must notice and make its copy afresh, not
// work on a deleted file.
TEST(SharedNameTest, ARunWhoseNewCopyWasTakenMakesItAfresh) {
#ifdef HEXMEND_SANITIZED
  GTEST_SKIP() << "the sanitizers' runtime does not run under strace";
#endif
  if (::access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  for (const char* name : {"A.BIN", "B.BIN"}) {
    WriteFile(dir / name, "Hello, World!\n");
    WriteFile(dir / (std::string(name) + ".hxp"), FirstByteToJ(name));
  }
  // The first flock locks the target, the second the new copy.
  PtySession first(dir.Path(),
                   {"-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
                    "inject=flock:delay_enter=1500000:when=2", HEXMEND_BINARY, "A.BIN.hxp"},
                   {}, kStrace);
  ASSERT_TRUE(first.WaitForQuestion());
  first.Send("y");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const RunResult second = RunPiped(dir.Path(), {"B.BIN.hxp"}, "y");
  const RunResult firstResult = first.Finish();
  EXPECT_EQ(second.exitStatus, 0) << second.output;
  EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.output;
  EXPECT_EQ(ReadFile(dir / "A.BIN"), "Jello, World!\n");
  EXPECT_EQ(ReadFile(dir / "B.BIN"), "Jello, World!\n");
  EXPECT_FALSE(Exists(dir / kWorkingCopy));
}

struct Unremovable {
  const char* name;
  std::string stop;  // check's line and hexmend's report, by number and message
  int status;
};

// Whether any name was made in the directory since the watch began.
class CreationWatch {
 public:
  explicit CreationWatch(const std::string& directory)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, directory.c_str(), IN_CREATE), 0);
  }
  ~CreationWatch() { ::close(fd_); }
  bool SawCreation() const {
    alignas(inotify_event) char events[4096];
    return ::read(fd_, events, sizeof events) > 0;
  }

 private:
  int fd_;
};

// A leftover, a directory or a target that stops hexmend before its copy:
// check says hexmend stops, as hexmend then does without making a copy, and
// both leave target and leftover as they were.
class UnremovableLeftoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a second user and a mount";
    WriteFile(dir_ / "T.BIN", "Hello, World!\n");
    WriteFile(dir_ / "p.hxp", FirstByteToJ("T.BIN"));
    ::chmod(dir_.Path().c_str(), 01777);
    ::chmod((dir_ / "T.BIN").c_str(), 0666);
    ::chmod((dir_ / "p.hxp").c_str(), 0644);
  }
  void ExpectBothStop(const Unremovable& c, const std::function<void()>& asUser,
                      bool leftover = true) {
    SCOPED_TRACE(c.name);
    const KitResult check = RunKit(dir_, {"check", "p.hxp"}, asUser);
    EXPECT_EQ(check.exitStatus, 2) << check.err;
    EXPECT_EQ(check.out,
              "patch: p.hxp\ntarget: T.BIN\nexpected size: 14, actual size: 14\n"
              "hexmend would stop: Runtime error " +
                  c.stop + "\nverdict: would be refused\n");
    const CreationWatch watch(dir_.Path());
    const RunResult run = RunPiped(dir_.Path(), {"p.hxp"}, "y", asUser);
    EXPECT_EQ(run.exitStatus, c.status) << run.output;
    EXPECT_NE(run.output.find("Runtime error " + c.stop.substr(0, 3) + " at 0002:"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(watch.SawCreation());
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), "Hello, World!\n");
    if (leftover) {
      EXPECT_EQ(ReadFile(dir_ / kWorkingCopy), "left\n");
    } else {
      EXPECT_FALSE(Exists(dir_ / kWorkingCopy));
    }
  }
  ScratchDir dir_;
};

TEST_F(UnremovableLeftoverTest, AnotherUsersLeftoverInAStickyDirectory) {
  if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
  // Another user than nobody, who runs both tools.
  const passwd* daemon = ::getpwnam("daemon");
  if (daemon == nullptr) GTEST_SKIP() << "no user daemon";
  const uid_t owner = daemon->pw_uid;
  const gid_t group = daemon->pw_gid;
  WriteFile(dir_ / kWorkingCopy, "left\n");
  ASSERT_EQ(::chown((dir_ / kWorkingCopy).c_str(), owner, group), 0);
  ::chmod((dir_ / kWorkingCopy).c_str(), 0644);
  ExpectBothStop({"sticky", "001 (Operation not permitted)", 1}, BecomeNobody);
}

TEST_F(UnremovableLeftoverTest, AFileMountedAtTheName) {
  ScratchDir elsewhere;
  WriteFile(elsewhere / "mounted", "left\n");
  WriteFile(dir_ / kWorkingCopy, "");
  if (::mount((elsewhere / "mounted").c_str(), (dir_ / kWorkingCopy).c_str(), nullptr, MS_BIND,
              nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  ExpectBothStop({"mounted", "016 (Device or resource busy)", 16}, {});
  ::umount((dir_ / kWorkingCopy).c_str());
}

// Root in a user namespace of its own, which maps only the caller's ids:
// every other owner is unmapped there, and no capability reaches over it.
void BecomeRootOfAUserNamespace() {
  const std::string uid = "0 " + std::to_string(::geteuid()) + " 1";
  const std::string gid = "0 " + std::to_string(::getegid()) + " 1";
  if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
  WriteFile("/proc/self/setgroups", "deny");
  WriteFile("/proc/self/uid_map", uid);
  WriteFile("/proc/self/gid_map", gid);
}

TEST_F(UnremovableLeftoverTest, AnUnmappedUsersLeftoverForRootInAUserNamespace) {
  if (std::system("unshare --user --map-root-user true 2>/dev/null") != 0)
    GTEST_SKIP() << "no user namespaces here";
  const passwd* daemon = ::getpwnam("daemon");
  if (daemon == nullptr) GTEST_SKIP() << "no user daemon";
  // Neither the directory nor the leftover is the namespace's root's.
  ASSERT_EQ(::chown(dir_.Path().c_str(), daemon->pw_uid, daemon->pw_gid), 0);
  WriteFile(dir_ / kWorkingCopy, "left\n");
  ASSERT_EQ(::chown((dir_ / kWorkingCopy).c_str(), daemon->pw_uid, daemon->pw_gid), 0);
  ::chmod((dir_ / kWorkingCopy).c_str(), 0644);
  ExpectBothStop({"unmapped owner", "001 (Operation not permitted)", 1},
                 BecomeRootOfAUserNamespace);
}

// In a sticky directory only the file's or the directory's owner may take
// a name from it: another user's target, writable as it is, cannot be
// exchanged with the copy.
TEST_F(UnremovableLeftoverTest, AnotherUsersTargetInAStickyDirectory) {
  if (::getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
  ExpectBothStop({"another's target", "001 (Operation not permitted)", 1}, BecomeNobody, false);
}

// The flag set on the directory for the test's length, where its file
// system keeps it.
class AppendOnlyFlag {
 public:
  explicit AppendOnlyFlag(const std::string& directory)
      : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    set_ = Change(FS_APPEND_FL, 0);
  }
  ~AppendOnlyFlag() {
    if (set_) (void)Change(0, FS_APPEND_FL);
    ::close(fd_);
  }
  bool Set() const { return set_; }

 private:
  bool Change(int on, int off) {
    int flags = 0;
    if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = (flags | on) & ~off;
    return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  int fd_;
  bool set_ = false;
};

// A directory where names may be made but never removed: the copy could take
// the target's place no more than it could be deleted, with or without a
// leftover in the way.
TEST_F(UnremovableLeftoverTest, AnAppendOnlyDirectory) {
  for (const bool leftover : {false, true}) {
    if (leftover) WriteFile(dir_ / kWorkingCopy, "left\n");
    const AppendOnlyFlag flag(dir_.Path());
    if (!flag.Set()) GTEST_SKIP() << "the file system here keeps no append-only flag";
    ExpectBothStop(
        {leftover ? "append-only, a leftover" : "append-only", "001 (Operation not permitted)", 1},
        {}, leftover);
  }
}

// A file bind-mounted at the target's name can be neither renamed nor
// replaced.
TEST_F(UnremovableLeftoverTest, ATargetThatIsAMountPoint) {
  ScratchDir elsewhere;
  WriteFile(elsewhere / "T.BIN", "Hello, World!\n");
  if (::mount((elsewhere / "T.BIN").c_str(), (dir_ / "T.BIN").c_str(), nullptr, MS_BIND, nullptr) !=
      0) {
    GTEST_SKIP() << "cannot bind-mount here";
  }
  ExpectBothStop({"mounted target", "016 (Device or resource busy)", 16}, {}, false);
  ::umount((dir_ / "T.BIN").c_str());
}

}  // namespace
}  // namespace hexmend::testing
