/*
 * Turns the command line into two full paths, the project to read and the package to write, and
 * runs one build with them. RunCompiler calls ResolveBuildPaths, which wraps ResolvePaths; that
 * picks ResolveTwo when both paths are given and ResolveOne when the output must be worked out
 * from the project. A path that does not fit travels back as false plus a text in `err`, while two
 * empty paths with a true result ask for the usage text. The helpers share one double-sized work
 * buffer, and path results live in buffers of kMaxPath bytes.
 */
#include "compiler/command_line.h"

#include <cstdio>
#include <cstring>

#include "compiler/package_builder.h"
#include "compiler/project_file.h"

namespace vesk {

namespace {

// Room for a 259-byte folder, one separator, a 259-byte name and the NUL.
constexpr uint32_t kWorkBufferSize = 2 * kMaxPath;

// Texts printed as formats: neither holds a percent sign.
constexpr char kBanner[] =
    "vesker Version 7,2,6,298 [Veltro Vesk Builder]\n"
    "Copyright (C) 2026 Tarnwick. All rights reserved.\n"
    "\n";
constexpr char kUsage[] =
    "vesker <infile> [<outfile>]\n"
    "\n"
    " infile    - The source (hhp) file name, .hhp is assumed unless given\n"
    " outfile   - The output file name, if not given taken from the 'Compiled file' option in "
    "the hhp file\n"
    "\n";

// The result is false on every call, so a caller can set the reason and fail in one expression, as
// in `PathCopy(...) || TooLong(...)`.
bool TooLong(const char* what, const char* path, std::string* err) {
  *err = std::string(what) + " is too long (at most 259 bytes): " + path;
  return false;
}

bool IsAnchoredHere(Platform& platform, const char* path) {
  return platform.PathIsFileSpec(path) || platform.PathIsRelative(path);
}

// dest = work + separator + name, canonicalised; `work` holds a folder.
bool JoinInWorkBuffer(Platform& platform, char* work, const char* name, char* dest,
                      std::string* err) {
  // Must come before the strcat: a folder of 259 bytes, a separator, a name of 259 and the NUL
  // make exactly the 520 bytes of `work`. A longer name could run past its end.
  if (std::strlen(name) >= kMaxPath) return TooLong("the path", name, err);
  platform.PathAddBackslash(work, kWorkBufferSize);
  std::strcat(work, name);
  if (!platform.PathCanonicalize(dest, work)) return TooLong("the path", work, err);
  return true;
}

// A path named on the command line: relative names are anchored at the current directory.
bool ResolveArgument(Platform& platform, const char* arg, char* dest, char* work,
                     std::string* err) {
  if (!IsAnchoredHere(platform, arg)) {
    // A rooted argument needs no folder; when the copy fails, TooLong fills `err` and supplies the
    // false.
    return platform.PathCopy(dest, arg) || TooLong("the path", arg, err);
  }
  if (!platform.GetCurrentDirectory(work)) return TooLong("the current directory", "", err);
  // The length test stands first so that PathCombine is reached only with a name of at most 259
  // bytes.
  if (std::strlen(arg) >= kMaxPath || !platform.PathCombine(dest, work, arg)) {
    return TooLong("the path", arg, err);
  }
  return true;
}

bool ResolveTwo(Platform& platform, const char* input, const char* output, char* input_path,
                char* output_path, char* work, std::string* err) {
  if (!ResolveArgument(platform, input, input_path, work, err)) return false;
  platform.PathAddExtension(input_path, ".hhp");
  if (!ResolveArgument(platform, output, output_path, work, err)) return false;
  platform.PathAddExtension(output_path, ".vesk");
  return true;
}

// The output comes from the project's `Compiled file`, read before ".hhp" is added, and a
// relative value is anchored at the project's folder.
bool ResolveOne(Platform& platform, const char* input, char* input_path, char* output_path,
                char* work, std::string* err) {
  if (!IsAnchoredHere(platform, input)) {
    if (!platform.PathCopy(input_path, input)) return TooLong("the path", input, err);
  } else {
    if (!platform.GetCurrentDirectory(work)) return TooLong("the current directory", "", err);
    if (!JoinInWorkBuffer(platform, work, input, input_path, err)) return false;
  }
  // Reads the project under the name exactly as typed, so `proj` looks in a file `proj` even when
  // proj.hhp lies beside it.
  ProjectFile(platform, input_path).GetCompiledFile(output_path);
  if (output_path[0] == 0) {
    // Copied while the input still lacks its added extension: `proj` then becomes proj.vesk. Were
    // ".hhp" added first, the output would be proj.hhp and ".vesk" would no longer be added. An
    // input typed as bare.hhp does give bare.hhp for both paths.
    std::strcpy(output_path, input_path);
  } else if (IsAnchoredHere(platform, output_path)) {
    // For /w/rel.hhp with the value out\app, `work` goes from /w/rel.hhp to /w, and the join then
    // gives /w/out/app.
    std::strcpy(work, input_path);
    platform.PathRemoveFileSpec(work);
    char value[kMaxPath];
    std::strcpy(value, output_path);
    if (!JoinInWorkBuffer(platform, work, value, output_path, err)) return false;
  } else {
    // The value is set aside because PathCopy writes into the very buffer it came from.
    char value[kMaxPath];
    std::strcpy(value, output_path);
    if (!platform.PathCopy(output_path, value)) return TooLong("the path", value, err);
  }
  platform.PathAddExtension(input_path, ".hhp");
  platform.PathAddExtension(output_path, ".vesk");
  return true;
}

}  // namespace

bool ResolvePaths(Platform& platform, int argc, const char* const* argv, char* input_path,
                  char* output_path, std::string* err) {
  input_path[0] = 0;
  output_path[0] = 0;
  char work[kWorkBufferSize] = "";
  bool resolved = true;
  if (argc == 3) {
    resolved = ResolveTwo(platform, argv[1], argv[2], input_path, output_path, work, err);
  } else if (argc == 2) {
    resolved = ResolveOne(platform, argv[1], input_path, output_path, work, err);
  }
  // The input may already be filled in when the output fails, so both are cleared and no caller
  // sees half a result.
  if (!resolved) {
    input_path[0] = 0;
    output_path[0] = 0;
  }
  return resolved;
}

void PrintBanner() { std::printf(kBanner); }

void PrintUsage() {
  PrintBanner();
  std::printf(kUsage);
}

bool ResolveBuildPaths(Platform& platform, const char* program, int argc, const char* const* argv,
                       char* input_path, char* output_path) {
  std::string err;
  if (ResolvePaths(platform, argc, argv, input_path, output_path, &err)) return true;
  PrintBanner();
  // Standard output may be buffered; flushing it keeps the banner ahead of the message when both
  // streams go to the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", program, err.c_str());
  return false;
}

void PrintCompiling(const char* input_path) {
  PrintBanner();
  // The path is passed as an argument, not as part of the format, since a file name may hold
  // percent signs.
  std::printf("Compiling: %s\n\n", input_path);
}

int RunCompiler(Platform& platform, int argc, const char* const* argv) {
  char input_path[kMaxPath];
  char output_path[kMaxPath];
  if (!ResolveBuildPaths(platform, "vesker", argc, argv, input_path, output_path)) return 1;
  // Reached with empty paths when the argument count was neither two nor three, which counts as a
  // request for help and not as a failure.
  if (input_path[0] == 0 || output_path[0] == 0) {
    PrintUsage();
    return 0;
  }
  PrintCompiling(input_path);
  ConsoleReporter reporter("vesker");
  return BuildPackage(platform, reporter, input_path, output_path) ? 0 : 1;
}

}  // namespace vesk
