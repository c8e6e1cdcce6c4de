// Splits a fuzzer's input into fields at NUL bytes.
#ifndef VESK_FUZZ_FUZZ_INPUT_H_
#define VESK_FUZZ_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vesk::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The bytes up to the next NUL (or the end).
  std::string Field() {
    const size_t end = rest_.find('\0');
    std::string field = rest_.substr(0, end);
    rest_ = end == std::string::npos ? std::string() : rest_.substr(end + 1);
    return field;
  }
  uint32_t Number() {
    uint32_t n = 0;
    for (unsigned char c : Field()) n = n * 31 + c;
    return n;
  }
  std::string Rest() { return std::move(rest_); }

 private:
  std::string rest_;
};

}  // namespace vesk::fuzz

#endif  // VESK_FUZZ_FUZZ_INPUT_H_
