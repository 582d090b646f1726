// Entry point of the packing-station program.
#include "inicio.hpp"

int main(int argc, char** argv) { return inicio::executar(argc, argv); }
