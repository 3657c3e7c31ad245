/*
 * Forks a child that enters the scratch directory, redirects its three standard streams to files
 * there and execs the kit. The parent waits for it, turns the wait status and the two output files
 * into the result, then deletes them.
 */
#include "tests/kit_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace hexmend::testing {

KitResult RunKit(const ScratchDir& dir, const std::vector<std::string>& arguments,
                 const std::function<void()>& setup, const std::string& input) {
  WriteFile(dir / ".kit.in", input);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(dir.Path().c_str()) != 0) ::_exit(126);
    const int out = ::open(".kit.out", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = ::open(".kit.err", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    const int in = ::open(".kit.in", O_RDONLY);
    ::dup2(in, STDIN_FILENO);
    ::close(out);
    ::close(err);
    ::close(in);
    // Runs after the redirections, so that they cannot undo a setup that points standard output
    // elsewhere.
    if (setup) setup();
    std::vector<char*> argv{const_cast<char*>(HEXMEND_KIT_BINARY)};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(HEXMEND_KIT_BINARY, argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit status and gives -1.
  KitResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir / ".kit.out"),
                   ReadFile(dir / ".kit.err")};
  for (const char* name : {".kit.in", ".kit.out", ".kit.err"}) ::unlink((dir / name).c_str());
  return result;
}

}  // namespace hexmend::testing
