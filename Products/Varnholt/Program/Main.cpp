/*
 * Hands the command line to RunProgram and returns its exit code.
 */
#include "Products/Varnholt/Program/Program.h"

int main(int argc, char** argv) { return Ivra::RunProgram(argc, argv); }
