// Stands in for the program in the restart test: notes its start in the log
// given as its argument; the first start waits for a line on its input, then
// restarts. A second start of this same program ends at once.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "framework/app.h"
#include "framework/testing/test_runtime.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string log = argv[1];
  std::ifstream earlier(log);
  const bool restarted = std::istreambuf_iterator<char>(earlier) != std::istreambuf_iterator<char>();
  std::ofstream(log, std::ios::app) << "helper\n";
  if (restarted) return 0;

  fw::testing::Probe probe;
  fw::AppContext context;
  context.package.name = "restart-helper";
  auto built = fw::Builder{}.build(context, probe.runtime(), {argv + 1, argv + argc});
  if (!built) return 3;
  std::string go;
  std::getline(std::cin, go);
  built.value().handle().restart();
  return 4;
}
