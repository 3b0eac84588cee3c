/*
 * Guards the standard streams, then hands argv past the program's name to ConsoleMain.
 */
#include <string>
#include <vector>

#include "rtl/console.h"

int main(int argc, char** argv) {
  if (!rtl::SecureStandardStreams()) return 1;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return ConsoleMain(arguments);
}
