#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>

namespace pelmora {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  do {
    path_ = fs::canonical(fs::temp_directory_path()) / ("pelmora-test-" + std::to_string(random()));
  } while (!fs::create_directory(path_));
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

Path TempDir::write(std::string_view name, std::string_view bytes) const {
  Path file = *this / name;
  fs::create_directories(file.parent_path());
  if (!(std::ofstream(file, std::ios::binary) << bytes << std::flush)) {
    throw std::runtime_error("cannot write " + to_utf8(file));
  }
  return file;
}

std::string TempDir::read(std::string_view name) const {
  const std::ifstream file(*this / name, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + to_utf8(*this / name));
  return (std::ostringstream() << file.rdbuf()).str();
}

}  // namespace pelmora
