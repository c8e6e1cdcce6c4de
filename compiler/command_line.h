// The entry of vesker: arguments to paths, banner and usage, one build.
#ifndef VESK_COMPILER_COMMAND_LINE_H_
#define VESK_COMPILER_COMMAND_LINE_H_

#include <string>

#include "compiler/platform.h"

namespace vesk {

// Turns the arguments (the program's name first) into the project path and the package path,
// each a kMaxPath buffer. With any count but two or three both stay empty. Returns false, with
// the reason in `err`, when a path does not fit in kMaxPath.
bool ResolvePaths(Platform& platform, int argc, const char* const* argv, char* input_path,
                  char* output_path, std::string* err);

// ResolvePaths for a build by `program`: when a path does not fit, prints the banner and
// "<program>: <reason>" on standard error, and returns false.
bool ResolveBuildPaths(Platform& platform, const char* program, int argc, const char* const* argv,
                       char* input_path, char* output_path);
// The banner and the project being compiled, before a build's own output.
void PrintCompiling(const char* input_path);

void PrintBanner();
// The banner, then the usage text.
void PrintUsage();

// The main routine. Exit status 0 for a complete build and for the usage, 1 otherwise.
int RunCompiler(Platform& platform, int argc, const char* const* argv);

}  // namespace vesk

#endif  // VESK_COMPILER_COMMAND_LINE_H_
