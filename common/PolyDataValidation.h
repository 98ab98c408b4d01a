// Kelvora: structural check of poly data that came from outside the program.
#pragma once

#include <string>

class vtkPolyData;

namespace kelvora
{

/// Checks that every vertex, line, polygon and strip refers only to existing points and that the
/// cell arrays are consistent, so that no later filter or renderer reads outside the point list.
/// Returns false with a description of the first problem (which cell, which id) otherwise.
bool validatePolyData(vtkPolyData* polyData, std::string& problem);

} // namespace kelvora
