/*
 * Runs the compiler on a new platform object and returns its result.
 */
#include "compiler/command_line.h"

int main(int argc, char** argv) { return vesk::RunCompiler(*vesk::NewPlatform(), argc, argv); }
