// Kelvora: the parts of picking, marker painting and plane files that need no window.
#pragma once

#include <array>
#include <string>

class vtkDataSet;
class vtkPolyData;

/// The status text of a picked point: "Point ID " id " (" x ", " y ", " z ")", then the point's
/// scalar value (double scalars), its RGB bytes (unsigned-char triples), a note on other scalars,
/// and its texture coordinates when the data set has them.
std::string PickDescription(vtkDataSet* data, long long pointId);

/// The three points that define a cut plane: origin, end of the first axis, end of the second.
using PlanePoints = std::array<std::array<double, 3>, 3>;

/// Reads a plane file (legacy VTK poly data holding exactly three points). False when the file
/// cannot be read or does not hold three points.
bool ReadPlaneFile(const std::string& path, PlanePoints& points);

/// Writes a plane file: the three points, each as a one-point vertex cell.
bool WritePlaneFile(const std::string& path, const PlanePoints& points);

/// The info text shown while the marker sphere is active.
std::string MarkerInfoText(double markerValue);
/// The info text after the marker value or radius changed.
std::string MarkerValueText(double markerValue, double radius);
/// The marker value after the minus key: (integer part - 1) when the integer part is above 0.
double DecreasedMarkerValue(double markerValue);
