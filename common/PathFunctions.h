// Kelvora: path helpers shared by the whole program.
#pragma once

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

/// The folder of the running executable, with a trailing '/'; the program's configuration files
/// (Kelvora.ini, ColorManager.ini) live there. Empty when it cannot be determined.
std::string programFolder();

} // namespace kelvora
