// Kelvora: path helpers shared by the whole program.
#pragma once

#include <ios>
#include <iosfwd>
#include <string>

namespace kelvora
{

/// The characters after the last '.' of the whole path, lower-cased; empty when there is no '.'.
/// "Face.VTK" gives "vtk", "scan.vtk.bak" gives "bak".
std::string fileExtension(const std::string& path);

/// Everything before the last '.'; the whole path when there is none.
std::string pathWithoutExtension(const std::string& path);

/// Everything up to and including the last '/' or '\\', whichever comes later; empty when there
/// is no separator.
std::string folderOf(const std::string& path);

/// The part after the folder, without its extension: the name a loaded surface receives.
std::string baseName(const std::string& path);

/// True when the path names an existing regular file (or a link to one).
bool fileExists(const std::string& path);

/// True when the path names something that exists but is not a regular file: a folder, a device
/// or a pipe. Readers refuse these before opening them, since opening a pipe waits for a writer.
bool existsButIsNotARegularFile(const std::string& path);

/// The bytes of the file at `path`; false when it cannot be opened or read.
bool readWholeFile(const std::string& path, std::string& contents);

/// Why a file reader could not open the file it was given.
struct ReaderInputFailure
{
  /// The reader's error line: "A FileName must be specified.", "File <name> is not a regular
  /// file" or "File <name> not found".
  std::string message;
  /// The same without the file name: "no file name", "not a regular file" or "the file cannot be
  /// opened".
  std::string reason;
};

/// Opens the file a reader was given, with `mode` (std::ios::in is added). What is not a regular
/// file is refused before it is opened, since opening a pipe waits for a writer and a folder or a
/// device holds no data. False, with `failure` filled in, when there is no name or the file cannot
/// be opened.
bool openReaderInput(const char* fileName, std::ifstream& stream, std::ios::openmode mode,
  ReaderInputFailure& failure);

/// The folder of the running executable, with a trailing '/'; the program's configuration files
/// (Kelvora.ini, ColorManager.ini) live there. Empty when it cannot be determined.
std::string programFolder();

} // namespace kelvora
