// Kelvora: path helpers shared by the whole program.
#include "PathFunctions.h"

#include "TextFunctions.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace kelvora
{

// Takes paths apart by plain text search and asks the file system about the files they name. The
// functions that split a path never touch the disk, so they work for files that do not exist yet.
// The file system queries take an error code, so a failed query becomes a false or empty result
// rather than an exception. Opening a reader's input checks the name, then the kind of file, then
// the open itself, and describes the first of these that fails.
std::string fileExtension(const std::string& path)
{
  const std::string::size_type dot = path.find_last_of('.');
  if (dot == std::string::npos)
  {
    return {};
  }
  return lowerCase(path.substr(dot + 1));
}

std::string pathWithoutExtension(const std::string& path)
{
  const std::string::size_type dot = path.find_last_of('.');
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string folderOf(const std::string& path)
{
  const std::string::size_type separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

std::string baseName(const std::string& path)
{
  // The folder is removed first so that a dot in its name is not taken for the start of an
  // extension: "a.b/c" gives "c", while pathWithoutExtension alone would give "a".
  const std::string file = path.substr(folderOf(path).size());
  return pathWithoutExtension(file);
}

bool fileExists(const std::string& path)
{
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

bool existsButIsNotARegularFile(const std::string& path)
{
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  // A missing path and a failed query both give false here, so openReaderInput goes on to its open
  // call, which reports them as not found.
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

bool openReaderInput(
  const char* fileName, std::ifstream& stream, std::ios::openmode mode, ReaderInputFailure& failure)
{
  if (!fileName)
  {
    failure = { "A FileName must be specified.", "no file name" };
    return false;
  }
  if (existsButIsNotARegularFile(fileName))
  {
    failure = { std::string("File ") + fileName + " is not a regular file", "not a regular file" };
    return false;
  }
  stream.open(fileName, mode | std::ios::in);
  if (!stream)
  {
    failure = { std::string("File ") + fileName + " not found", "the file cannot be opened" };
    return false;
  }
  return true;
}

std::string programFolder()
{
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
  {
    return {};
  }
  return folderOf(executable.string());
}

//------------------------------------------------------------------------------
bool readWholeFile(const std::string& path, std::string& contents)
{
  // Opening at the end makes tellg return the file size; the read below therefore has to seek back
  // to 0 first.
  std::ifstream stream(path, std::ios::binary | std::ios::ate);
  if (!stream)
  {
    return false;
  }
  // One read of the whole size; a file that grows or shrinks meanwhile reads as far as it goes.
  const std::streamoff size = stream.tellg();
  if (size < 0)
  {
    return false;
  }
  contents.resize(static_cast<std::size_t>(size));
  stream.seekg(0);
  stream.read(contents.data(), size);
  // A short read sets the stream's fail and end flags but not its bad flag, so the string is cut
  // to the bytes that arrived and the result is still true.
  contents.resize(static_cast<std::size_t>(stream.gcount()));
  return !stream.bad();
}

} // namespace kelvora
