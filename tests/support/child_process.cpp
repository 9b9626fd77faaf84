#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

extern char** environ;

namespace linecar::test {

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& stdoutPath, const std::string& stdinPath) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinPath.empty()) {
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  }
  if (stdoutPath.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&actions, fd);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + program);
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  closeInput();
  close(out_);
  close(err_);
}

void ChildProcess::write(const std::string& s) {
  // A child may end, or close its input, before it reads it all (a program that refuses its options reads
  // nothing). The write then fails with EPIPE: SIGPIPE is held back for it and taken off again, so that the
  // test lives on and the child's status and output tell what happened.
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  const ssize_t written = ::write(in_, s.data(), s.size());
  const int error = errno;
  if (written < 0 && error == EPIPE) {
    const timespec now{};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (written < 0 && error == EPIPE) {
    return;
  }
  if (written != static_cast<ssize_t>(s.size())) {
    throw std::runtime_error("writing to the child's input");
  }
}

void ChildProcess::closeInput() {
  if (in_ >= 0) {
    close(in_);
    in_ = -1;
  }
}

bool ChildProcess::waitUntil(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done() && std::chrono::steady_clock::now() < until) {
    drain(100);
  }
  return done();
}

bool ChildProcess::waitForOutput(const std::string& text, double seconds) {
  return waitUntil([&] { return out.find(text) != std::string::npos; }, seconds);
}

bool ChildProcess::waitForLines(std::size_t count, double seconds) {
  return waitUntil(
      [&] { return static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) >= count; }, seconds);
}

void ChildProcess::signal(int sig) {
  kill(pid_, sig);
}

int ChildProcess::wait() {
  closeInput();
  while (drain(60000)) {
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::drain(int timeoutMs) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (poll(fds, 2, timeoutMs) <= 0) {
    return false;
  }
  bool open = false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].revents != 0) {
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        open = true;
      }
    } else {
      open = true;
    }
  }
  return open;
}

Outcome runProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath, const std::string& input, const std::string& stdinPath) {
  ChildProcess p(program, args, stdoutPath, stdinPath);
  if (!input.empty()) {
    p.write(input);
  }
  const int status = p.wait();
  return Outcome{status, p.out, p.err};
}

}  // namespace linecar::test
