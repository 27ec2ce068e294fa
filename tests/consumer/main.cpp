// Reads one package and prints its tile count: all a user's program needs from an installed
// kiv_package.

#include <iostream>
#include <utility>

#include <kiv_package/application.capnp.h>  // the generated schema header is installed too
#include <kiv_package/kiv_package.hpp>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tile_count PACKAGE\n";
    return 2;
  }
  auto input = kiv_package::FileInput::open(argv[1]);
  if (!input) {
    std::cerr << argv[1] << ": " << input.error().message() << "\n";
    return 1;
  }
  auto app = kiv_package::Application::read(std::move(*input));
  if (!app) {
    std::cerr << argv[1] << ": " << app.error().message() << "\n";
    return 1;
  }
  std::cout << app->tiles.size() << " tiles\n";
}
