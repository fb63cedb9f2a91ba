/*
 * Makes a fresh folder with mkdtemp under the build's tmp or `base`, creating that base first, and
 * removes it with its contents on destruction.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <filesystem>

namespace qevtest {

TempDir::TempDir() : TempDir(std::string(QEV_BUILD_DIR) + "/tmp") {}

TempDir::TempDir(const std::string& base) {
  std::filesystem::create_directories(base);
  std::string pattern = base + "/qev-XXXXXX";
  dir = mkdtemp(pattern.data());
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace qevtest
