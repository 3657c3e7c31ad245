// The libcrypto the tools load for sums and signatures: a sealed run reads
// no configuration of it, and a library without the calls needed is named
// as the library, never as the file being read.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/kit_process.h"
#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

const std::string kOriginal = CountingBytes(300);
std::string Modified() {
  std::string bytes = kOriginal;
  bytes[0x10] = 'A';
  return bytes;
}

// A configuration that leaves libcrypto no algorithm at all: only the null
// provider, and its errors reported. A run that loads it can hash nothing.
constexpr std::string_view kNoAlgorithms =
    "openssl_conf = openssl_init\n"
    "config_diagnostics = 1\n"
    "[openssl_init]\nproviders = provider_sect\n"
    "[provider_sect]\nnull = null_sect\n"
    "[null_sect]\nactivate = 1\n";

class LibCryptoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir_ / "T.BIN", kOriginal);
    WriteFile(dir_ / "MODIFIED", Modified());
    ASSERT_EQ(RunKit(dir_, {"make", "T.BIN", "MODIFIED", "--sums", "-o", "p.hxp"}).exitStatus, 0);
    ASSERT_EQ(RunKit(dir_, {"keygen", "-p", "k.pub", "-s", "k.sec"}).exitStatus, 0);
    ASSERT_EQ(RunKit(dir_, {"sign", "p.hxp", "-s", "k.sec", "-o", "signed.hxp"}).exitStatus, 0);
    WriteFile(dir_ / "none.cnf", kNoAlgorithms);
  }
  ScratchDir dir_;
};

TEST_F(LibCryptoTest, ASealedRunReadsNoConfiguration) {
  const std::string config = dir_ / "none.cnf";
  const auto withConfig = [&] { ::setenv("OPENSSL_CONF", config.c_str(), 1); };
  const KitResult checked = RunKit(dir_, {"check", "signed.hxp", "--key", "k.pub"}, withConfig);
  EXPECT_EQ(checked.exitStatus, 0) << checked.out << checked.err;
  EXPECT_NE(checked.out.find("\nsha256 before: matches\n"), std::string::npos) << checked.out;
  const RunResult run = RunWithKeys(dir_.Path(), {"p.hxp"}, {"Y"}, withConfig);
  EXPECT_EQ(run.exitStatus, 0) << run.output;
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), Modified());
  // Not even opened, nor the system's own.
  if (!Shell("command -v strace >/dev/null 2>&1")) GTEST_SKIP() << "strace is not installed";
  // The target is patched by now: the check says so, from its sums.
  const int status =
      std::system(("cd '" + dir_.Path() + "' && OPENSSL_CONF='" + config +
                   "' strace -f -e trace=open,openat -o trace.log " HEXMEND_KIT_BINARY
                   " check signed.hxp --key k.pub >/dev/null")
                      .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string trace = ReadFile(dir_ / "trace.log");
  EXPECT_NE(trace.find("libcrypto"), std::string::npos);
  EXPECT_EQ(trace.find("none.cnf"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("openssl.cnf"), std::string::npos) << trace;
}

TEST_F(LibCryptoTest, ALibraryWithoutTheCallsIsNamed) {
  if (!Shell("command -v cc >/dev/null 2>&1")) GTEST_SKIP() << "no C compiler to build a stand-in";
  // Stand-ins under the library's name: one with only the set-up call, one
  // with nothing at all, one that is no library.
  const std::string lib = dir_ / "lib";
  const std::string empty = dir_ / "empty";
  const std::string broken = dir_ / "broken";
  ASSERT_TRUE(Shell("mkdir '" + lib + "' '" + empty + "' '" + broken + "'"));
  WriteFile(broken + "/libcrypto.so.3", "not a library");
  WriteFile(
      lib + "/init.c",
      "int OPENSSL_init_crypto(unsigned long o, const void* s) { (void)o; (void)s; return 1; }\n");
  WriteFile(empty + "/none.c", "int hexmend_nothing;\n");
  ASSERT_TRUE(Shell("cc -shared -fPIC -o '" + lib + "/libcrypto.so.3' '" + lib + "/init.c'"));
  ASSERT_TRUE(Shell("cc -shared -fPIC -o '" + empty + "/libcrypto.so.3' '" + empty + "/none.c'"));
  struct Case {
    std::string directory;
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  const std::string noCall = "hexmend-kit: cannot use libcrypto.so.3: it has no EVP_MD_CTX_new\n";
  const Case cases[] = {
      {lib, {"check", "p.hxp"}, 3, noCall},
      {lib, {"seal", "p.hxp", "T.BIN"}, 3, noCall},
      {lib, {"make", "T.BIN", "MODIFIED", "--sums"}, 1, noCall},
      {lib, {"check", "signed.hxp", "--no-sums", "--key", "k.pub"}, 3, noCall},
      {lib, {"sign", "p.hxp", "-s", "k.sec"}, 3, noCall},
      {empty,
       {"check", "p.hxp"},
       3,
       "hexmend-kit: cannot use libcrypto.so.3: it has no OPENSSL_init_crypto\n"},
      {broken,
       {"check", "p.hxp"},
       3,
       "hexmend-kit: cannot use libcrypto.so.3: " + broken + "/libcrypto.so.3: file too short\n"},
  };
  for (const Case& c : cases) {
    const KitResult result =
        RunKit(dir_, c.arguments, [&] { ::setenv("LD_LIBRARY_PATH", c.directory.c_str(), 1); });
    EXPECT_EQ(result.exitStatus, c.status) << c.arguments[0];
    EXPECT_EQ(result.err, c.err) << c.arguments[0];
  }
  // An unsealed, unsigned check needs no libcrypto at all.
  ASSERT_EQ(RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "plain.hxp"}).exitStatus, 0);
  EXPECT_EQ(
      RunKit(dir_, {"check", "plain.hxp"}, [&] { ::setenv("LD_LIBRARY_PATH", empty.c_str(), 1); })
          .exitStatus,
      0);
}

}  // namespace
}  // namespace hexmend::testing
