// voltkit: lists and describes module libraries and renders patches to WAV files.
#include <iostream>
#include <string>
#include <vector>

#include "host/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return vk::host::RunCli(args, std::cout, std::cerr);
}
