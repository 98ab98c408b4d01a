// Kelvora: reading and writing surfaces by file extension.
#pragma once

#include <vtkSmartPointer.h>

#include <string>
#include <vector>

class CSurfaceObject;
class vtkImageData;
class vtkPolyData;

/// Reads a surface file chosen by its lower-cased extension (vtk, vtp, stl, obj, ply, aranz,
/// 3dmtxt, pp landmarks and the point tables dat, csv, pts, txt, bnd, pse, anno). Returns a new
/// poly data, or null on failure, with the console lines "Could not read: " and the path for the
/// toolkit formats (vtk, vtp, stl, obj) and "Unknown extension " and the extension (standard
/// output) for files nobody reads. Anything but a readable regular file (a FIFO, a directory) is
/// refused before a reader opens it. Cells that refer to points the file does not have,
/// coordinates that are not finite numbers and a result without points make the read fail. Points
/// read without any cell get one vertex cell each.
vtkSmartPointer<vtkPolyData> ReadPolyData(const std::string& path);

/// As above; on failure `reason` says why in one short line without the path ("no such file",
/// "not a regular file", "point 3 has a coordinate that is not a finite number", "no points",
/// "Unknown extension abc"). Empty on success.
vtkSmartPointer<vtkPolyData> ReadPolyData(const std::string& path, std::string& reason);

/// Writes a poly data in the format of the path's extension (vtk, vtp, stl as ASCII, ply with
/// vertex colours when the scalars are three-component non-double values, aranz, txt as a point
/// table).
/// Returns true on success; unknown extensions print "Unknown extension " and the extension and
/// fail. `writeNormals` and `writeScalars` are options of the point-table writer. A failed write
/// leaves an existing file as it was; see WriteSurfaceFile (SurfaceFileWriting.h), which also gives
/// the reason of a failure.
bool WritePolyData(
  const std::string& path, vtkPolyData* polyData, bool writeNormals, bool writeScalars);

/// Fills a fresh record from a file: file name, base name as name, geometry (VRML files through the
/// importer, every other extension through ReadPolyData) and, for vtk, stl, obj and wrl files with
/// texture coordinates, a texture image of the same base name (.png, .tif, .bmp, .jpg, first
/// found). Returns false and leaves the record without geometry when the file cannot be read.
bool ReadSurfaceFile(CSurfaceObject& surface, const std::string& path);

/// As above, with the reason of a failure as ReadPolyData gives it.
bool ReadSurfaceFile(CSurfaceObject& surface, const std::string& path, std::string& reason);

/// One textured part of an OBJ file: its triangles and the image of the material at its position
/// (null when the material has none).
struct TexturedPart
{
  vtkSmartPointer<vtkPolyData> surface;
  vtkSmartPointer<vtkImageData> texture;
};

/// Reads an OBJ file with its material library as one part per material group (see
/// CCustomMultiTextureOBJImporter). Empty when the importer fails; callers then read the file as
/// one surface.
std::vector<TexturedPart> ImportMultiTextureOBJ(const std::string& path);

/// Writes legacy VTK poly data (ASCII), replacing an existing file only once the new one is
/// complete.
bool WriteLegacy(vtkPolyData* polyData, const std::string& path);

/// Writes STL, binary or ASCII, replacing an existing file only once the new one is complete.
bool WriteSTL(vtkPolyData* polyData, const std::string& path, bool binary);
