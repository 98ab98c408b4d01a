// Kelvora: the inspection report of a comparison: what the distances of a compared surface to its
// target say, as a page, pictures and data files a person can pass on.
#pragma once

#include "SurfaceStatistics.h"

#include <vtkSmartPointer.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class C3DScene;
class vtkLookupTable;
class vtkPolyData;

namespace kelvora
{

/// The files of a report folder.
constexpr const char* kReportPageFile = "report.html";
constexpr const char* kReportHistogramFile = "histogram.png";
constexpr const char* kReportDistancesFile = "distances.csv";
constexpr const char* kReportSummaryFile = "summary.json";
/// The heat map of view V is "heatmap_V.png".
std::string ReportHeatmapFile(const std::string& view);

/// The views a report shows when none are named.
const std::vector<std::string>& DefaultReportViews();
/// Reads a comma-separated list of camera presets ("front,left,top,isometric"; spaces and case
/// do not matter, a view named twice is shown once). False, with the problem in one line, for an
/// empty list or a name that is not a preset.
bool ParseReportViews(
  const std::string& text, std::vector<std::string>& views, std::string& problem);

/// Why a report could not be written into `folder`, in one line without the path; empty when it
/// can be. Checked before any work: the folder that holds it must exist and take new entries, and
/// `folder` itself must be a folder when it exists.
std::string ReportFolderProblem(const std::string& folder);

/// The colour map of deviations: diverging (cool blue through light grey to warm red) and
/// centred on 0, clamped at -range and +range. The report's pictures, their scalar bar and the
/// desktop view all use this table.
vtkSmartPointer<vtkLookupTable> MakeDeviationLookupTable(double range);

/// The half width of the colour range: the tolerance when one is given, else three times the
/// RMS of the distances; a positive fallback (the largest absolute distance, else 1) keeps a
/// range for distances that are all zero.
double DeviationColorRange(const ScalarStatistics& statistics, std::optional<double> tolerance);

/// Shows surface `index` of the scene in the deviation colours over -range to +range (its own
/// lookup table; the scalar bar follows it). Invalid indices are ignored.
void ShowDeviationColors(C3DScene& scene, int index, double range);

/// What a report is made from and how it looks.
struct InspectionReportRequest
{
  int comparedIndex = -1; ///< the surface that carries the distances as its point scalars
  int sourceIndex = -1;   ///< the surface that was compared (its name and file); often the same
  int targetIndex = -1;   ///< the surface it was compared with
  std::string folder;     ///< the report folder; replaced as a whole once everything is written
  /// Points with |distance| <= tolerance lie within it; none: no tolerance shares.
  std::optional<double> tolerance;
  std::vector<std::string> views = DefaultReportViews();
  /// Whether the distances are signed (the page's words); none: signed when any is negative.
  std::optional<bool> signedDistance;
  /// The options of the comparison as the page lists them, in order ("signed", "yes").
  std::vector<std::pair<std::string, std::string>> comparisonOptions;
  int heatmapWidth = 900;
  int heatmapHeight = 675;
  int histogramWidth = 900;
  int histogramHeight = 500;
  int histogramBins = 40;
  /// Receives the progress of the long steps (closest points, pictures).
  std::function<void(const std::string& step, double fraction)> progress;
};

/// The numbers a report states.
struct InspectionSummary
{
  ScalarStatistics statistics;
  std::optional<double> tolerance;
  double withinShare = 0; ///< fraction of the points with |d| <= tolerance
  double aboveShare = 0;  ///< d > +tolerance
  double belowShare = 0;  ///< d < -tolerance
  double colorRange = 0;  ///< the colour map covers -colorRange to +colorRange
  /// Bin i holds the distances in [edges[i], edges[i + 1]); the last bin also its upper edge.
  std::vector<double> binEdges;
  std::vector<long long> binCounts;
};

/// The statistics, tolerance shares and histogram of a list of distances.
InspectionSummary SummariseDistances(
  std::vector<double> distances, std::optional<double> tolerance, int bins);

/// Writes the report of a comparison into request.folder: report.html (one self-contained page
/// with every picture embedded), histogram.png, heatmap_<view>.png per view, distances.csv (one
/// row per point of the compared surface: id, x, y, z, distance and the closest point on the
/// target, numbers that read back exactly) and summary.json. The files are made in a temporary
/// folder beside the target and take its place only once all of them are complete, so a failed
/// report leaves the folder as it was; files in it that a report does not write stay. Drawing
/// needs an X server (see OffScreenView). False, with the reason in one line, when the surfaces
/// are not valid, the compared one has no one-component double point scalars, or writing fails.
/// `summary`, when given, receives the numbers the report states.
bool WriteInspectionReport(const C3DScene& scene, const InspectionReportRequest& request,
  std::string& reason, InspectionSummary* summary = nullptr);

} // namespace kelvora
