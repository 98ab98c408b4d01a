// Kelvora: the statistics report of a surface and the manifold check of a computed surface.
#pragma once

#include <string>

class vtkPolyData;

/// Plain-text report of a surface: element counts, statistics of double point scalars (min, max,
/// mean, population sdev, median, RMS, 5 % and 95 % fractiles), which attributes are present, the
/// bounding box and its volume. Numbers use the stream default of six significant digits.
/// `separator` ends every line; `suffix` is written between each label and its value.
std::string SurfaceStatisticsText(
  vtkPolyData* polyData, const std::string& separator, const std::string& suffix);

/// Checks a computed surface: false with a message when it has fewer than 3 points or has
/// non-manifold edges ("Surface contains n non-manifold edges!"); true (message untouched) else.
bool CheckManifold(vtkPolyData* polyData, std::string& message);
