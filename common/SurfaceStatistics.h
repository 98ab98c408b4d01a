// Kelvora: the statistics report of a surface and the manifold check of a computed surface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class vtkPolyData;

/// The statistics of a list of values that the surface report and the inspection report state.
struct ScalarStatistics
{
  std::size_t count = 0;
  double minimum = 0;
  double maximum = 0;
  double mean = 0;
  double sdev = 0; ///< population standard deviation
  double median = 0;
  double rms = 0;
  double fractile05 = 0; ///< 5 % fractile (ValueListStatistics' Fractile, no interpolation)
  double fractile95 = 0;
};

/// The statistics of `values` (sorted in place); all zero for an empty list.
ScalarStatistics ComputeScalarStatistics(std::vector<double>& values);

/// The values the report describes as the surface's scalars: the first n flat values of its
/// double point scalars, n being the number of points (for a multi-component array these are the
/// interleaved components of the first tuples). None when the point scalars are not doubles.
std::optional<std::vector<double>> ReportedScalarValues(vtkPolyData* polyData);

/// Plain-text report of a surface: element counts, statistics of double point scalars (min, max,
/// mean, population sdev, median, RMS, 5 % and 95 % fractiles), which attributes are present, the
/// bounding box and its volume. Numbers use the stream default of six significant digits.
/// `separator` ends every line; `suffix` is written between each label and its value.
std::string SurfaceStatisticsText(
  vtkPolyData* polyData, const std::string& separator, const std::string& suffix);

/// Checks a computed surface: false with a message when it has fewer than 3 points or has
/// non-manifold edges ("Surface contains n non-manifold edges!"); true (message untouched) else.
bool CheckManifold(vtkPolyData* polyData, std::string& message);
