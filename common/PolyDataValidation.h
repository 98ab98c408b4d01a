// Kelvora: structural check of poly data that came from outside the program.
#pragma once

#include <string>

class vtkPolyData;

namespace kelvora
{

/// Checks that every point has finite coordinates (no NaN, no infinity), that every vertex, line,
/// polygon and strip refers only to existing points and that the cell arrays are consistent, so
/// that no later filter or renderer reads outside the point list or computes with NaN. Returns
/// false with a description of the first problem otherwise, in one line without the file name
/// ("point 17 has a coordinate that is not a finite number", "polygon 3 refers to point 99, but
/// there are only 12 points").
bool validatePolyData(vtkPolyData* polyData, std::string& problem);

} // namespace kelvora
