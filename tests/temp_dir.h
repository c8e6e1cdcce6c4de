// A fresh folder for one test, removed with everything in it afterwards.
#ifndef VESK_TESTS_TEMP_DIR_H_
#define VESK_TESTS_TEMP_DIR_H_

#include <string>

namespace vesk::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Writes a file under the folder, making its folders.
  void Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

}  // namespace vesk::test

#endif  // VESK_TESTS_TEMP_DIR_H_
