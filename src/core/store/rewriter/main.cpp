// store_rewriter <file> <size>: replaces the file with one letter after another, until the test
// of the atomic write kills it.

#include <string>

#include "core/store/files.h"

int main(int argc, char** argv) {
  using namespace pelmora;
  if (argc != 3) return 2;
  for (char letter = 'a';; letter = letter == 'z' ? 'a' : letter + 1) {
    const std::string version(std::stoul(argv[2]), letter);
    if (!write_file_atomic(to_path(argv[1]), version, Access::OwnerOnly)) return 1;
  }
}
