// A scratch folder for file tests, removed with everything in it at the end of the test.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fixtures
{

class TempFolder
{
public:
  TempFolder()
  {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
      ("kelvora-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  /// Full path of a file in the folder.
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  /// The folder with a trailing separator.
  std::string folder() const { return path_.string() + "/"; }

  /// Writes `contents` to the file `name` and returns its full path.
  std::string write(const std::string& name, const std::string& contents) const
  {
    std::ofstream out(file(name), std::ios::binary);
    out << contents;
    return file(name);
  }

private:
  std::filesystem::path path_;
};

inline std::string readFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace fixtures
