// Throughput of the telemetry decoder on this machine: a stream of frames with some garbage and corrupted
// frames, decoded whole and in serial-port-sized pieces. Prints MB/s and frames/s; the car sends about
// 11.5 kB/s (one 157-byte frame per camera frame).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "tools/telemetry/decoder.h"

namespace {

std::vector<uint8_t> makeStream(int frames) {
  std::mt19937 random(1);
  std::vector<uint8_t> s;
  for (int n = 0; n < frames; ++n) {
    linecar::telemetry::Frame f;
    f.counter = static_cast<uint8_t>(n);
    for (uint8_t& p : f.image) {
      p = static_cast<uint8_t>(random());
    }
    auto bytes = linecar::telemetry::encodeFrame(f);
    if (n % 100 == 7) {
      bytes[40] ^= 0x10;  // a corrupted frame every 100
    }
    s.insert(s.end(), bytes.begin(), bytes.end());
    if (n % 50 == 3) {
      s.insert(s.end(), {0x1E, 0x00, 0x2F, 0x1E, 0x1F});  // garbage with marker values
    }
  }
  return s;
}

double secondsToDecode(const std::vector<uint8_t>& s, std::size_t chunk, uint64_t& frames) {
  const auto start = std::chrono::steady_clock::now();
  linecar::telemetry::Decoder d;
  uint64_t accepted = 0;
  for (std::size_t at = 0; at < s.size(); at += chunk) {
    d.feed(std::span(s).subspan(at, std::min(chunk, s.size() - at)),
           [&](const linecar::telemetry::Frame&) { ++accepted; });
  }
  d.finish();
  frames = accepted;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const std::vector<uint8_t> stream = makeStream(200'000);
  std::printf("telemetry decoder: %zu bytes, 200000 frames (1 %% corrupted, garbage every 50)\n",
              stream.size());
  for (const std::size_t chunk : {stream.size(), std::size_t{4096}, std::size_t{64}}) {
    double best = 1e9;
    uint64_t frames = 0;
    for (int run = 0; run < 5; ++run) {
      best = std::min(best, secondsToDecode(stream, chunk, frames));
    }
    std::printf("  pieces of %7zu bytes: %7.1f MB/s, %9.0f frames/s (%llu frames accepted, best of 5)\n",
                chunk, static_cast<double>(stream.size()) / best / 1e6, static_cast<double>(frames) / best,
                static_cast<unsigned long long>(frames));
  }
}
