// The tests' package reader over any bytes: it must judge them, never crash.
#include <string>

#include "tests/package_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::test::ReadPackage package;
  vesk::test::ParsePackage(std::string(reinterpret_cast<const char*>(data), size), &package);
  return 0;
}
