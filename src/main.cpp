#include <string>
#include <vector>

#include "desktop/application.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  return pelmora::desktop::run(pelmora::Identity::PELMORA_IDENTITY, arguments);
}
