// Kelvora: reading the toolkit's XML poly-data files on every core.
#pragma once

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

/// Reads a .vtp file of the kind the toolkit's writer makes by default: one piece, every array in
/// the appended section, base64-encoded and zlib-compressed in blocks, little-endian, of the
/// common number types, with the attribute roles of scalars, normals and texture coordinates. The
/// blocks are decoded and inflated on every core; the result holds what the toolkit's XML reader
/// gives (information keys, which only cache ranges, are left out).
///
/// Returns null for any other file and for a file that is not what it says (sizes that do not
/// match, a block that does not inflate, an offset outside the data, a cell that names a point
/// that does not exist): such files are for the toolkit's reader, which reads or reports them in
/// its own way.
vtkSmartPointer<vtkPolyData> ReadCommonXMLPolyData(const std::string& path);
