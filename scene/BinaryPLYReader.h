// Kelvora: reading the common binary PLY files at the speed of the disk.
#pragma once

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

/// Reads a little-endian binary PLY file of the common kind: vertices with float or double x, y, z
/// and optionally nx, ny, nz, and faces as lists of vertex indices, nothing else. The result holds
/// what the toolkit's PLY reader gives (single-precision points, float normals named "Normals",
/// polygons), made in one pass over the bytes.
///
/// Returns null for any other file (text PLY, colours, texture coordinates, other elements or
/// properties) and for a file that is not what it says (too short, a face that names a vertex
/// that does not exist): such files are for the toolkit's reader, which reads or reports them in
/// its own way.
vtkSmartPointer<vtkPolyData> ReadCommonBinaryPLY(const std::string& path);
