// Kelvora: writing surfaces by file extension, with the reason of a failure.
#pragma once

#include <functional>
#include <string>

class vtkPolyData;

/// Choices of a surface write that only some formats use.
struct SurfaceWriteOptions
{
  /// Point tables (.txt): append the point normals to each line.
  bool writeNormals = false;
  /// Point tables (.txt): append the double point scalar to each line.
  bool writeScalars = false;
  /// STL: binary instead of ASCII.
  bool binarySTL = false;
  /// PCD: DATA ascii instead of binary.
  bool asciiPCD = false;
  /// PCD: DATA binary_compressed instead of binary (asciiPCD wins).
  bool compressedPCD = false;
  /// Every format: leave the point and cell normals (the active scalars) out of the file.
  bool omitNormals = false;
  bool omitScalars = false;
};

/// Writes `path` with a writer that writes a file by name, through a temporary file beside the
/// target (kelvora::FileReplacement): `write` writes the file whose path it is given and returns
/// false when that failed, with the reason when it knows one (an empty reason is found from the
/// state of the file system: a full device, the size limit). The target is replaced only when
/// the write and the commit succeed; otherwise it keeps its old bytes and `reason` receives one
/// line without the path.
bool WriteFileByName(const std::string& path,
  const std::function<bool(const std::string& temporaryPath, std::string& writerReason)>& write,
  std::string& reason);

/// True for the lower-case extensions WriteSurfaceFile writes: vtk, vtp, stl, ply, obj, aranz, txt,
/// pcd, xyz.
bool IsWritableExtension(const std::string& extension);

/// Those extensions for a message: ".vtk, .vtp, ..., .pcd or .xyz".
std::string WritableExtensionList();

/// Writes a poly data in the format of the path's extension (see WritePolyData). The file is
/// written as a temporary file next to the target and renamed over it only once every byte is on
/// disk, so a failed write (a full device, the file size limit, a missing folder, no permission)
/// leaves an existing file byte for byte as it was. A surface the format cannot hold (no points at
/// all; no triangles for STL) is refused instead of being written as an empty file. When the save
/// succeeds but the format drops something the surface carries (normals, scalars, texture
/// coordinates, triangles), a warning names it and the formats that keep it. Numbers are written
/// in the "C" number format whatever the locale of the program. A write beyond the process's file
/// size limit fails with "file too large" instead of ending the program.
///
/// Returns true on success. On failure `reason` (when given) receives one line without the path
/// ("file too large", "STL holds triangles only; the surface has none", "Unknown extension abc
/// (writable: .vtk, ...)");
/// without `reason` the line "Could not write file ", the path and the reason goes to the error
/// stream instead.
bool WriteSurfaceFile(const std::string& path, vtkPolyData* polyData,
  const SurfaceWriteOptions& options, std::string* reason = nullptr);
