// Plays the car's side of a serial link for the browser test: opens a pseudo-terminal pair, prints the
// device that linecar-telemetry --port should open ("pty /dev/pts/N"), sends the frames of a recording in a
// loop at the link's pace and prints every byte that comes back as "command C". Like the car, it answers "1"
// with edge masks in place of the raw lines (255 where the line's brightness steps, 0 elsewhere) and "0" with
// raw lines again. Ends when its standard input closes, so it never outlives the test that started it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <vector>

#include "tools/telemetry/frame.h"

namespace {

std::array<uint8_t, linecar::telemetry::kFrameSize> edgeMaskOf(const char* raw) {
  const std::span<const uint8_t, linecar::telemetry::kFrameSize> bytes(reinterpret_cast<const uint8_t*>(raw),
                                                                       linecar::telemetry::kFrameSize);
  linecar::telemetry::Frame f = linecar::telemetry::parseFrame(bytes, 0);
  const auto line = f.image;
  f.image.fill(0);
  for (std::size_t i = 3; i + 3 < linecar::telemetry::kPixels; ++i) {
    f.image[i] = std::abs(line[i + 1] - line[i - 1]) > 40 ? 255 : 0;
  }
  return linecar::telemetry::encodeFrame(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: serve_pty_peer RECORDING\n");
    return 64;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<char> recording((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (recording.size() < linecar::telemetry::kFrameSize) {
    std::fprintf(stderr, "serve_pty_peer: %s holds no frame\n", argv[1]);
    return 1;
  }
  int master = -1, slave = -1;
  char name[128];
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
    std::perror("serve_pty_peer: openpty");
    return 1;
  }
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::printf("pty %s\n", name);
  std::fflush(stdout);

  // One frame per 13.6 ms: 157 bytes of 10 bit times at 115200 bit/s.
  const auto period = std::chrono::microseconds(linecar::telemetry::kFrameSize * 10 * 1000000 / 115200);
  auto due = std::chrono::steady_clock::now();
  std::size_t at = 0;
  bool edges = false;
  while (true) {
    pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    poll(fds, 2, 5);
    if (fds[1].revents != 0) {
      char c;
      if (read(STDIN_FILENO, &c, 1) <= 0) {
        return 0;
      }
    }
    if (fds[0].revents & POLLIN) {
      char c;
      while (read(master, &c, 1) == 1) {
        edges = c == '1';
        std::printf("command %c\n", c);
        std::fflush(stdout);
      }
    }
    if (std::chrono::steady_clock::now() >= due) {
      due += period;
      if (at + linecar::telemetry::kFrameSize > recording.size()) {
        at = 0;
      }
      // Nobody reads before the program under test opens the device; what does not fit is dropped then.
      const auto mask = edgeMaskOf(recording.data() + at);
      const char* frame = edges ? reinterpret_cast<const char*>(mask.data()) : recording.data() + at;
      const ssize_t sent = write(master, frame, linecar::telemetry::kFrameSize);
      (void)sent;
      at += linecar::telemetry::kFrameSize;
    }
  }
}
