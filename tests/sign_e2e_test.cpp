// Signed patches made and proved with the real clients: signify-openbsd
// verifies what sign writes and signs with what keygen writes; check --key
// proves signify's and minisign's signatures. Tests that need a client skip
// where it is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit_process.h"
#include "tests/patch_files.h"
#include "tests/pty_run.h"
#include "tests/scratch_dir.h"

namespace hexmend::testing {
namespace {

// The signature line begins with this, and the base64 follows its final space directly, so
// kLabel.size() is where the base64 starts. The leading '#' makes the whole line a comment to
// hexmend.
constexpr std::string_view kLabel = "#signature for hexmend-kit check --key: ";

// The shell's own lookup decides, through its exit status. The name is pasted into the command
// unquoted, so pass plain program names.
bool Installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A client run in the directory, quietly; true where it succeeded.
bool Client(const ScratchDir& dir, const std::string& command) {
  // The command is parsed by the shell and may hold quotes of its own, but the directory's path
  // must not contain a single quote. Output goes to client.log inside the directory, so that name
  // joins the list Files() gives, and each run overwrites the last. A client that cannot start
  // also yields false, so an expected failure means something only beside a similar call that
  // succeeds.
  return std::system(("cd '" + dir.Path() + "' && " + command + " >client.log 2>&1").c_str()) == 0;
}

// This is a macro because GTEST_SKIP returns from the function it stands in, which has to be the
// test body itself. The program must be a string literal, since it is joined to the text after it.
#define NEEDS(program) \
  if (!Installed(program)) GTEST_SKIP() << program " is not installed"

// The length must stay above 0x100 (256), the higher of the two offsets that Modified() writes to.
const std::string kOriginal = CountingBytes(300);
std::string Modified() {
  std::string bytes = kOriginal;
  // The two changes lie far apart so that the patch holds two records, the count the screen test
  // looks for. The second, 'C', is byte 0x43, which the check test finds in the patch as "NEW:
  // 43".
  bytes[0x10] = 'A';
  bytes[0x100] = 'C';
  return bytes;
}

// The patch's last line and the bytes before it.
struct Split {
  // Both parts keep their line ends, so before + line is the whole patch again.
  std::string before;
  std::string line;
};
Split SplitLast(const std::string& patch) {
  // The search starts one byte ahead of the final line end, so it finds the one before. In
  // "ab\r\ncd\r\n", 8 bytes long, it starts at 5 and finds 2, giving "ab\r\n" and "cd\r\n". The
  // patch must have at least two lines and end in \r\n; otherwise the split falls in the wrong
  // place.
  const std::size_t end = patch.rfind("\r\n", patch.size() - 3);
  return {patch.substr(0, end + 2), patch.substr(end + 2)};
}

class SignTest : public ::testing::Test {
 protected:
  // Each test starts from the same four files: the original, the modified copy, and a patch
  // between them with sums (p.hxp) and without (unsealed.hxp). A fatal failure here keeps the test
  // body from running.
  void SetUp() override {
    WriteFile(dir_ / "T.BIN", kOriginal);
    WriteFile(dir_ / "MODIFIED", Modified());
    ASSERT_EQ(RunKit(dir_, {"make", "T.BIN", "MODIFIED", "--sums", "-o", "p.hxp"}).exitStatus, 0);
    ASSERT_EQ(RunKit(dir_, {"make", "T.BIN", "MODIFIED", "-o", "unsealed.hxp"}).exitStatus, 0);
  }
  // A key pair made by keygen, as k.pub and k.sec.
  void Keys(const std::string& name = "k") {
    // A failed assertion leaves only this method: the test is marked failed but goes on.
    const KitResult made = RunKit(dir_, {"keygen", "-p", name + ".pub", "-s", name + ".sec"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
  }
  // The result is returned unchecked, because some tests expect a refusal. The patch and the
  // output may be the same name.
  KitResult Sign(const std::string& patch, const std::string& out,
                 const std::string& key = "k.sec") {
    return RunKit(dir_, {"sign", patch, "-s", key, "-o", out});
  }
  std::vector<std::string> Files() const { return NamesIn(dir_.Path()); }

  ScratchDir dir_;
};

TEST_F(SignTest, KeygenWritesAPairThatSignifySignsAndVerifiesWith) {
  NEEDS("signify-openbsd");
  const KitResult made = RunKit(dir_, {"keygen", "-p", "k.pub", "-s", "k.sec", "-c", "maint"});
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  // Joining both streams checks in one step that success prints nothing on either.
  EXPECT_EQ(made.out + made.err, "");
  EXPECT_EQ(ModeOf(dir_ / "k.sec"), 0600u);
  // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
  // public key is expected to be 0644, while the secret key is 0600 whatever the mask.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(dir_ / "k.pub"), 0666u & ~mask);
  // The text given with -c goes into both files, each time followed by which half of the pair it
  // is.
  EXPECT_TRUE(ReadFile(dir_ / "k.pub").starts_with("untrusted comment: maint public key\nRW"));
  EXPECT_TRUE(
      ReadFile(dir_ / "k.sec").starts_with("untrusted comment: maint secret key\nRWRCSwAAAA"));
  WriteFile(dir_ / "message", "a message\n");
  // With no -x, signify writes message.sig, and the -V call below reads it by the same default
  // name.
  EXPECT_TRUE(Client(dir_, "signify-openbsd -S -s k.sec -m message"));
  EXPECT_TRUE(Client(dir_, "signify-openbsd -V -q -p k.pub -m message"));
  // Two pairs are two keys.
  Keys("other");
  // Same message and same signature as the call that passed above, so only the key can cause the
  // failure.
  EXPECT_FALSE(Client(dir_, "signify-openbsd -V -q -p other.pub -m message"));
}

TEST_F(SignTest, KeygenNeverReplacesAFile) {
  Keys();
  const std::string publicKey = ReadFile(dir_ / "k.pub");
  // A symbolic link that leads nowhere is a name taken too: no key is made
  // where it leads.
  std::filesystem::create_symlink("nowhere.sec", dir_ / "link.sec");
  std::filesystem::create_symlink("nowhere.pub", dir_ / "link.pub");
  // Taken after the links are made, so a stray new.pub, new.sec or a file created where a link
  // leads would show up as a difference.
  const std::vector<std::string> before = Files();
  // Each call pairs one taken name with one free name, in both positions. The free half must not
  // be left behind when the other is refused.
  const std::vector<std::vector<std::string>> calls = {{"-p", "k.pub", "-s", "new.sec"},
                                                       {"-p", "new.pub", "-s", "k.sec"},
                                                       {"-p", "link.pub", "-s", "new.sec"},
                                                       {"-p", "new.pub", "-s", "link.sec"}};
  for (const auto& names : calls) {
    std::vector<std::string> arguments = {"keygen"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    const KitResult again = RunKit(dir_, arguments);
    EXPECT_EQ(again.exitStatus, 1);
    // The names sit at 1 (public) and 3 (secret). For {"-p", "new.pub", "-s", "k.sec"} the name at
    // 1 is free, so the message must name k.sec.
    const std::string& taken = names[1].starts_with("new") ? names[3] : names[1];
    EXPECT_EQ(again.err, "hexmend-kit: " + taken + " exists: keygen never replaces a key\n");
    EXPECT_EQ(Files(), before);
  }
  // Files() compares names only, so the content needs its own check.
  EXPECT_EQ(ReadFile(dir_ / "k.pub"), publicKey);
  // One name for both halves, or a missing half, is a usage error with status 64, unlike the
  // status 1 for a taken name.
  EXPECT_EQ(RunKit(dir_, {"keygen", "-p", "x", "-s", "x"}).exitStatus, 64);
  EXPECT_EQ(RunKit(dir_, {"keygen", "-p", "x"}).exitStatus, 64);
  // 1001 is one character past the limit.
  EXPECT_EQ(RunKit(dir_, {"keygen", "-p", "x", "-s", "y", "-c", std::string(1001, 'c')}).err,
            "hexmend-kit: the comment is longer than 1000 characters, which signify cannot read\n");
  EXPECT_EQ(Files(), before);
}

TEST_F(SignTest, SignWritesALineSignifyVerifiesOverEveryByteBeforeIt) {
  NEEDS("signify-openbsd");
  Keys();
  const KitResult result = Sign("p.hxp", "signed.hxp");
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string patch = ReadFile(dir_ / "p.hxp");
  const std::string signedPatch = ReadFile(dir_ / "signed.hxp");
  const Split split = SplitLast(signedPatch);
  // Signing only appends: the bytes of the patch come through unchanged.
  EXPECT_EQ(split.before, patch);
  ASSERT_TRUE(split.line.starts_with(kLabel));
  ASSERT_TRUE(split.line.ends_with("\r\n"));
  // The line's base64 is signify's signature file's second line.
  WriteFile(dir_ / "message", split.before);
  // The label is cut from the front and the 2 bytes of \r\n from the end, then a plain \n is
  // added, as signify's files have.
  WriteFile(dir_ / "message.sig",
            "untrusted comment: from the line\n" +
                split.line.substr(kLabel.size(), split.line.size() - kLabel.size() - 2) + "\n");
  EXPECT_TRUE(Client(dir_, "signify-openbsd -V -q -p k.pub -m message"));
  // One extra byte must break the signature, which shows that the pass above really depended on
  // these bytes.
  WriteFile(dir_ / "message", split.before + "#");
  EXPECT_FALSE(Client(dir_, "signify-openbsd -V -q -p k.pub -m message"));

  // Signed again, over itself: its line is replaced, never a second one.
  const KitResult again = Sign("signed.hxp", "signed.hxp");
  EXPECT_EQ(again.exitStatus, 0) << again.err;
  // Equality holds because the old signature line is not part of what is signed, and Ed25519 gives
  // the same signature for the same key and bytes.
  EXPECT_EQ(ReadFile(dir_ / "signed.hxp"), signedPatch);
  // A last line without its line end gets one before the signature line.
  WriteFile(dir_ / "open.hxp", patch.substr(0, patch.size() - 2));
  ASSERT_EQ(Sign("open.hxp", "open-signed.hxp").exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "open-signed.hxp"), signedPatch);
}

TEST_F(SignTest, AnUnsealedPatchIsSignedWithANote) {
  Keys();
  const KitResult result = Sign("unsealed.hxp", "signed.hxp");
  EXPECT_EQ(result.exitStatus, 0);
  // The note goes to standard error and the status stays 0: missing sums do not stop the signing.
  EXPECT_EQ(result.err,
            "hexmend-kit: note: unsealed.hxp has no sums: the signature vouches for records that "
            "may also apply to other versions; seal it first\n");
  EXPECT_EQ(SplitLast(ReadFile(dir_ / "signed.hxp")).before, ReadFile(dir_ / "unsealed.hxp"));
}

TEST_F(SignTest, HexmendAppliesASignedPatchAsAnUnsignedOne) {
  Keys();
  ASSERT_EQ(Sign("p.hxp", "signed.hxp").exitStatus, 0);
  const RunResult plain = RunWithKeys(dir_.Path(), {"p.hxp"}, {"Y"});
  EXPECT_EQ(plain.exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), Modified());
  // The first run patched T.BIN in place. Without this reset the second run would start from a
  // patched file and its screen could not be compared.
  WriteFile(dir_ / "T.BIN", kOriginal);
  const RunResult signedRun = RunWithKeys(dir_.Path(), {"signed.hxp"}, {"Y"});
  EXPECT_EQ(signedRun.exitStatus, 0);
  EXPECT_EQ(ReadFile(dir_ / "T.BIN"), Modified());
  // The same screen, with the signature shown as the comment it is, after the sum lines.
  const std::string line = SplitLast(ReadFile(dir_ / "signed.hxp")).line;
  std::string expected = plain.output;
  const std::string sums = "records: 2\r\n";
  // The expected screen is built from the unsigned run: the signature line, without its '#' but
  // with its line end, goes in directly after the records line. Any other difference fails the
  // comparison.
  expected.insert(expected.find(sums) + sums.size(), line.substr(1));
  EXPECT_EQ(signedRun.output, expected);
}

TEST_F(SignTest, CheckKeySaysOneLineAndAVerdictForEachWayThePatchIsNotSigned) {
  Keys();
  Keys("other");
  ASSERT_EQ(Sign("p.hxp", "signed.hxp").exitStatus, 0);
  ASSERT_EQ(Sign("p.hxp", "by-other.hxp", "other.sec").exitStatus, 0);
  const std::string signedPatch = ReadFile(dir_ / "signed.hxp");
  const int lines = static_cast<int>(std::count(signedPatch.begin(), signedPatch.end(), '\r'));
  WriteFile(dir_ / "after.hxp", signedPatch + "#one\r\n#two\r\n#three\r\n");
  // The last 8 bytes are six base64 characters and \r\n. A signify signature is 74 bytes, which
  // take 100 characters ending in one '='; with 'A' in its place the text stands for 75 bytes, so
  // the line no longer counts as a signature.
  WriteFile(dir_ / "broken.hxp", signedPatch.substr(0, signedPatch.size() - 8) + "AAAAAA\r\n");
  std::string changed = signedPatch;
  // One character is overwritten, not inserted, so the signature line stays well formed and last.
  // Only the comparison with the signed bytes can fail.
  changed[changed.find("NEW: 43")] = '#';  // the last record made a comment
  WriteFile(dir_ / "changed.hxp", changed);
  const std::string n = std::to_string(lines);
  struct Case {
    std::string patch, line, verdict;
  };
  const Case cases[] = {
      {"p.hxp", "signature: none", "not signed"},
      {"broken.hxp", "signature: line " + n + " is not a signature line", "not signed"},
      {"after.hxp",
       "signature: line " + n + " is not the last line: lines " + std::to_string(lines + 1) + "-" +
           std::to_string(lines + 3) + " are not signed",
       "not signed"},
      {"changed.hxp", "signature: does not match: the patch was changed after it was signed",
       "changed after signing"},
  };
  for (const Case& c : cases) {
    const KitResult result = RunKit(dir_, {"check", c.patch, "--key", "k.pub"});
    EXPECT_EQ(result.exitStatus, 5) << c.patch;
    // No record is read: nothing follows the verdict.
    EXPECT_EQ(result.out, "patch: " + c.patch + "\n" + c.line + "\nverdict: " + c.verdict + "\n");
    EXPECT_EQ(result.err, "");
  }
  // Key numbers differ from run to run, so the fixed text is checked around them instead of the
  // whole output.
  const KitResult other = RunKit(dir_, {"check", "by-other.hxp", "--key", "k.pub"});
  EXPECT_EQ(other.exitStatus, 5);
  EXPECT_TRUE(other.out.starts_with("patch: by-other.hxp\nsignature: made with key "));
  EXPECT_NE(other.out.find(", not k.pub's "), std::string::npos);
  EXPECT_TRUE(other.out.ends_with("\nverdict: not signed by this key\n")) << other.out;

  // Good: the line, then the check as it is without a key.
  const KitResult plain = RunKit(dir_, {"check", "p.hxp"});
  const KitResult good = RunKit(dir_, {"check", "signed.hxp", "-p", "k.pub"});
  EXPECT_EQ(good.exitStatus, 0);
  // The first line names the file and so differs between patches. What is left is the check
  // proper, which must follow unchanged after a good or an unchecked signature.
  const std::string rest = plain.out.substr(plain.out.find('\n') + 1);
  EXPECT_TRUE(good.out.starts_with("patch: signed.hxp\nsignature: good, key ")) << good.out;
  EXPECT_TRUE(good.out.ends_with(" (k.pub)\n" + rest)) << good.out;
  // Without a key, a signed patch is only said to be unchecked.
  const KitResult unchecked = RunKit(dir_, {"check", "signed.hxp"});
  EXPECT_EQ(unchecked.exitStatus, plain.exitStatus);
  EXPECT_EQ(unchecked.out, "patch: signed.hxp\nsignature: not checked (no --key)\n" + rest);
  // The last argument of RunKit is what the kit reads from standard input, which the name "-"
  // stands for.
  EXPECT_EQ(RunKit(dir_, {"check", "-"}, {}, signedPatch).out,
            "patch: -\nsignature: not checked (no --key)\n" + rest);
  // Read from standard input, as from a file.
  EXPECT_EQ(RunKit(dir_, {"check", "-", "--key", "k.pub"}, {}, signedPatch).exitStatus, 0);
}

TEST_F(SignTest, CheckKeyStatusesComeInOrder) {
  Keys();
  WriteFile(dir_ / "junk.pub", "untrusted comment: x\nnot base64\n");
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string err;
  };
  // The cases pin which problem is reported first. Usage errors win even over a patch that does
  // not exist; with patch and key both missing, the patch is named. A file that cannot be read, or
  // is no key, gives status 3, but a readable file that is no signature gives a verdict, with
  // status 5 and nothing on standard error.
  const Case cases[] = {
      {{"check", "missing.hxp", "--sig", "p.sig"},
       64,
       "hexmend-kit: --sig needs --key PUBKEY\nTry 'hexmend-kit --help'.\n"},
      {{"check", "missing.hxp", "--key", "missing.pub"},
       3,
       "hexmend-kit: cannot read missing.hxp: No such file or directory\n"},
      {{"check", "p.hxp", "--key", "missing.pub"},
       3,
       "hexmend-kit: cannot read missing.pub: No such file or directory\n"},
      {{"check", "p.hxp", "--key", "junk.pub"},
       3,
       "hexmend-kit: junk.pub is not a signify or minisign public key\n"},
      {{"check", "p.hxp", "--key", "k.pub", "--sig", "missing.sig"},
       3,
       "hexmend-kit: cannot read missing.sig: No such file or directory\n"},
      {{"check", "p.hxp", "--key", "k.pub", "--sig", "k.pub"}, 5, ""},
  };
  for (const Case& c : cases) {
    const KitResult result = RunKit(dir_, c.arguments);
    // The message uses argument 3, so each case needs at least four arguments.
    EXPECT_EQ(result.exitStatus, c.status) << c.arguments[1] << " " << c.arguments[3];
    EXPECT_EQ(result.err, c.err);
  }
  EXPECT_EQ(RunKit(dir_, {"check", "p.hxp", "--key", "k.pub", "--sig", "k.pub"}).out,
            "patch: p.hxp\nsignature: k.pub is not a signify or minisign signature\n"
            "verdict: not signed\n");
}

TEST_F(SignTest, CheckProvesSignifysDetachedSignatureAndSignAttachesIt) {
  NEEDS("signify-openbsd");
  Keys();
  Keys("other");
  // signify writes p.hxp.sig beside the patch by default. It covers p.hxp as it is now, so the
  // calls expected to succeed come before the patch is changed below.
  ASSERT_TRUE(Client(dir_, "signify-openbsd -S -s k.sec -m p.hxp"));
  const KitResult good =
      RunKit(dir_, {"check", "p.hxp", "T.BIN", "--key", "k.pub", "--sig", "p.hxp.sig"});
  EXPECT_EQ(good.exitStatus, 0) << good.out << good.err;
  EXPECT_NE(good.out.find("\nsignature: good, key "), std::string::npos);
  // -x gives byte for byte what -s gives.
  const KitResult attached =
      RunKit(dir_, {"sign", "p.hxp", "-x", "p.hxp.sig", "-p", "k.pub", "-o", "x.hxp"});
  EXPECT_EQ(attached.exitStatus, 0) << attached.err;
  ASSERT_EQ(Sign("p.hxp", "s.hxp").exitStatus, 0);
  // Both ways sign the same bytes with the same key, and Ed25519 signatures do not vary between
  // runs.
  EXPECT_EQ(ReadFile(dir_ / "x.hxp"), ReadFile(dir_ / "s.hxp"));
  // Another key's, or a changed patch's, is refused and nothing written.
  const KitResult wrongKey =
      RunKit(dir_, {"sign", "p.hxp", "-x", "p.hxp.sig", "-p", "other.pub", "-o", "w.hxp"});
  EXPECT_EQ(wrongKey.exitStatus, 5);
  EXPECT_TRUE(
      wrongKey.err.starts_with("hexmend-kit: p.hxp.sig does not sign p.hxp: made with key "))
      << wrongKey.err;
  // The wrong key was tried on the unchanged patch first; now the key is right and only the patch
  // differs, so each refusal has one cause.
  WriteFile(dir_ / "p.hxp", ReadFile(dir_ / "p.hxp") + "#later\r\n");
  const KitResult changed =
      RunKit(dir_, {"sign", "p.hxp", "-x", "p.hxp.sig", "-p", "k.pub", "-o", "w.hxp"});
  EXPECT_EQ(changed.exitStatus, 5);
  EXPECT_EQ(changed.err,
            "hexmend-kit: p.hxp.sig does not sign p.hxp: does not match: the patch was changed "
            "after it was signed\n");
  // Both refused calls name w.hxp, so this one check covers them both.
  EXPECT_FALSE(Exists(dir_ / "w.hxp"));
  EXPECT_EQ(RunKit(dir_, {"check", "p.hxp", "--key", "k.pub", "--sig", "p.hxp.sig"}).exitStatus, 5);
}

TEST_F(SignTest, CheckProvesMinisignsSignaturesAndTrustedComments) {
  NEEDS("minisign");
  // -W makes a secret key without a password, so that minisign can run with no terminal to ask on.
  ASSERT_TRUE(Client(dir_, "minisign -G -W -p m.pub -s m.key"));
  ASSERT_TRUE(Client(dir_, "minisign -S -s m.key -m p.hxp -t 'fix 1.2, reviewed'"));
  // By default minisign signs a hash of the file; -l signs the file's bytes themselves. The check
  // must accept both, and -x keeps this signature from replacing the first.
  ASSERT_TRUE(Client(dir_, "minisign -S -l -s m.key -m p.hxp -x legacy.minisig -t legacy"));
  // The key number as minisign's own comment gives it, in 16 digits.
  const std::string publicKey = ReadFile(dir_ / "m.pub");
  const std::string comment = publicKey.substr(0, publicKey.find('\n'));
  std::string number = comment.substr(comment.rfind(' ') + 1);
  // minisign leaves out leading zeros, while the kit prints all 16 digits. A number of 15 digits
  // gets one '0' in front.
  number.insert(0, 16 - number.size(), '0');
  const std::string good = "signature: good, key " + number + " (m.pub), trusted comment: ";
  const KitResult prehashed =
      RunKit(dir_, {"check", "p.hxp", "--key", "m.pub", "--sig", "p.hxp.minisig"});
  EXPECT_EQ(prehashed.exitStatus, 0) << prehashed.err;
  EXPECT_NE(prehashed.out.find("\n" + good + "fix 1.2, reviewed\n"), std::string::npos)
      << prehashed.out;
  const KitResult legacy =
      RunKit(dir_, {"check", "p.hxp", "--key", "m.pub", "--sig", "legacy.minisig"});
  EXPECT_EQ(legacy.exitStatus, 0) << legacy.err;
  EXPECT_NE(legacy.out.find("\n" + good + "legacy\n"), std::string::npos) << legacy.out;

  // A trusted comment changed after signing, and a patch changed after signing.
  std::string signature = ReadFile(dir_ / "p.hxp.minisig");
  // The patch and its own signature stay intact; only the trusted comment, which minisign signs
  // separately, differs. That is why the message blames the comment and not the patch.
  signature.replace(signature.find("1.2"), 3, "1.3");
  WriteFile(dir_ / "edited.minisig", signature);
  const KitResult edited =
      RunKit(dir_, {"check", "p.hxp", "--key", "m.pub", "--sig", "edited.minisig"});
  EXPECT_EQ(edited.exitStatus, 5);
  EXPECT_EQ(edited.out,
            "patch: p.hxp\nsignature: does not match: its trusted comment was changed after it "
            "was signed\nverdict: changed after signing\n");
  WriteFile(dir_ / "p.hxp", ReadFile(dir_ / "p.hxp") + "#later\r\n");
  // Both kinds of signature must give the same words. The edited comment went to another file, so
  // p.hxp.minisig is still as minisign wrote it.
  for (const char* file : {"p.hxp.minisig", "legacy.minisig"}) {
    const KitResult changed = RunKit(dir_, {"check", "p.hxp", "--key", "m.pub", "--sig", file});
    EXPECT_EQ(changed.exitStatus, 5) << file;
    EXPECT_EQ(changed.out,
              "patch: p.hxp\nsignature: does not match: the patch was changed after it was "
              "signed\nverdict: changed after signing\n");
  }
}

TEST_F(SignTest, AKeyWithAPassphraseIsLeftToSignify) {
  NEEDS("signify-openbsd");
  // signify asks for the passphrase on a terminal, so it runs in a PtySession here and not through
  // Client().
  PtySession made(dir_.Path(), {"-G", "-p", "q.pub", "-s", "q.sec"}, {},
                  "/usr/bin/signify-openbsd");
  ASSERT_TRUE(made.WaitFor("passphrase: "));
  made.Send("secret words\n");
  // The second prompt, which confirms the passphrase, ends in the same words as the first, hence
  // the count of 2.
  ASSERT_TRUE(made.WaitFor("passphrase: ", 2));
  made.Send("secret words\n");
  ASSERT_EQ(made.Finish().exitStatus, 0);
  // The refusal has to come before anything is written, and its message gives the two commands
  // that do the job. The rest of the test runs those commands.
  const KitResult refused = Sign("p.hxp", "out.hxp", "q.sec");
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err,
            "hexmend-kit: q.sec has a passphrase, which hexmend-kit cannot read: sign p.hxp with "
            "signify-openbsd -S, then hexmend-kit sign p.hxp -x p.hxp.sig -p PUBKEY\n");
  EXPECT_FALSE(Exists(dir_ / "out.hxp"));
  // As it says.
  PtySession signing(dir_.Path(), {"-S", "-s", "q.sec", "-m", "p.hxp"}, {},
                     "/usr/bin/signify-openbsd");
  ASSERT_TRUE(signing.WaitFor("passphrase: "));
  signing.Send("secret words\n");
  ASSERT_EQ(signing.Finish().exitStatus, 0);
  EXPECT_EQ(
      RunKit(dir_, {"sign", "p.hxp", "-x", "p.hxp.sig", "-p", "q.pub", "-o", "out.hxp"}).exitStatus,
      0);
  // The signature now travels in the patch, so no --sig is needed.
  EXPECT_EQ(RunKit(dir_, {"check", "out.hxp", "--key", "q.pub"}).exitStatus, 0);
}

TEST_F(SignTest, SealRelocateAndReverseLeaveTheSignatureBehind) {
  Keys();
  ASSERT_EQ(Sign("p.hxp", "signed.hxp").exitStatus, 0);
  // A signature line that lines were added after is left behind as well.
  const std::string later = "#later\r\n";
  // later.hxp is the unsigned twin of signed-later.hxp: the same lines, except for a signature
  // line that is no longer the last.
  WriteFile(dir_ / "later.hxp", ReadFile(dir_ / "p.hxp") + later);
  WriteFile(dir_ / "signed-later.hxp", ReadFile(dir_ / "signed.hxp") + later);
  // And one after a Ctrl-Z, where the records end.
  WriteFile(dir_ / "ended.hxp", ReadFile(dir_ / "p.hxp") + "\x1A\r\n");
  // Here the signature line comes after the Ctrl-Z, so finding it takes reading on past the end of
  // the records.
  ASSERT_EQ(Sign("ended.hxp", "signed-ended.hxp").exitStatus, 0);
  // Ten bytes in front move everything up by 10, so the changes at 0x10 and 0x100 belong at 0x1A
  // and 0x10A in MOVED.
  WriteFile(dir_ / "MOVED", "0123456789" + kOriginal);
  // The first word is the command and the rest follow the patch's name: with p.hxp the last one
  // becomes relocate p.hxp MOVED --from T.BIN.
  const std::vector<std::vector<std::string>> commands = {
      {"reverse"}, {"seal", "T.BIN"}, {"relocate", "MOVED", "--from", "T.BIN"}};
  for (const auto& [unsigned_, signed_] :
       {std::pair{"p.hxp", "signed.hxp"}, std::pair{"later.hxp", "signed-later.hxp"},
        std::pair{"ended.hxp", "signed-ended.hxp"}}) {
    const std::string unsignedName = unsigned_;
    for (const auto& command : commands) {
      std::vector<std::string> plain = {command[0], unsignedName};
      plain.insert(plain.end(), command.begin() + 1, command.end());
      std::vector<std::string> fromSigned = plain;
      // Only the patch's name differs between the two runs, so any other difference in output
      // comes from the signature.
      fromSigned[1] = signed_;
      const KitResult expected = RunKit(dir_, plain);
      // The unsigned run sets what is expected, so the test stops if it fails.
      ASSERT_EQ(expected.exitStatus, 0) << command[0] << expected.err;
      const KitResult result = RunKit(dir_, fromSigned);
      EXPECT_EQ(result.exitStatus, 0) << command[0];
      EXPECT_EQ(result.out, expected.out) << command[0] << " " << signed_;
      // relocate names the patch in what it says, so the signed name is put in before comparing.
      // The note about the signature must come last, after everything the unsigned run says.
      std::string said = expected.err;
      if (command[0] == "relocate")
        said.replace(said.find(unsignedName), unsignedName.size(), signed_);
      EXPECT_EQ(result.err, said + "hexmend-kit: note: the signature of " + signed_ +
                                " does not carry over; sign the new patch\n")
          << command[0] << " " << signed_;
    }
  }
}

}  // namespace
}  // namespace hexmend::testing
