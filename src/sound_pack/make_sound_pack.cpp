// Writes the generated sound pack into the folder given as its one argument.
#include <exception>
#include <iostream>

#include "sound_pack/sound_pack.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_sound_pack FOLDER\n";
    return 2;
  }
  try {
    tarvoss::sound_pack::write_sound_pack(argv[1]);
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
