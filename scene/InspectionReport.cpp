// Kelvora: the inspection report of a comparison: what the distances of a compared surface to its
// target say, as a page, pictures and data files a person can pass on.
#include "InspectionReport.h"

#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "ClosestPointSearch.h"
#include "FileReplacement.h"
#include "PathFunctions.h"
#include "TextFunctions.h"
#include "VertexCells.h"
#include "ViewOutputs.h"

#include <vtkActor.h>
#include <vtkAutoInit.h>
#include <vtkAxis.h>
#include <vtkCamera.h>
#include <vtkChartLegend.h>
#include <vtkChartXY.h>
#include <vtkColorTransferFunction.h>
#include <vtkContextActor.h>
#include <vtkContextScene.h>
#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPen.h>
#include <vtkPlotArea.h>
#include <vtkPlotBar.h>
#include <vtkPlotLine.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>
#include <vtkSMPTools.h>
#include <vtkScalarBarActor.h>
#include <vtkTable.h>
#include <vtkTextProperty.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

// The charts draw through the toolkit's OpenGL context device, registered here for every program
// that links the scene (as the off-screen view registers the OpenGL window).
VTK_MODULE_INIT(vtkRenderingContextOpenGL2);

#ifndef KELVORA_VERSION_TEXT
// Used when the build does not define the version text; the page and the summary then print this
// word.
#define KELVORA_VERSION_TEXT "unknown"
#endif

