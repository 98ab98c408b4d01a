// Kelvora: a fast binary copy of poly data and image data, for handing data between processes.
#pragma once

#include <vtkSmartPointer.h>

#include <cstddef>
#include <functional>

class vtkDataObject;

namespace kelvora
{

/// Receives the bytes of a serialised data object, piece by piece; returns false to stop.
using ByteSink = std::function<bool(const char* data, std::size_t size)>;

/// Writes a binary image of `data` (vtkPolyData or vtkImageData: geometry, cells, every numeric
/// point, cell and field array with its name and attribute role; or a vtkMultiBlockDataSet of
/// those, empty blocks included) to `sink`. Large arrays are
/// passed on without an intermediate copy. False for other types or when the sink refuses.
bool serializeDataObject(vtkDataObject* data, const ByteSink& sink);

/// Supplies exactly `size` bytes of a serialised data object into `out`; returns false when it
/// cannot.
using ByteSource = std::function<bool(char* out, std::size_t size)>;

/// Rebuilds a data object from serializeDataObject's bytes, read from `source`; array values are
/// read straight into the new arrays. Null when the bytes are incomplete or inconsistent.
vtkSmartPointer<vtkDataObject> deserializeDataObject(const ByteSource& source);

/// The same, from bytes in memory.
vtkSmartPointer<vtkDataObject> deserializeDataObject(const char* bytes, std::size_t size);

} // namespace kelvora
