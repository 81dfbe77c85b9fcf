// Seals a payload folder into a chat package and opens it again, and reports the time of each and
// the peak memory of the process, which scrypt alone may raise:
//
//   pelmora-chatpack-bench <payload folder> <package> <staging folder> <password>
//
// The figures go to standard output as one line of JSON.

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

#include <fmt/core.h>

#include "features/chatpack/envelope.h"

namespace {

using pelmora::to_path;

/// The peak resident memory in KiB, as Linux reports it.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: pelmora-chatpack-bench <payload> <package> <staging> <password>\n";
    return 2;
  }
  const auto cost = pelmora::chatpack::measure_scrypt_cost();
  const long before = peak_kib();
  auto start = std::chrono::steady_clock::now();
  if (auto sealed = pelmora::chatpack::encrypt_package(to_path(argv[1]), to_path(argv[2]), argv[4],
                                                       cost.seal_log_n);
      !sealed) {
    std::cerr << sealed.error().full_text() << "\n";
    return 1;
  }
  const double seal = seconds_since(start);
  const long after_seal = peak_kib();
  start = std::chrono::steady_clock::now();
  if (auto opened = pelmora::chatpack::unpack_encrypted(to_path(argv[2]), to_path(argv[3]), argv[4],
                                                        cost.max_log_n);
      !opened) {
    std::cerr << opened.error().full_text() << "\n";
    return 1;
  }
  const double open = seconds_since(start);
  // scrypt takes 128 * r * N bytes, r being 8.
  const long scrypt_kib = (128L * 8L << cost.seal_log_n) / 1024;
  std::cout
      << fmt::format(
             R"({{"logN":{},"sealSeconds":{:.2f},"openSeconds":{:.2f},"peakKiBBefore":{},"peakKiBAfterSeal":{},"peakKiB":{},"scryptKiB":{}}})",
             cost.seal_log_n, seal, open, before, after_seal, peak_kib(), scrypt_kib)
      << "\n";
}
