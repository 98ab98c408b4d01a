// Kelvora: legacy toolkit text files with exact numbers, written in pieces on every core.
#pragma once

#include <cstddef>
#include <functional>

class vtkPolyData;

/// True when StreamExactLegacyText writes `polyData` byte for byte as the toolkit's legacy writer
/// followed by ExactLegacyNumbers would: points, the four kinds of cells, and point and cell data
/// of the common number types as scalars (one component, no lookup table of their own), normals,
/// texture coordinates and plain arrays, with field arrays on the data set. Anything else
/// (vectors, tensors, string arrays, colour scalars, component names, metadata with values) is
/// left to the toolkit's writer.
bool CanStreamExactLegacyText(vtkPolyData* polyData);

/// Writes the ASCII legacy text of `polyData` (see CanStreamExactLegacyText) through `write`, in
/// pieces of at most a few megabytes, the numbers of large arrays formatted on every core.
/// False as soon as `write` fails.
bool StreamExactLegacyText(
  vtkPolyData* polyData, const std::function<bool(const char* data, std::size_t size)>& write);
