// Turns one project into one package file.
#ifndef VESK_COMPILER_PACKAGE_BUILDER_H_
#define VESK_COMPILER_PACKAGE_BUILDER_H_

#include "compiler/build_reporter.h"
#include "compiler/platform.h"

namespace vesk {

// Packs every file that the project's FILES section lists, in order, and finishes the package
// with its index and final header, telling `reporter` what happens. Returns true only for a
// complete package: every listed file placed, every byte written.
bool BuildPackage(Platform& platform, BuildReporter& reporter, const char* project_path,
                  const char* output_path);

}  // namespace vesk

#endif  // VESK_COMPILER_PACKAGE_BUILDER_H_