namespace kelvora
{
namespace
{
namespace fs = std::filesystem;

/// The colour range is this many RMS of the distances wide on each side when no tolerance is given.
constexpr double kRangeInRms = 3;
/// The diverging map's ends and centre (Moreland's cool-warm map, "Diverging Color Maps for
/// Scientific Visualization", 2009): blue for below, light grey for 0, red for above.
constexpr double kCoolEnd[3] = { 0.230, 0.299, 0.754 };
constexpr double kNeutral[3] = { 0.865, 0.865, 0.865 };
constexpr double kWarmEnd[3] = { 0.706, 0.016, 0.150 };
constexpr int kColorTableSize = 256;
/// The target shown behind the source: light grey, mostly transparent.
constexpr double kTargetGrey = 0.6;
constexpr double kTargetOpacity = 0.18;
/// The share of the source's colour that does not depend on the light.
constexpr double kSourceAmbient = 0.4;
/// Point size of clouds in the heat maps (pixels).
constexpr double kCloudPointSize = 3;
/// The words the page uses for the length unit: the files carry none.
constexpr const char* kUnits = "units of the data";
// Prefix and suffix both build the picture names in ReportHeatmapFile and recognise them again in
// isReportFile.
constexpr const char* kHeatmapPrefix = "heatmap_";
constexpr const char* kImageSuffix = ".png";
constexpr int kChartTitleFontSize = 20;
constexpr int kAxisTitleFontSize = 16;
constexpr int kAxisLabelFontSize = 14;
// The vertical axis ends a tenth above the tallest bar: 200 points in a bin give an axis up to
// 220.
constexpr double kCountHeadroom = 1.1;
constexpr int kBarTitleFontSize = 18;
constexpr int kBarLabelFontSize = 16;
constexpr int kBarTitleSeparation = 12;

void reportProgress(
  const InspectionReportRequest& request, const std::string& step, double fraction)
{
  // The callback is optional; an empty std::function must not be called.
  if (request.progress)
  {
    request.progress(step, fraction);
  }
}

/// The folder as an absolute path without a trailing separator.
fs::path normalisedFolder(const std::string& folder)
{
  std::error_code error;
  fs::path path = fs::absolute(fs::path(folder), error).lexically_normal();
  // "reports/run1/" has an empty last part, so its parent path would be "reports/run1" itself.
  // Removing the separator makes the filename "run1" and the parent "reports", which the scratch
  // folder and the final renames depend on.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path())
  {
    path = path.parent_path();
  }
  return path;
}

/// True for the names of files a report writes (any view's heat map).
bool isReportFile(const std::string& name)
{
  // installReport replaces a folder as a whole when all its entries pass this test, so a new
  // output file must be added here, and a name that is too general could cost a user's file.
  if (name == kReportPageFile || name == kReportHistogramFile || name == kReportDistancesFile ||
    name == kReportSummaryFile)
  {
    return true;
  }
  const std::string prefix = kHeatmapPrefix;
  const std::string suffix = kImageSuffix;
  // The name must be longer than prefix and suffix together, so the two cannot overlap and the
  // view part is not empty.
  if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
    name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
  {
    return false;
  }
  // "heatmap_front.png" has 17 characters; without the 8 of the prefix and the 4 of the suffix
  // "front" remains. A name that matches no camera preset is treated as a foreign file.
  const std::string view = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return FindCameraPreset(view) != nullptr;
}

// The mode before the mask is applied: with a mask of 022 the folder gets 0755.
constexpr mode_t kPlainFolderMode = 0777;

/// The process's file creation mask, read without changing it (which umask() would do, racing
/// with other threads that create files); 022 when the system does not say.
mode_t processUmask()
{
  constexpr mode_t kUsualUmask = 022;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
  {
    if (line.compare(0, 6, "Umask:") == 0)
    {
      // The mask is written in octal, hence base 8; strtoul skips the blank space after the colon.
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
  }
  // Reached when the status file cannot be opened or has no such line.
  return kUsualUmask;
}

/// A new, uniquely named folder in `parent`; empty (with the reason) when none can be made.
std::string makeUniqueFolder(const fs::path& parent, const std::string& stem, std::string& reason)
{
  // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string;
  // afterwards it holds the real path.
  std::string pattern = (parent / (stem + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
  {
    reason = fileErrorReason(errno);
    return {};
  }
  return pattern;
}

/// A folder made for one report beside its target and removed with everything in it unless it
/// was moved into place.
class ScratchFolder
{
public:
  ScratchFolder(const fs::path& parent, const std::string& name)
  {
    // The folder lies in the target's parent, which lets installReport put it in place with a
    // rename. Its leading dot keeps it out of ordinary listings while the report is being made.
    path_ = makeUniqueFolder(parent, "." + name + ".kelvora-report-", reason_);
    // A unique folder is made for its owner only; the report gets a plain folder's permissions.
    if (!path_.empty())
    {
      ::chmod(path_.c_str(), kPlainFolderMode & ~processUmask());
    }
  }
  // Any early return in WriteInspectionReport ends here, so a failed or interrupted report takes
  // its partial files with it.
  ~ScratchFolder()
  {
    if (!path_.empty())
    {
      // The error-code overload is used because a failed removal must not throw out of a
      // destructor.
      std::error_code ignored;
      fs::remove_all(path_, ignored);
    }
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }
  /// The folder is gone (moved into place); nothing is left to remove.
  void release() { path_.clear(); }

private:
  std::string path_;
  std::string reason_;
};

/// Writes `contents` to `path` through a temporary file (the old file stays when it fails).
bool writeTextFile(const std::string& path, const std::string& contents, std::string& reason)
{
  const ScopedFileSizeSignalIgnored sizeLimitFailsTheWrite;
  FileReplacement replacement(path);
  // The steps run in order and stop at the first failure, so commit is not reached after a failed
  // write.
  if (!replacement.isOpen() || !replacement.write(contents.data(), contents.size()) ||
    !replacement.commit())
  {
    reason = fs::path(path).filename().string() + ": " + replacement.reason();
    return false;
  }
  return true;
}

std::string base64(const std::string& bytes)
{
  static const char* const kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters for each group of three bytes, the last group rounded up: 5 bytes need (5 + 2)
  // / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3)
  {
    const std::size_t left = bytes.size() - i;
    // The cast to unsigned char matters: a byte of 0x80 or more could otherwise be extended by its
    // sign and spill into the other bits of the triple.
    const unsigned a = static_cast<unsigned char>(bytes[i]);
    const unsigned b = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned c = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    const unsigned triple = (a << 16) | (b << 8) | c;
    text += kAlphabet[(triple >> 18) & 63];
    text += kAlphabet[(triple >> 12) & 63];
    // Missing input bytes become padding. The two bytes of "Ma" form the triple 0x4D6100, whose
    // sixes of bits are 19, 22, 4 and 0; the last is replaced, which gives "TWE=".
    text += left > 1 ? kAlphabet[(triple >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[triple & 63] : '=';
  }
  return text;
}

// Text of the page and the summary ---------------------------------------------------------------

std::string escapeHtml(const std::string& text)
{
  std::string escaped;
  escaped.reserve(text.size());
  // Characters are replaced in a single pass, so the ampersand of an entity just added is not
  // escaped again.
  for (char c : text)
  {
    switch (c)
    {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string jsonString(const std::string& text)
{
  std::string quoted = "\"";
  for (char c : text)
  {
    // Bytes of a UTF-8 sequence can be negative as plain char and would then pass for control
    // characters below 0x20; as unsigned values they are copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\')
    {
      quoted += '\\';
      quoted += c;
    }
    else if (u < 0x20)
    {
      char code[8];
      std::snprintf(code, sizeof(code), "\\u%04x", u);
      quoted += code;
    }
    else
    {
      quoted += c;
    }
  }
  return quoted + "\"";
}

/// A number that reads back exactly; JSON has no NaN or infinity, which become null.
std::string jsonNumber(double value)
{
  return std::isfinite(value) ? exactNumber(value, false) : "null";
}

/// A number as the page shows it: six significant digits.
std::string pageNumber(double value)
{
  std::ostringstream text = classicStream();
  // 0.123456789 appears as 0.123457 and 1234567 as 1.23457e+06; the exact values are left to the
  // data files.
  text << std::setprecision(6) << value;
  return text.str();
}

std::string pagePercent(double share)
{
  std::ostringstream text = classicStream();
  // Takes a share between 0 and 1: 0.98761 becomes "98.76 %".
  text << std::fixed << std::setprecision(2) << share * 100 << " %";
  return text.str();
}

/// The template with every {{name}} replaced by its fragment (HTML already), in one pass, so that
/// a fragment's own text is never taken for a placeholder.
std::string fillTemplate(
  const std::string& page, const std::map<std::string, std::string>& fragments)
{
  std::string filled;
  std::size_t at = 0;
  while (true)
  {
    const std::size_t open = page.find("{{", at);
    const std::size_t close = open == std::string::npos ? open : page.find("}}", open);
    // No further complete placeholder: the rest of the page is copied as it is, including an
    // opening pair of braces that is not closed.
    if (close == std::string::npos)
    {
      return filled + page.substr(at);
    }
    filled += page.substr(at, open - at);
    // The name lies between the two pairs of braces. One without a fragment is replaced by
    // nothing, so a misspelt placeholder vanishes from the page without an error.
    const auto found = fragments.find(page.substr(open + 2, close - open - 2));
    filled += found == fragments.end() ? std::string() : found->second;
    at = close + 2;
  }
}

/// Table rows of label and value, both escaped.
std::string tableRows(const std::vector<std::pair<std::string, std::string>>& rows)
{
  std::string html;
  for (const auto& [label, value] : rows)
  {
    html += "<tr><th>" + escapeHtml(label) + "</th><td>" + escapeHtml(value) + "</td></tr>\n";
  }
  return html;
}

// The placeholders must match the keys that reportPage fills in. Pictures are embedded as base64
// data, so the page can be passed on by itself, and data-file names the separate picture. The
// style rules must not contain a doubled opening brace, since fillTemplate would take it for a
// placeholder.
constexpr const char* kPageTemplate = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Inspection report: {{source}} against {{target}}</title>
<style>
@page { size: A4; margin: 14mm; }
body { font-family: "DejaVu Sans", Arial, Helvetica, sans-serif; font-size: 10pt; color: #222;
  max-width: 190mm; margin: 0 auto; padding: 6mm 0; }
h1 { font-size: 17pt; margin: 0 0 2mm 0; }
h2 { font-size: 12.5pt; margin: 6mm 0 2mm 0; border-bottom: 1px solid #999; }
p.meta { color: #555; margin: 0 0 3mm 0; }
table { border-collapse: collapse; margin: 0 0 2mm 0; }
th, td { text-align: left; padding: 0.6mm 3mm 0.6mm 0; vertical-align: top; }
th { font-weight: 600; }
table.numbers td { text-align: right; font-variant-numeric: tabular-nums; }
table.surfaces th, table.surfaces td { border-bottom: 1px solid #ddd; }
.columns { display: flex; gap: 8mm; flex-wrap: wrap; }
figure { margin: 0 0 3mm 0; break-inside: avoid; page-break-inside: avoid; }
figure img { width: 100%; height: auto; border: 1px solid #ccc; }
figcaption { font-size: 9pt; color: #444; }
.histogram img { max-width: 170mm; }
.views { display: grid; grid-template-columns: 1fr 1fr; gap: 4mm; }
.heatmaps { break-before: page; page-break-before: always; }
.shares td.within { color: #1b6b2a; }
footer { margin-top: 6mm; font-size: 8.5pt; color: #666; }
</style>
</head>
<body>
<h1>Inspection report</h1>
<p class="meta">{{source}} compared with {{target}} &middot; {{created}} &middot; Kelvora {{version}}</p>

<h2>Surfaces</h2>
<table class="surfaces">
<tr><th></th><th>Name</th><th>File</th><th>Points</th><th>Cells</th><th>File size</th></tr>
{{surfaceRows}}
</table>

<div class="columns">
<div>
<h2>Options</h2>
<table>
{{optionRows}}
</table>
</div>
<div>
<h2>Statistics of the distances</h2>
<table class="numbers">
{{statisticRows}}
</table>
</div>
<div>
<h2>Tolerance</h2>
<table class="numbers shares">
{{toleranceRows}}
</table>
</div>
</div>

<h2>Histogram</h2>
<figure class="histogram">
<img src="data:image/png;base64,{{histogramData}}" alt="Histogram of the distances" data-file="{{histogramFile}}">
<figcaption>{{histogramCaption}}</figcaption>
</figure>

<section class="heatmaps">
<h2>Deviation maps</h2>
<p>{{heatmapCaption}}</p>
<div class="views">
{{heatmapFigures}}
</div>
</section>

<footer>Files of this report: {{fileList}}. Lengths are in the {{units}}.</footer>
</body>
</html>
)HTML";

// Pictures ---------------------------------------------------------------------------------------

/// Draws a renderer of its own off screen and keeps what it shows as an image file.
bool drawToFile(vtkRenderer* renderer, int width, int height, const std::string& path,
  const std::function<void(vtkRenderWindow*)>& setUp, std::string& reason)
{
  OffScreenView view(renderer);
  if (!view.Open(width, height, reason))
  {
    reason = "cannot draw: " + reason;
    return false;
  }
  if (setUp)
  {
    // The set-up runs after the view has its size and before the picture is drawn, so a camera set
    // here takes effect in this picture.
    setUp(view.GetRenderWindow());
  }
  view.Render();
  std::string writeReason;
  if (!WriteImageFile(CaptureWindow(view.GetRenderWindow()), path, writeReason))
  {
    reason = fs::path(path).filename().string() + ": " + writeReason;
    return false;
  }
  return true;
}

/// A two-column table for a chart series.
vtkSmartPointer<vtkTable> seriesTable(
  const std::vector<std::vector<double>>& columns, const std::vector<std::string>& names)
{
  auto table = vtkSmartPointer<vtkTable>::New();
  // Takes one name per column, and the columns must have equal length because they become the rows
  // of one table.
  for (std::size_t c = 0; c < columns.size(); ++c)
  {
    vtkNew<vtkDoubleArray> column;
    column->SetName(names[c].c_str());
    for (double value : columns[c])
    {
      column->InsertNextValue(value);
    }
    table->AddColumn(column);
  }
  return table;
}

void addMarkerLine(vtkChartXY* chart, double x, double top, const std::string& label,
  const unsigned char color[3], int lineType)
{
  // A vertical line is a series of two points, (x, 0) and (x, top), so it spans the full height of
  // the fixed axis.
  auto table = seriesTable({ { x, x }, { 0, top } }, { "x", label });
  auto* line = vtkPlotLine::SafeDownCast(chart->AddPlot(vtkChart::LINE));
  line->SetInputData(table, 0, 1);
  line->SetColor(color[0], color[1], color[2], 255);
  line->SetWidth(2.5);
  line->GetPen()->SetLineType(lineType);
  line->SetLabel(label);
  // Keep the table alive with the plot (the plot holds its input).
}

std::string distanceAxisTitle(bool signedDistance)
{
  return std::string(signedDistance ? "Signed distance" : "Distance") + " (" + kUnits + ")";
}

// Draws the bars from the bin counts, with the tolerance band behind them and marker lines for the
// mean and the two fractiles. The summary must have one more edge than it has counts, as
// SummariseDistances builds it.
bool drawHistogram(const InspectionSummary& summary, bool signedDistance,
  const InspectionReportRequest& request, const std::string& path, std::string& reason)
{
  const std::size_t bins = summary.binCounts.size();
  std::vector<double> centres(bins), counts(bins);
  long long highest = 0;
  for (std::size_t i = 0; i < bins; ++i)
  {
    centres[i] = (summary.binEdges[i] + summary.binEdges[i + 1]) / 2;
    counts[i] = static_cast<double>(summary.binCounts[i]);
    highest = std::max(highest, summary.binCounts[i]);
  }
  // At least 1, so that the axis has a height even if no bin holds a point.
  const double top = std::max(1.0, static_cast<double>(highest) * kCountHeadroom);
  double low = summary.binEdges.front();
  double high = summary.binEdges.back();
  if (summary.tolerance)
  {
    // The axis is widened until the whole band fits. Edges from -0.02 to 0.05 with a tolerance of
    // 0.1 give -0.1 to 0.1, and the margin of 3 % of that width extends the axis to -0.106 and
    // 0.106.
    low = std::min(low, -*summary.tolerance);
    high = std::max(high, *summary.tolerance);
  }
  const double margin = (high - low) * 0.03;

  vtkNew<vtkRenderer> renderer;
  renderer->SetBackground(1, 1, 1);
  vtkNew<vtkContextActor> actor;
  vtkNew<vtkChartXY> chart;
  actor->GetScene()->AddItem(chart);
  actor->GetScene()->SetRenderer(renderer);
  renderer->AddActor(actor);

  chart->SetTitle("Distances of " + std::to_string(summary.statistics.count) + " points");
  chart->GetTitleProperties()->SetFontSize(kChartTitleFontSize);
  chart->SetBarWidthFraction(0.95f);

  // The band is added before the bars because plots are painted in the order they were added;
  // added later it would tint the bars.
  if (summary.tolerance)
  {
    const double t = *summary.tolerance;
    auto band =
      seriesTable({ { -t, 0, t }, { 0, 0, 0 }, { top, top, top } }, { "x", "low", "high" });
    auto* area = vtkPlotArea::SafeDownCast(chart->AddPlot(vtkChart::AREA));
    area->SetInputData(band, "x", "low");
    // An area plot takes x and two y series; index 2 is the second y series, the upper border of
    // the band.
    area->SetInputArray(2, "high");
    area->SetColor(170, 220, 170, 110);
    area->SetLabel("Within \xC2\xB1" + pageNumber(t));
  }

  auto bars = seriesTable({ centres, counts }, { "distance", "points" });
  auto* plot = vtkPlotBar::SafeDownCast(chart->AddPlot(vtkChart::BAR));
  plot->SetInputData(bars, 0, 1);
  plot->SetColor(70, 110, 170, 255);
  plot->SetLabel("Points per bin");

  constexpr unsigned char kMeanColor[3] = { 20, 20, 20 };
  constexpr unsigned char kFractileColor[3] = { 200, 90, 20 };
  addMarkerLine(chart, summary.statistics.mean, top, "Mean " + pageNumber(summary.statistics.mean),
    kMeanColor, vtkPen::SOLID_LINE);
  addMarkerLine(chart, summary.statistics.fractile05, top,
    "5 % fractile " + pageNumber(summary.statistics.fractile05), kFractileColor, vtkPen::DASH_LINE);
  addMarkerLine(chart, summary.statistics.fractile95, top,
    "95 % fractile " + pageNumber(summary.statistics.fractile95), kFractileColor, vtkPen::DOT_LINE);

  vtkAxis* bottom = chart->GetAxis(vtkAxis::BOTTOM);
  bottom->SetTitle(distanceAxisTitle(signedDistance));
  // Fixed axes keep the chart from fitting its own range, so the band and the marker lines reach
  // exactly to the top edge.
  bottom->SetBehavior(vtkAxis::FIXED);
  bottom->SetRange(low - margin, high + margin);
  vtkAxis* left = chart->GetAxis(vtkAxis::LEFT);
  left->SetTitle("Number of points");
  left->SetBehavior(vtkAxis::FIXED);
  left->SetRange(0, top);
  for (vtkAxis* axis : { bottom, left })
  {
    axis->GetTitleProperties()->SetFontSize(kAxisTitleFontSize);
    axis->GetLabelProperties()->SetFontSize(kAxisLabelFontSize);
    axis->SetGridVisible(true);
  }
  chart->SetShowLegend(true);
  chart->GetLegend()->SetHorizontalAlignment(vtkChartLegend::RIGHT);
  chart->GetLegend()->SetVerticalAlignment(vtkChartLegend::TOP);
  chart->GetLegend()->GetLabelProperties()->SetFontSize(kAxisLabelFontSize);

  return drawToFile(renderer, request.histogramWidth, request.histogramHeight, path, {}, reason);
}

/// A copy of the surface that a renderer shows: clouds get vertex cells.
vtkSmartPointer<vtkPolyData> drawable(vtkPolyData* polyData)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  // The shallow copy shares the arrays but has its own cell lists, so vertex cells added for
  // drawing do not appear in the caller's surface or in its cell count.
  copy->ShallowCopy(polyData);
  addVertexCellsToBareCloud(copy);
  return copy;
}

// Builds one scene and draws it once per requested view, changing only the camera between
// pictures. All views therefore share the same colours and the same scalar bar and can be compared
// directly.
bool drawHeatmaps(vtkPolyData* compared, vtkPolyData* target, double colorRange,
  bool signedDistance, const InspectionReportRequest& request, const ScratchFolder& scratch,
  std::string& reason)
{
  vtkNew<vtkRenderer> renderer;
  renderer->SetBackground(1, 1, 1);
  const auto table = MakeDeviationLookupTable(colorRange);

  vtkNew<vtkPolyDataMapper> sourceMapper;
  sourceMapper->SetInputData(drawable(compared));
  sourceMapper->SetLookupTable(table);
  sourceMapper->SetScalarModeToUsePointData();
  sourceMapper->ScalarVisibilityOn();
  // The mapper takes its range from the table, so the surface and the scalar bar, which use the
  // same table, cannot drift apart.
  sourceMapper->UseLookupTableScalarRangeOn();
  // Values are interpolated across a cell first and then coloured. Between a point at -range and
  // one at +range the middle has the value 0 and is drawn grey; blending the two point colours
  // would give a purple that the scale does not contain.
  sourceMapper->InterpolateScalarsBeforeMappingOn();
  vtkNew<vtkActor> sourceActor;
  sourceActor->SetMapper(sourceMapper);
  sourceActor->GetProperty()->SetPointSize(kCloudPointSize);
  // Colours that stay recognisable on surfaces turned away from the light.
  sourceActor->GetProperty()->SetAmbient(kSourceAmbient);
  // Ambient and diffuse add up to 1 (0.4 + 0.6), so a surface facing the light keeps the full
  // colour of the scale.
  sourceActor->GetProperty()->SetDiffuse(1 - kSourceAmbient);
  renderer->AddActor(sourceActor);

  vtkNew<vtkPolyDataMapper> targetMapper;
  targetMapper->SetInputData(drawable(target));
  // The target may carry scalars of its own, which would otherwise colour it and be mistaken for
  // deviations.
  targetMapper->ScalarVisibilityOff();
  vtkNew<vtkActor> targetActor;
  targetActor->SetMapper(targetMapper);
  targetActor->GetProperty()->SetColor(kTargetGrey, kTargetGrey, kTargetGrey);
  targetActor->GetProperty()->SetOpacity(kTargetOpacity);
  targetActor->GetProperty()->SetPointSize(kCloudPointSize);
  renderer->AddActor(targetActor);

  vtkNew<vtkScalarBarActor> bar;
  bar->SetLookupTable(table);
  bar->SetTitle(
    (std::string(signedDistance ? "Signed distance" : "Distance") + "\n(" + kUnits + ")").c_str());
  bar->SetNumberOfLabels(7);
  bar->SetLabelFormat("%-#6.3g");
  bar->SetMaximumNumberOfColors(kColorTableSize);
  bar->SetOrientationToVertical();
  // Positions are fractions of the picture: the bar starts at 0.84 and is 0.14 wide, so it ends at
  // 0.98 and leaves a narrow border.
  bar->SetPosition(0.84, 0.1);
  bar->SetWidth(0.14);
  bar->SetHeight(0.8);
  // Sizes in points of the picture, readable when the page shows it half as wide.
  bar->UnconstrainedFontSizeOn();
  bar->GetTitleTextProperty()->SetFontSize(kBarTitleFontSize);
  bar->GetLabelTextProperty()->SetFontSize(kBarLabelFontSize);
  bar->SetVerticalTitleSeparation(kBarTitleSeparation);
  for (vtkTextProperty* text : { bar->GetTitleTextProperty(), bar->GetLabelTextProperty() })
  {
    text->SetColor(0.1, 0.1, 0.1);
    text->ShadowOff();
    text->ItalicOff();
    text->BoldOff();
  }
  renderer->AddActor2D(bar);

  const std::size_t views = request.views.size();
  for (std::size_t v = 0; v < views; ++v)
  {
    const std::string& name = request.views[v];
    // The fraction counts finished pictures: before the third of four views it is 2 / 4 = 0.5.
    reportProgress(request, "Drawing the " + name + " view",
      static_cast<double>(v) / static_cast<double>(views));
    // Tested between pictures, so a cancelled report stops before the next drawing starts.
    if (interruptRequested())
    {
      reason = kInterruptedReason;
      return false;
    }
    const CameraPreset* preset = FindCameraPreset(name);
    // The views of the request need not have gone through ParseReportViews, so an unknown name is
    // refused here too.
    if (!preset)
    {
      reason = "there is no view called " + name;
      return false;
    }
    if (!drawToFile(
          renderer, request.heatmapWidth, request.heatmapHeight,
          scratch.file(ReportHeatmapFile(name)),
          [&](vtkRenderWindow*)
          {
            ApplyCameraPreset(renderer, preset->position, preset->viewUp);
            // The scalar bar takes the right side: move the surface a little to the left.
            renderer->GetActiveCamera()->Zoom(0.9);
          },
          reason))
    {
      return false;
    }
  }
  return true;
}

// What the page and the summary say about a surface ---------------------------------------------

struct SurfaceFacts
{
  std::string name;
  std::string file;
  vtkIdType points = 0;
  vtkIdType cells = 0;
  // Empty when the surface has no file or its size cannot be read; the page then shows "-" and the
  // summary null.
  std::optional<std::uintmax_t> fileBytes;
};

SurfaceFacts surfaceFacts(const C3DScene& scene, int index)
{
  SurfaceFacts facts;
  facts.name = scene.GetSurfaceName(index);
  facts.file = scene.GetSurfaceFileName(index);
  if (vtkPolyData* polyData = scene.GetPolyData(index))
  {
    facts.points = polyData->GetNumberOfPoints();
    facts.cells = polyData->GetNumberOfCells();
  }
  std::error_code error;
  // The file may have been moved or deleted since it was read. The size is that of the file on
  // disk now, which can differ from the one the surface came from.
  if (!facts.file.empty() && fs::is_regular_file(facts.file, error))
  {
    const std::uintmax_t bytes = fs::file_size(facts.file, error);
    if (!error)
    {
      facts.fileBytes = bytes;
    }
  }
  return facts;
}

std::string byteText(std::uintmax_t bytes)
{
  constexpr double kKilo = 1024;
  std::ostringstream text = classicStream();
  // 1536 bytes become "1.5 KiB". MiB is the largest unit, so 3 GiB are shown as "3072.0 MiB".
  if (bytes < kKilo)
  {
    text << bytes << " B";
  }
  else if (bytes < kKilo * kKilo)
  {
    text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / kKilo << " KiB";
  }
  else
  {
    text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / (kKilo * kKilo)
         << " MiB";
  }
  return text.str();
}

std::string jsonSurface(const SurfaceFacts& facts)
{
  return "{\"name\": " + jsonString(facts.name) + ", \"file\": " + jsonString(facts.file) +
    ", \"points\": " + std::to_string(facts.points) +
    ", \"cells\": " + std::to_string(facts.cells) + ", \"fileBytes\": " +
    (facts.fileBytes ? std::to_string(*facts.fileBytes) : std::string("null")) + "}";
}

std::string nowText()
{
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // UTC makes reports from different time zones comparable, and gmtime_r fills a local structure
  // instead of the shared one of gmtime.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

/// Everything a report states, gathered once for the page and the summary.
struct ReportContent
{
  SurfaceFacts source;
  SurfaceFacts target;
  // The surface that carries the distances. It can differ from the source, whose name and file
  // head the report.
  std::string comparedName;
  bool signedDistance = true;
  InspectionSummary summary;
  std::string created;
};

// Writes the JSON by hand. Texts go through jsonString and measured values through jsonNumber,
// which keeps the output valid for names with quotes and for values that are not finite. Programs
// may read these keys, so renaming one changes the format.
std::string summaryJson(const ReportContent& content, const InspectionReportRequest& request)
{
  const InspectionSummary& s = content.summary;
  const ScalarStatistics& st = s.statistics;
  std::ostringstream json = classicStream();
  json << "{\n";
  json << "  \"program\": {\"name\": \"Kelvora\", \"version\": " << jsonString(KELVORA_VERSION_TEXT)
       << "},\n";
  json << "  \"created\": " << jsonString(content.created) << ",\n";
  json << "  \"source\": " << jsonSurface(content.source) << ",\n";
  json << "  \"target\": " << jsonSurface(content.target) << ",\n";
  json << "  \"comparedSurface\": " << jsonString(content.comparedName) << ",\n";
  json << "  \"options\": {";
  for (std::size_t i = 0; i < request.comparisonOptions.size(); ++i)
  {
    // The comma goes before every entry but the first, since JSON allows none after the last one.
    json << (i ? ", " : "") << jsonString(request.comparisonOptions[i].first) << ": "
         << jsonString(request.comparisonOptions[i].second);
  }
  json << "},\n";
  json << "  \"signedDistance\": " << (content.signedDistance ? "true" : "false") << ",\n";
  json << "  \"units\": " << jsonString(kUnits) << ",\n";
  json << "  \"statistics\": {\"count\": " << st.count
       << ", \"minimum\": " << jsonNumber(st.minimum) << ", \"maximum\": " << jsonNumber(st.maximum)
       << ", \"mean\": " << jsonNumber(st.mean) << ", \"sdev\": " << jsonNumber(st.sdev)
       << ", \"median\": " << jsonNumber(st.median) << ", \"rms\": " << jsonNumber(st.rms)
       << ", \"fractile05\": " << jsonNumber(st.fractile05)
       << ", \"fractile95\": " << jsonNumber(st.fractile95) << "},\n";
  json << "  \"tolerance\": " << (s.tolerance ? jsonNumber(*s.tolerance) : "null") << ",\n";
  // The key is present in both cases, with null when no tolerance was given, so a reader can tell
  // "not asked" from a share of 0.
  if (s.tolerance)
  {
    json << "  \"shares\": {\"within\": " << jsonNumber(s.withinShare)
         << ", \"above\": " << jsonNumber(s.aboveShare)
         << ", \"below\": " << jsonNumber(s.belowShare) << "},\n";
  }
  else
  {
    json << "  \"shares\": null,\n";
  }
  json << "  \"colorRange\": {\"minimum\": " << jsonNumber(-s.colorRange)
       << ", \"maximum\": " << jsonNumber(s.colorRange) << "},\n";
  json << "  \"histogram\": {\"edges\": [";
  // There is one more edge than there are counts; bin i lies between edge i and edge i + 1.
  for (std::size_t i = 0; i < s.binEdges.size(); ++i)
  {
    json << (i ? ", " : "") << jsonNumber(s.binEdges[i]);
  }
  json << "], \"counts\": [";
  for (std::size_t i = 0; i < s.binCounts.size(); ++i)
  {
    json << (i ? ", " : "") << s.binCounts[i];
  }
  json << "]},\n";
  json << "  \"views\": [";
  for (std::size_t i = 0; i < request.views.size(); ++i)
  {
    json << (i ? ", " : "") << jsonString(request.views[i]);
  }
  json << "],\n";
  json << "  \"files\": {\"page\": " << jsonString(kReportPageFile)
       << ", \"histogram\": " << jsonString(kReportHistogramFile) << ", \"heatmaps\": {";
  for (std::size_t i = 0; i < request.views.size(); ++i)
  {
    json << (i ? ", " : "") << jsonString(request.views[i]) << ": "
         << jsonString(ReportHeatmapFile(request.views[i]));
  }
  json << "}, \"distances\": " << jsonString(kReportDistancesFile)
       << ", \"summary\": " << jsonString(kReportSummaryFile) << "}\n";
  json << "}\n";
  return json.str();
}

std::string surfaceRow(const std::string& role, const SurfaceFacts& facts)
{
  return "<tr><th>" + escapeHtml(role) + "</th><td>" + escapeHtml(facts.name) + "</td><td>" +
    escapeHtml(facts.file.empty() ? std::string("(not saved)") : facts.file) + "</td><td>" +
    std::to_string(facts.points) + "</td><td>" + std::to_string(facts.cells) + "</td><td>" +
    escapeHtml(facts.fileBytes ? byteText(*facts.fileBytes) : std::string("-")) + "</td></tr>\n";
}

// Must run after the pictures have been written, because it reads them back from the scratch
// folder to embed them. An empty result means failure with the reason set; the caller tests for
// that.
std::string reportPage(const ReportContent& content, const InspectionReportRequest& request,
  const ScratchFolder& scratch, std::string& reason)
{
  const InspectionSummary& s = content.summary;
  const ScalarStatistics& st = s.statistics;
  std::map<std::string, std::string> fragments;
  fragments["source"] = escapeHtml(content.source.name);
  fragments["target"] = escapeHtml(content.target.name);
  fragments["created"] = escapeHtml(content.created);
  fragments["version"] = escapeHtml(KELVORA_VERSION_TEXT);
  fragments["units"] = escapeHtml(kUnits);
  fragments["surfaceRows"] =
    surfaceRow("Source", content.source) + surfaceRow("Target", content.target);

  // A copy, because rows are added that belong on the page and not among the request's own
  // options.
  std::vector<std::pair<std::string, std::string>> options = request.comparisonOptions;
  options.emplace_back("Compared surface", content.comparedName);
  options.emplace_back("Tolerance", s.tolerance ? "\xC2\xB1" + pageNumber(*s.tolerance) : "none");
  options.emplace_back("Colour range",
    pageNumber(-s.colorRange) + " to " + pageNumber(s.colorRange) +
      (s.tolerance ? " (the tolerance)" : " (3 \xC3\x97 RMS)"));
  fragments["optionRows"] = tableRows(options);

  fragments["statisticRows"] = tableRows({
    { "Points", std::to_string(st.count) },
    { "Minimum", pageNumber(st.minimum) },
    { "Maximum", pageNumber(st.maximum) },
    { "Mean", pageNumber(st.mean) },
    { "Standard deviation", pageNumber(st.sdev) },
    { "Median", pageNumber(st.median) },
    { "RMS", pageNumber(st.rms) },
    { "5 % fractile", pageNumber(st.fractile05) },
    { "95 % fractile", pageNumber(st.fractile95) },
  });
  if (s.tolerance)
  {
    const std::string t = pageNumber(*s.tolerance);
    // This row is built by hand because its cell needs a class for the colour, which tableRows
    // cannot give; the value still has to be escaped here.
    fragments["toleranceRows"] = "<tr><th>Within \xC2\xB1" + escapeHtml(t) +
      "</th><td class=\"within\">" + escapeHtml(pagePercent(s.withinShare)) + "</td></tr>\n" +
      tableRows({ { "Above +" + t, pagePercent(s.aboveShare) },
        { "Below \xE2\x88\x92" + t, pagePercent(s.belowShare) } });
  }
  else
  {
    fragments["toleranceRows"] = tableRows({ { "No tolerance given", "-" } });
  }

  std::string histogram;
  if (!readWholeFile(scratch.file(kReportHistogramFile), histogram))
  {
    reason = std::string(kReportHistogramFile) + ": cannot be read back";
    return {};
  }
  fragments["histogramData"] = base64(histogram);
  fragments["histogramFile"] = kReportHistogramFile;
  // The bins are of equal width, so the first one stands for all of them.
  const double width = s.binEdges.size() > 1 ? s.binEdges[1] - s.binEdges[0] : 0;
  fragments["histogramCaption"] = escapeHtml(std::to_string(s.binCounts.size()) +
    " bins of width " + pageNumber(width) + " from " + pageNumber(s.binEdges.front()) + " to " +
    pageNumber(s.binEdges.back()) + "; the mean and the 5 % and 95 % fractiles are marked" +
    (s.tolerance ? ", the band within the tolerance is shaded." : "."));
  fragments["heatmapCaption"] = escapeHtml("The source coloured by its " +
    std::string(content.signedDistance ? "signed " : "") +
    "distance to the target (faint, "
    "behind it), from blue (" +
    pageNumber(-s.colorRange) + " and below) through grey (0) to red (" + pageNumber(s.colorRange) +
    " and above).");

  std::string figures;
  std::string files = std::string(kReportPageFile) + ", " + kReportHistogramFile;
  for (const std::string& view : request.views)
  {
    const std::string file = ReportHeatmapFile(view);
    std::string image;
    if (!readWholeFile(scratch.file(file), image))
    {
      reason = file + ": cannot be read back";
      return {};
    }
    figures += "<figure><img src=\"data:image/png;base64," + base64(image) + "\" alt=\"" +
      escapeHtml("Deviation map, " + view + " view") + "\" data-file=\"" + escapeHtml(file) +
      "\"><figcaption>" + escapeHtml(view) + "</figcaption></figure>\n";
    // The file list grows in the same loop that embeds the pictures, so it names exactly the heat
    // maps shown on the page.
    files += ", " + file;
  }
  fragments["heatmapFigures"] = figures;
  files += std::string(", ") + kReportDistancesFile + ", " + kReportSummaryFile;
  fragments["fileList"] = escapeHtml(files);
  return fillTemplate(kPageTemplate, fragments);
}

/// distances.csv: rows formatted on every core in batches and written batch by batch, so that a
/// large surface needs no second copy in memory.
bool writeDistances(vtkPolyData* compared, const std::vector<double>& distances,
  const std::vector<double>& closest, const std::string& path, std::string& reason)
{
  // Rows per piece of a batch that one thread formats, and pieces per batch.
  constexpr std::size_t kPieceRows = 4096;
  // One batch is 64 pieces of 4096 rows, so at most 262,144 formatted rows are held in memory at a
  // time.
  constexpr std::size_t kBatchPieces = 64;
  const ScopedFileSizeSignalIgnored sizeLimitFailsTheWrite;
  FileReplacement replacement(path);
  // GetPoint widens coordinates to double; this flag tells the number formatting that they were
  // stored as float.
  const bool floatPoints =
    compared->GetPoints() && compared->GetPoints()->GetDataType() == VTK_FLOAT;
  const std::string header = "id,x,y,z,distance,closest_x,closest_y,closest_z\n";
  bool written = replacement.isOpen() && replacement.write(header.data(), header.size());
  const std::size_t rows = distances.size();
  // The strings are reused from batch to batch, and clear() usually keeps their memory, which
  // saves most of the allocations.
  std::vector<std::string> pieces(kBatchPieces);
  for (std::size_t batch = 0; written && batch < rows; batch += kPieceRows * kBatchPieces)
  {
    // Threads share no string: a piece index belongs to one thread, which writes to pieces[piece]
    // alone, so no lock is needed.
    vtkSMPTools::For(0, static_cast<vtkIdType>(kBatchPieces),
      [&](vtkIdType first, vtkIdType last)
      {
        for (vtkIdType piece = first; piece < last; ++piece)
        {
          std::string& block = pieces[static_cast<std::size_t>(piece)];
          block.clear();
          const std::size_t from = batch + static_cast<std::size_t>(piece) * kPieceRows;
          // Bounded by the number of rows, so pieces past the end stay empty. With 5000 rows piece
          // 0 takes rows 0 to 4095, piece 1 takes 4096 to 4999 and the other 62 write nothing.
          for (std::size_t i = from; i < std::min(rows, from + kPieceRows); ++i)
          {
            double p[3];
            compared->GetPoint(static_cast<vtkIdType>(i), p);
            block += std::to_string(i);
            for (double coordinate : p)
            {
              block += ',';
              appendExactNumber(block, coordinate, floatPoints);
            }
            block += ',';
            appendExactNumber(block, distances[i], false);
            for (int k = 0; k < 3; ++k)
            {
              block += ',';
              // The closest points lie as x, y, z triples by point id: row 2 reads entries 6, 7
              // and 8.
              appendExactNumber(block, closest[3 * i + static_cast<std::size_t>(k)], false);
            }
            block += '\n';
          }
        }
      });
    // Writing happens after all threads are done and in piece order, so the ids in the file ascend
    // whichever thread finished first.
    for (const std::string& block : pieces)
    {
      written = written && replacement.write(block.data(), block.size());
    }
  }
  if (!written || !replacement.commit())
  {
    reason = std::string(kReportDistancesFile) + ": " + replacement.reason();
    return false;
  }
  return true;
}

/// Moves the finished report into place: a new folder, or one that holds report files only, is
/// exchanged as a whole; a folder that holds other files too keeps them and takes the report's
/// files one by one, and the heat maps of views no longer shown go.
bool installReport(ScratchFolder& scratch, const fs::path& target, std::string& reason)
{
  std::error_code error;
  if (!fs::exists(target, error))
  {
    // The target does not exist yet, so a single rename makes the complete report appear at once.
    if (::rename(scratch.path().c_str(), target.c_str()) != 0)
    {
      reason = fileErrorReason(errno);
      return false;
    }
    // Without this the destructor would still try to remove the old path after the move.
    scratch.release();
    return true;
  }
  bool onlyReportFiles = true;
  std::vector<std::string> oldReportFiles;
  for (const auto& entry : fs::directory_iterator(target, error))
  {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(error) && isReportFile(name))
    {
      oldReportFiles.push_back(name);
    }
    else
    {
      // A subfolder or any file a report would not write makes the folder a shared one, which must
      // not be replaced as a whole.
      onlyReportFiles = false;
    }
  }
  if (error)
  {
    reason = error.message();
    return false;
  }
  // An empty folder also arrives here, since nothing in it cleared the flag.
  if (onlyReportFiles)
  {
    // The old folder steps aside into an empty folder of its own, the new one takes its name,
    // and the old one goes; should the second step fail, the old folder comes back.
    std::string asideReason;
    const std::string aside = makeUniqueFolder(
      target.parent_path(), "." + target.filename().string() + ".kelvora-old-", asideReason);
    if (aside.empty())
    {
      reason = asideReason;
      return false;
    }
    // rename may replace a directory if it is empty, which is why the unique folder made above can
    // serve as the destination.
    if (::rename(target.c_str(), aside.c_str()) != 0)
    {
      reason = fileErrorReason(errno);
      ::rmdir(aside.c_str());
      return false;
    }
    if (::rename(scratch.path().c_str(), target.c_str()) != 0)
    {
      reason = fileErrorReason(errno);
      ::rename(aside.c_str(), target.c_str());
      return false;
    }
    // From here on the path belongs to the installed report and the scratch object must not touch
    // it.
    scratch.release();
    // The new report is already in place, so a failure to remove the old folder does not turn the
    // result into an error.
    fs::remove_all(aside, error);
    return true;
  }
  // The names are collected before anything is moved, because renaming files out of a folder while
  // iterating over it gives unspecified results.
  std::set<std::string> newFiles;
  for (const auto& entry : fs::directory_iterator(scratch.path(), error))
  {
    newFiles.insert(entry.path().filename().string());
  }
  for (const std::string& name : newFiles)
  {
    // An existing file of the same name is replaced by the rename; other files in the folder are
    // left alone.
    if (::rename(scratch.file(name).c_str(), (target / name).c_str()) != 0)
    {
      reason = name + ": " + fileErrorReason(errno);
      return false;
    }
  }
  for (const std::string& name : oldReportFiles)
  {
    // An earlier report with a "top" view leaves heatmap_top.png behind. If the new report has no
    // such view, the old picture would look like part of it, so it is removed.
    if (!newFiles.count(name))
    {
      fs::remove(target / name, error);
    }
  }
  // The scratch folder is not released here: its files have moved out, and its destructor removes
  // the empty folder.
  return true;
}
} // namespace

//------------------------------------------------------------------------------
std::string ReportHeatmapFile(const std::string& view)
{
  // The one place that forms the name; drawing, page and summary all call it, and isReportFile
  // takes the same name apart.
  return kHeatmapPrefix + view + kImageSuffix;
}

//------------------------------------------------------------------------------
const std::vector<std::string>& DefaultReportViews()
{
  static const std::vector<std::string> views = { "front", "left", "top", "isometric" };
  return views;
}

//------------------------------------------------------------------------------
bool ParseReportViews(
  const std::string& text, std::vector<std::string>& views, std::string& problem)
{
  std::vector<std::string> parsed;
  std::size_t start = 0;
  // The test includes the end of the text, so an empty text and a trailing comma both yield an
  // empty name and are refused. For "front," the second round starts at 6, which equals the size.
  while (start <= text.size())
  {
    std::size_t comma = text.find(',', start);
    comma = comma == std::string::npos ? text.size() : comma;
    const std::string name = lowerCase(trimmed(text.substr(start, comma - start)));
    if (name.empty())
    {
      problem = "please give camera views separated by commas (front, back, left, right, top, "
                "bottom, isometric)";
      return false;
    }
    if (!FindCameraPreset(name))
    {
      problem = "there is no view called '" + name +
        "' (front, back, left, right, top, bottom or isometric)";
      return false;
    }
    // Repeated views are dropped and the first place counts: "top, Front, top" gives top and
    // front.
    if (std::find(parsed.begin(), parsed.end(), name) == parsed.end())
    {
      parsed.push_back(name);
    }
    // After the last name comma equals the size, so start moves past it and the loop ends.
    start = comma + 1;
  }
  // Assigned at the end only, so the caller's list is unchanged when a name is refused.
  views = parsed;
  return true;
}

//------------------------------------------------------------------------------
std::string ReportFolderProblem(const std::string& folder)
{
  // An empty result means the folder can be used. The checks run before the costly work, so a bad
  // path is reported at once and not after all pictures are drawn.
  if (folder.empty())
  {
    return "no folder given";
  }
  const fs::path target = normalisedFolder(folder);
  // The report is built in the parent and renamed into place, so a target without a separate
  // parent cannot work.
  if (target == target.root_path() || !target.has_parent_path())
  {
    return "a report needs a folder of its own, not the root folder";
  }
  const fs::path parent = target.parent_path();
  std::error_code error;
  if (!fs::exists(parent, error))
  {
    return "the folder " + parent.string() + " does not exist";
  }
  if (!fs::is_directory(parent, error))
  {
    return parent.string() + " is not a folder";
  }
  // A target that does not exist yet is fine; a file of that name could not be exchanged for a
  // folder.
  if (fs::exists(target, error) && !fs::is_directory(target, error))
  {
    return "a file of that name exists";
  }
  // The real test of permissions (including read-only file systems): make a folder and remove it.
  for (const fs::path& place : { parent, target })
  {
    // The target itself is probed only if it exists. installReport may have to move files into it,
    // while the parent is needed for the scratch folder in either case.
    if (place == target && !fs::is_directory(target, error))
    {
      continue;
    }
    std::string reason;
    const std::string probe = makeUniqueFolder(place, ".kelvora-report-probe-", reason);
    if (probe.empty())
    {
      return reason;
    }
    ::rmdir(probe.c_str());
  }
  return {};
}

//------------------------------------------------------------------------------
vtkSmartPointer<vtkLookupTable> MakeDeviationLookupTable(double range)
{
  vtkNew<vtkColorTransferFunction> colors;
  colors->SetColorSpaceToDiverging();
  colors->AddRGBPoint(-range, kCoolEnd[0], kCoolEnd[1], kCoolEnd[2]);
  colors->AddRGBPoint(0, kNeutral[0], kNeutral[1], kNeutral[2]);
  colors->AddRGBPoint(range, kWarmEnd[0], kWarmEnd[1], kWarmEnd[2]);
  auto table = vtkSmartPointer<vtkLookupTable>::New();
  // Samples the continuous map into a table. The range must be greater than 0, since the three
  // colour points would otherwise fall together; DeviationColorRange gives such a value.
  table->SetNumberOfTableValues(kColorTableSize);
  for (int i = 0; i < kColorTableSize; ++i)
  {
    // Dividing by 255 puts the first entry at -range and the last at +range. With range 0.5 entry
    // 0 is -0.5 and entry 255 is 0.5; 0 falls between entries 127 and 128, both close to grey.
    const double x = -range + 2 * range * i / (kColorTableSize - 1);
    double rgb[3];
    colors->GetColor(x, rgb);
    table->SetTableValue(i, rgb[0], rgb[1], rgb[2], 1);
  }
  table->SetRange(-range, range);
  return table;
}

//------------------------------------------------------------------------------
double DeviationColorRange(const ScalarStatistics& statistics, std::optional<double> tolerance)
{
  // A tolerance sets the range directly, so the ends of the colour scale mark its limits.
  if (tolerance && *tolerance > 0)
  {
    return *tolerance;
  }
  // With an RMS of 0.02 the scale runs from -0.06 to 0.06, and a few far outliers do not wash out
  // the rest.
  const double byRms = kRangeInRms * statistics.rms;
  if (byRms > 0 && std::isfinite(byRms))
  {
    return byRms;
  }
  // Used when the RMS is 0 or not finite. If the largest distance gives no usable value either,
  // 1.0 keeps the range above 0, as the lookup table needs.
  const double largest = std::max(std::abs(statistics.minimum), std::abs(statistics.maximum));
  return largest > 0 && std::isfinite(largest) ? largest : 1.0;
}

//------------------------------------------------------------------------------
void ShowDeviationColors(C3DScene& scene, int index, double range)
{
  vtkMapper* mapper = scene.GetMapper(index);
  if (!mapper)
  {
    return;
  }
  mapper->SetLookupTable(MakeDeviationLookupTable(range));
  // The mapper normally uses its own scalar range rather than the table's, so both must be set to
  // the same limits.
  mapper->SetScalarRange(-range, range);
  mapper->ScalarVisibilityOn();
}

//------------------------------------------------------------------------------
InspectionSummary SummariseDistances(
  std::vector<double> distances, std::optional<double> tolerance, int bins)
{
  InspectionSummary summary;
  summary.tolerance = tolerance;
  const std::size_t n = distances.size();
  if (tolerance && n > 0)
  {
    std::size_t within = 0, above = 0, below = 0;
    for (double d : distances)
    {
      // A distance exactly on the limit counts as within. With tolerance 0.1 the distances -0.2,
      // 0.05, 0.1 and 0.3 give 2 within, 1 above and 1 below, so shares of 0.5, 0.25 and 0.25.
      within += std::abs(d) <= *tolerance ? 1 : 0;
      above += d > *tolerance ? 1 : 0;
      below += d < -*tolerance ? 1 : 0;
    }
    summary.withinShare = static_cast<double>(within) / static_cast<double>(n);
    summary.aboveShare = static_cast<double>(above) / static_cast<double>(n);
    summary.belowShare = static_cast<double>(below) / static_cast<double>(n);
  }
  // This sorts the local copy, which the counting pass below depends on; the caller's values keep
  // their order because the parameter is taken by value.
  summary.statistics = ComputeScalarStatistics(distances);
  summary.colorRange = DeviationColorRange(summary.statistics, tolerance);

  // Equal bins over the range of the distances; a range of one value gets a small width around it.
  bins = std::max(1, bins);
  double low = summary.statistics.minimum;
  double high = summary.statistics.maximum;
  if (!(high > low))
  {
    // If all distances are 0.5, half is 0.001 and the bins run from 0.499 to 0.501; for 200 it is
    // 0.2. Without this the bins would have no width.
    const double half = std::max(std::abs(low), 1.0) * 1e-3;
    low -= half;
    high += half;
  }
  summary.binEdges.resize(static_cast<std::size_t>(bins) + 1);
  for (int i = 0; i <= bins; ++i)
  {
    // The last edge is set to high itself, so rounding cannot leave the maximum outside. From 0 to
    // 10 with 4 bins the edges are 0, 2.5, 5, 7.5 and 10.
    summary.binEdges[static_cast<std::size_t>(i)] =
      i == bins ? high : low + (high - low) * i / bins;
  }
  summary.binCounts.assign(static_cast<std::size_t>(bins), 0);
  // `distances` is sorted now: one pass assigns each to the last bin whose lower edge it reaches.
  std::size_t bin = 0;
  for (double d : distances)
  {
    // A value on an inner edge goes to the upper bin: 2.5 lands in bin 1 of the example above. The
    // first condition stops at the last bin, so the maximum is counted there and not past the end.
    while (bin + 1 < static_cast<std::size_t>(bins) && d >= summary.binEdges[bin + 1])
    {
      ++bin;
    }
    ++summary.binCounts[bin];
  }
  return summary;
}

//------------------------------------------------------------------------------
bool WriteInspectionReport(const C3DScene& scene, const InspectionReportRequest& request,
  std::string& reason, InspectionSummary* summary)
{
  // Checks the request, measures the closest points, builds all files in a scratch folder and then
  // moves that into place. Until the last step the target's own files are not touched, so a
  // failure on the way leaves an earlier report as it was.
  if (!scene.IsValidIndex(request.comparedIndex) || !scene.IsValidIndex(request.targetIndex))
  {
    reason = "the surfaces to report on are not valid";
    return false;
  }
  // Without a valid source index the compared surface stands in as its own source.
  const int sourceIndex =
    scene.IsValidIndex(request.sourceIndex) ? request.sourceIndex : request.comparedIndex;
  if (request.views.empty())
  {
    reason = "a report needs at least one view";
    return false;
  }
  // Written as a negated test so that NaN, for which every comparison is false, is refused as
  // well.
  if (request.tolerance && !(*request.tolerance > 0 && std::isfinite(*request.tolerance)))
  {
    reason = "the tolerance must be a number greater than 0";
    return false;
  }
  const std::string problem = ReportFolderProblem(request.folder);
  if (!problem.empty())
  {
    reason = problem;
    return false;
  }

  const std::string comparedName = scene.GetSurfaceName(request.comparedIndex);
  // Both surfaces are taken in world coordinates, so the closest points and the pictures show them
  // in the pose they have in the scene.
  vtkSmartPointer<vtkPolyData> compared = scene.TransformToWorld(request.comparedIndex);
  vtkSmartPointer<vtkPolyData> target = scene.TransformToWorld(request.targetIndex);
  // Only an array of doubles passes this cast; scalars of another type, such as colours in bytes,
  // are reported as no distances.
  auto* scalars = vtkDoubleArray::SafeDownCast(compared->GetPointData()->GetScalars());
  const vtkIdType n = compared->GetNumberOfPoints();
  if (!scalars || scalars->GetNumberOfComponents() != 1 || scalars->GetNumberOfTuples() != n)
  {
    reason = comparedName + " carries no distances (one number per point); compare it first";
    return false;
  }
  if (n == 0)
  {
    reason = comparedName + " has no points";
    return false;
  }
  std::vector<double> distances(scalars->GetPointer(0), scalars->GetPointer(0) + n);
  for (double d : distances)
  {
    // NaN would break the order that sorting needs and with it the fractiles and bins, so such
    // values stop the report here.
    if (!std::isfinite(d))
    {
      reason = comparedName + " holds distances that are not finite numbers";
      return false;
    }
  }

  ReportContent content;
  content.source = surfaceFacts(scene, sourceIndex);
  content.target = surfaceFacts(scene, request.targetIndex);
  content.comparedName = comparedName;
  // The function gets a copy and sorts that, so distances stays in point order for the rows of the
  // CSV file.
  content.summary = SummariseDistances(distances, request.tolerance, request.histogramBins);
  // If the request does not say, a negative minimum shows that the distances have a sign. Signed
  // distances that all happen to be positive need the explicit value to be labelled as such.
  content.signedDistance = request.signedDistance.value_or(content.summary.statistics.minimum < 0);
  content.created = nowText();

  // The closest point of the target to every point, as the comparison measured it.
  ClosestPointSearch search(target);
  if (search.numberOfCells() == 0)
  {
    reason = content.target.name + " has no cells to measure against";
    return false;
  }
  std::vector<double> closest(3 * static_cast<std::size_t>(n));
  reportProgress(request, "Finding the closest points", 0);
  // Near points one after the other, as the comparison takes them.
  const std::vector<vtkIdType> order = spatialOrder(compared->GetPoints());
  const bool found = forEachQuery(
    n,
    [&](vtkIdType begin, vtkIdType end, ClosestPointSearch::Scratch& scratch)
    {
      for (vtkIdType k = begin; k < end; ++k)
      {
        // k counts along the spatial order and i is the real point id. Results are stored by i, so
        // that closest lines up with distances when the rows are written.
        const vtkIdType i = order[static_cast<std::size_t>(k)];
        double p[3];
        compared->GetPoint(i, p);
        const ClosestPoint c = search.find(p, scratch);
        std::copy(c.point, c.point + 3, closest.begin() + 3 * i);
      }
    },
    [&](double fraction)
    {
      reportProgress(request, "Finding the closest points", fraction);
      // Returning false from the progress callback ends the search early, and found then tells the
      // caller.
      return !interruptRequested();
    });
  if (!found || interruptRequested())
  {
    reason = kInterruptedReason;
    return false;
  }

  const fs::path targetFolder = normalisedFolder(request.folder);
  // Declared here so that it outlives all the steps that write into it; every return below removes
  // it unless installReport released it.
  ScratchFolder scratch(targetFolder.parent_path(), targetFolder.filename().string());
  if (!scratch.made())
  {
    reason = scratch.reason();
    return false;
  }
  reportProgress(request, "Drawing the histogram", 0);
  if (!drawHistogram(content.summary, content.signedDistance, request,
        scratch.file(kReportHistogramFile), reason) ||
    !drawHeatmaps(compared, target, content.summary.colorRange, content.signedDistance, request,
      scratch, reason))
  {
    return false;
  }
  reportProgress(request, "Writing the report", 0);
  if (!writeDistances(compared, distances, closest, scratch.file(kReportDistancesFile), reason) ||
    !writeTextFile(scratch.file(kReportSummaryFile), summaryJson(content, request), reason))
  {
    return false;
  }
  // The page comes last because it embeds the histogram and the heat maps from the scratch folder.
  const std::string page = reportPage(content, request, scratch, reason);
  if (page.empty() || !writeTextFile(scratch.file(kReportPageFile), page, reason))
  {
    return false;
  }
  // The last point at which an interruption can still be honoured without having changed the
  // target folder.
  if (interruptRequested())
  {
    reason = kInterruptedReason;
    return false;
  }
  if (!installReport(scratch, targetFolder, reason))
  {
    reason = "the finished report could not take the folder's place: " + reason;
    return false;
  }
  reportProgress(request, "Writing the report", 1);
  // The output is optional and is filled on success only.
  if (summary)
  {
    *summary = content.summary;
  }
  return true;
}

} // namespace kelvora
