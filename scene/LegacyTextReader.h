// Kelvora: reading legacy toolkit text files of poly data on every core.
#pragma once

#include <vtkSmartPointer.h>

#include <string>

class vtkPolyData;

/// Reads an ASCII legacy poly-data file of the common kind: points, the four kinds of cells (the
/// offsets and connectivity of version 5 files and the counted lists of older ones), and point and
/// cell data of the common number types as scalars with the default lookup table, normals,
/// texture coordinates and field arrays, with field arrays on the data set. Numbers are parsed on
/// every core, each exactly (to the nearest float for float arrays), so the result holds what
/// the toolkit's legacy reader gives; the cached ranges of array metadata are left out.
///
/// Returns null for a file that holds anything else (binary files, other data sets, vectors,
/// lookup tables, component names) and for a file that is not what it says (counts that do not
/// match, a token that is not a number, a cell that names a point that does not exist): such
/// files are for the toolkit's reader, which reads or reports them in its own way.
vtkSmartPointer<vtkPolyData> ReadCommonLegacyText(const std::string& path);
