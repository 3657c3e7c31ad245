// The working copy's one name in a directory that other runs and other users
// share: a run never takes another live run's copy for a leftover, and check
// predicts a leftover that hexmend cannot remove in hexmend's own words.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

// A leftover that opens but cannot be removed: check says hexmend stops, as
// hexmend then does, and both leave target and leftover as they were.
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
  void ExpectBothStop(const Unremovable& c, const std::function<void()>& asUser) {
    SCOPED_TRACE(c.name);
    const KitResult check = RunKit(dir_, {"check", "p.hxp"}, asUser);
    EXPECT_EQ(check.exitStatus, 2) << check.err;
    EXPECT_EQ(check.out,
              "patch: p.hxp\ntarget: T.BIN\nexpected size: 14, actual size: 14\n"
              "hexmend would stop: Runtime error " +
                  c.stop + "\nverdict: would be refused\n");
    const RunResult run = RunPiped(dir_.Path(), {"p.hxp"}, "y", asUser);
    EXPECT_EQ(run.exitStatus, c.status) << run.output;
    EXPECT_NE(run.output.find("Runtime error " + c.stop.substr(0, 3) + " at 0002:"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(ReadFile(dir_ / "T.BIN"), "Hello, World!\n");
    EXPECT_EQ(ReadFile(dir_ / kWorkingCopy), "left\n");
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

}  // namespace
}  // namespace hexmend::testing
