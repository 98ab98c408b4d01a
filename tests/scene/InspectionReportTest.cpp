// The inspection report of a comparison: its numbers on surfaces whose signed distances are known,
// its pictures, and how it takes the place of a folder. Drawing needs the suite's X server.
#include "InspectionReport.h"

#include "C3DScene.h"
#include "Fixtures.h"
#include "SceneFixture.h"
#include "ViewOutputs.h"

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkScalarBarActor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

/// Heights of the test plane: a bump of height 1 and radius 0.4 around (0.8, 0) and a dip of depth
/// 0.5 and radius 0.25 around (-0.8, 0), both (1 - r^2/s^2)^2 in shape, 0 elsewhere.
double bumpAndDip(double x, double y)
{
  const auto lump = [](double dx, double dy, double radius)
  {
    const double q = (dx * dx + dy * dy) / (radius * radius);
    return q < 1 ? (1 - q) * (1 - q) : 0.0;
  };
  return lump(x - 0.8, y, 0.4) - 0.5 * lump(x + 0.8, y, 0.25);
}

/// A 41 x 41 grid over [-2, 2]^2 lifted to the bump-and-dip heights (the bump's and the dip's
/// centres are grid points).
vtkSmartPointer<vtkPolyData> bumpyPlane()
{
  auto plane = fixtures::flatGrid(40, 2, 0, false);
  vtkPoints* points = plane->GetPoints();
  for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
  {
    double p[3];
    points->GetPoint(i, p);
    points->SetPoint(i, p[0], p[1], bumpAndDip(p[0], p[1]));
  }
  return plane;
}

/// The number after "key": in a JSON text (the first occurrence).
double jsonValue(const std::string& json, const std::string& key)
{
  const std::size_t at = json.find("\"" + key + "\":");
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? std::nan("")
                                 : std::strtod(json.c_str() + at + key.size() + 3, nullptr);
}

/// The numbers of the array after "key": in a JSON text.
std::vector<double> jsonArray(const std::string& json, const std::string& key)
{
  std::vector<double> values;
  std::size_t at = json.find("\"" + key + "\": [");
  EXPECT_NE(at, std::string::npos) << key;
  if (at == std::string::npos)
  {
    return values;
  }
  at = json.find('[', at) + 1;
  const std::size_t end = json.find(']', at);
  std::istringstream list(json.substr(at, end - at));
  list.imbue(std::locale::classic());
  std::string item;
  while (std::getline(list, item, ','))
  {
    values.push_back(std::strtod(item.c_str(), nullptr));
  }
  return values;
}

struct Picture
{
  int width = 0;
  int height = 0;
  /// Pixels clearly red (above the tolerance) and clearly blue (below it), left of the scalar
  /// bar, which takes the right sixth.
  int reddish = 0;
  int bluish = 0;
  bool whiteCorner = false;
};

Picture readPicture(const std::string& path)
{
  vtkNew<vtkPNGReader> reader;
  reader->SetFileName(path.c_str());
  reader->Update();
  vtkImageData* image = reader->GetOutput();
  Picture picture;
  int dimensions[3];
  image->GetDimensions(dimensions);
  picture.width = dimensions[0];
  picture.height = dimensions[1];
  const int components = image->GetNumberOfScalarComponents();
  for (int y = 0; y < picture.height; ++y)
  {
    for (int x = 0; x < picture.width * 4 / 5; ++x)
    {
      const auto* rgb = static_cast<unsigned char*>(image->GetScalarPointer(x, y, 0));
      picture.reddish += rgb[0] > rgb[2] + 60 && rgb[0] > rgb[1] + 60 ? 1 : 0;
      picture.bluish += rgb[2] > rgb[0] + 60 ? 1 : 0;
      if (x == 1 && y == picture.height - 2)
      {
        picture.whiteCorner = rgb[0] > 250 && rgb[1] > 250 && rgb[2] > 250;
      }
    }
  }
  EXPECT_GE(components, 3);
  return picture;
}

/// Rows of distances.csv split into numbers (the header is checked and left out).
std::vector<std::vector<double>> readCsv(const std::string& path)
{
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  EXPECT_EQ(line, "id,x,y,z,distance,closest_x,closest_y,closest_z");
  std::vector<std::vector<double>> rows;
  while (std::getline(file, line))
  {
    std::vector<double> row;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ','))
    {
      row.push_back(std::strtod(cell.c_str(), nullptr));
    }
    rows.push_back(row);
  }
  return rows;
}

class InspectionReport : public fixtures::SceneFixture
{
protected:
  /// Compares surface `source` with `target` (signed) and reports into `folder`.
  bool report(int source, int target, const std::string& folder, std::optional<double> tolerance,
    std::vector<std::string> views, std::string& reason)
  {
    if (!scene_->CompareSurfaces(source, target, false, true, false))
    {
      reason = "the comparison failed";
      return false;
    }
    kelvora::InspectionReportRequest request;
    request.comparedIndex = scene_->GetLastResults().back();
    request.sourceIndex = source;
    request.targetIndex = target;
    request.folder = folder;
    request.tolerance = tolerance;
    request.views = std::move(views);
    request.comparisonOptions = { { "signed", "yes" } };
    request.heatmapWidth = 480;
    request.heatmapHeight = 360;
    request.histogramWidth = 400;
    request.histogramHeight = 250;
    return kelvora::WriteInspectionReport(*scene_, request, reason);
  }

  std::string read(const std::string& path) { return fixtures::readFile(path); }
};

TEST_F(InspectionReport, BumpAndDipGiveTheirSharesStatisticsAndHistogram)
{
  auto plane = bumpyPlane();
  const int source = add(plane, "bumpy");
  const int target = add(fixtures::flatGrid(4, 2.2, 0, true), "flat");
  const std::string folder = folder_.file("report");
  constexpr double kTolerance = 0.1;
  std::string reason;
  ASSERT_TRUE(report(source, target, folder, kTolerance, { "front", "isometric" }, reason))
    << reason;

  // The signed distance to the plane z = 0 is each point's height.
  std::vector<double> heights;
  int above = 0, below = 0, zeros = 0;
  for (vtkIdType i = 0; i < plane->GetNumberOfPoints(); ++i)
  {
    const double z = plane->GetPoint(i)[2];
    heights.push_back(z);
    above += z > kTolerance ? 1 : 0;
    below += z < -kTolerance ? 1 : 0;
    zeros += z == 0 ? 1 : 0;
  }
  const double n = static_cast<double>(heights.size());
  ASSERT_GT(above, 0);
  ASSERT_GT(below, 0);
  ASSERT_NE(above, below) << "the regions must differ in size for the shares to tell them apart";

  const std::string json = read(folder + "/" + kelvora::kReportSummaryFile);
  EXPECT_EQ(jsonValue(json, "count"), n);
  EXPECT_NEAR(jsonValue(json, "maximum"), 1, 1e-12);
  EXPECT_NEAR(jsonValue(json, "minimum"), -0.5, 1e-12);
  EXPECT_DOUBLE_EQ(jsonValue(json, "median"), 0);
  EXPECT_DOUBLE_EQ(jsonValue(json, "above"), above / n);
  EXPECT_DOUBLE_EQ(jsonValue(json, "below"), below / n);
  EXPECT_DOUBLE_EQ(jsonValue(json, "within"), (n - above - below) / n);
  EXPECT_DOUBLE_EQ(jsonValue(json, "tolerance"), kTolerance);
  // The colour range is the tolerance.
  const std::size_t range = json.find("\"colorRange\"");
  ASSERT_NE(range, std::string::npos);
  EXPECT_DOUBLE_EQ(jsonValue(json.substr(range), "maximum"), kTolerance);

  // Bin b holds the distances d with edges[b] <= d < edges[b + 1], the last one also its upper
  // edge; the bin of 0 holds at least every point of the flat part.
  vtkPolyData* compared = scene_->GetPolyData(scene_->GetLastResults().back());
  auto* distances = vtkDoubleArray::SafeDownCast(compared->GetPointData()->GetScalars());
  ASSERT_NE(distances, nullptr);
  const std::vector<double> edges = jsonArray(json, "edges");
  const std::vector<double> counts = jsonArray(json, "counts");
  ASSERT_EQ(edges.size(), counts.size() + 1);
  EXPECT_NEAR(edges.front(), -0.5, 1e-12);
  EXPECT_NEAR(edges.back(), 1, 1e-12);
  std::vector<double> expected(counts.size(), 0);
  for (vtkIdType i = 0; i < distances->GetNumberOfTuples(); ++i)
  {
    const double d = distances->GetValue(i);
    for (std::size_t b = 0; b < counts.size(); ++b)
    {
      if (d >= edges[b] && (d < edges[b + 1] || b + 1 == counts.size()))
      {
        ++expected[b];
        break;
      }
    }
  }
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0.0), n);
  const auto zeroBin = std::upper_bound(edges.begin(), edges.end(), 0.0) - edges.begin() - 1;
  EXPECT_GE(counts[static_cast<std::size_t>(zeroBin)], zeros);

  // One row per point: its coordinates and distance read back exactly, the closest point lies
  // straight below or above it.
  const auto rows = readCsv(folder + "/" + kelvora::kReportDistancesFile);
  ASSERT_EQ(rows.size(), heights.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
  {
    ASSERT_EQ(rows[i].size(), 8u);
    const double* p = compared->GetPoint(static_cast<vtkIdType>(i));
    EXPECT_EQ(rows[i][0], static_cast<double>(i));
    EXPECT_EQ(rows[i][1], p[0]);
    EXPECT_EQ(rows[i][2], p[1]);
    EXPECT_EQ(rows[i][3], p[2]);
    EXPECT_EQ(rows[i][4], distances->GetValue(static_cast<vtkIdType>(i)));
    EXPECT_NEAR(rows[i][5], p[0], 1e-12);
    EXPECT_NEAR(rows[i][6], p[1], 1e-12);
    EXPECT_NEAR(rows[i][7], 0, 1e-12);
  }

  // Looking down on the plane: the bump shows red, the smaller dip blue, the background white.
  const Picture front = readPicture(folder + "/" + kelvora::ReportHeatmapFile("front"));
  EXPECT_EQ(front.width, 480);
  EXPECT_EQ(front.height, 360);
  EXPECT_GT(front.bluish, 30);
  EXPECT_GT(front.reddish, 2 * front.bluish);
  EXPECT_TRUE(front.whiteCorner);
  EXPECT_TRUE(fs::exists(folder + "/" + kelvora::ReportHeatmapFile("isometric")));
  EXPECT_FALSE(fs::exists(folder + "/" + kelvora::ReportHeatmapFile("left")));
  const Picture histogram = readPicture(folder + "/" + kelvora::kReportHistogramFile);
  EXPECT_EQ(histogram.width, 400);
  EXPECT_EQ(histogram.height, 250);

  const std::string page = read(folder + "/" + kelvora::kReportPageFile);
  EXPECT_NE(page.find("bumpy"), std::string::npos);
  EXPECT_NE(page.find("data-file=\"heatmap_isometric.png\""), std::string::npos);
}

TEST_F(InspectionReport, SphereInsideSphereLiesBelowTheTarget)
{
  constexpr double kInner = 1;
  constexpr double kOuter = 1.5;
  // The outer sphere's facets lie inside the true sphere by at most R (1 - cos(pi / 96)).
  constexpr double kFacetSag = 1e-3;
  const int source = add(fixtures::sphere(kInner, 24), "inner");
  const int target = add(fixtures::sphere(kOuter, 96), "outer");
  const std::string folder = folder_.file("spheres");
  std::string reason;
  ASSERT_TRUE(report(source, target, folder, 0.4, { "left" }, reason)) << reason;

  const std::string json = read(folder + "/" + kelvora::kReportSummaryFile);
  EXPECT_NEAR(jsonValue(json, "mean"), -(kOuter - kInner), kFacetSag);
  EXPECT_NEAR(jsonValue(json, "maximum"), -(kOuter - kInner), kFacetSag);
  EXPECT_DOUBLE_EQ(jsonValue(json, "below"), 1);
  EXPECT_DOUBLE_EQ(jsonValue(json, "within"), 0);
  EXPECT_DOUBLE_EQ(jsonValue(json, "above"), 0);
  EXPECT_NE(json.find("\"name\": \"inner\""), std::string::npos);
  EXPECT_NE(json.find("\"name\": \"outer\""), std::string::npos);

  for (const auto& row : readCsv(folder + "/" + kelvora::kReportDistancesFile))
  {
    const double radius = std::sqrt(row[5] * row[5] + row[6] * row[6] + row[7] * row[7]);
    EXPECT_NEAR(radius, kOuter, kFacetSag);
    // The closest point lies on the ray from the centre through the point.
    const double along = (row[1] * row[5] + row[2] * row[6] + row[3] * row[7]) / (kInner * radius);
    EXPECT_NEAR(along, 1, 1e-3);
  }
  // Everything is below the tolerance: the source is all blue.
  const Picture left = readPicture(folder + "/" + kelvora::ReportHeatmapFile("left"));
  EXPECT_GT(left.bluish, 1000);
  EXPECT_EQ(left.reddish, 0);
}

TEST_F(InspectionReport, ReplacesAFolderOnlyOnceTheWholeReportIsWritten)
{
  const int source = add(bumpyPlane(), "bumpy");
  const int target = add(fixtures::flatGrid(4, 3, 0, true), "flat");
  std::string reason;

  // A folder of an earlier report (with a view no longer asked for) is exchanged as a whole.
  const std::string reports = folder_.file("reports");
  fs::create_directories(reports);
  folder_.write("reports/summary.json", "old");
  folder_.write("reports/heatmap_back.png", "old");
  ASSERT_TRUE(report(source, target, reports, std::nullopt, { "top" }, reason)) << reason;
  EXPECT_NE(read(reports + "/summary.json"), "old");
  EXPECT_FALSE(fs::exists(reports + "/heatmap_back.png"));
  EXPECT_TRUE(fs::exists(reports + "/heatmap_top.png"));

  // A folder that holds other files keeps them.
  folder_.write("reports/notes.txt", "mine");
  ASSERT_TRUE(report(source, target, reports, 0.2, { "front" }, reason)) << reason;
  EXPECT_EQ(read(reports + "/notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(reports + "/heatmap_front.png"));
  EXPECT_FALSE(fs::exists(reports + "/heatmap_top.png"));

  // A report that fails (here: a surface without distances) leaves the folder as it was and
  // nothing beside it.
  const std::string before = read(reports + "/summary.json");
  kelvora::InspectionReportRequest request;
  request.comparedIndex = source;
  request.targetIndex = target;
  request.folder = reports;
  EXPECT_FALSE(kelvora::WriteInspectionReport(*scene_, request, reason));
  EXPECT_NE(reason.find("no distances"), std::string::npos) << reason;
  EXPECT_EQ(read(reports + "/summary.json"), before);
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(folder_.folder()))
  {
    entries += entry.path().filename().string().find("kelvora-") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(entries, 0) << "a temporary folder was left behind";
}

TEST(InspectionReportFolder, UnwritablePlacesAreNamedBeforeAnyWork)
{
  fixtures::TempFolder folder;
  const std::string file = folder.write("plain.txt", "x");
  fs::create_directories(folder.file("existing"));
  EXPECT_EQ(kelvora::ReportFolderProblem(folder.file("new")), "");
  EXPECT_EQ(kelvora::ReportFolderProblem(folder.file("existing") + "/"), "");
  EXPECT_NE(kelvora::ReportFolderProblem(folder.file("missing/new")).find("does not exist"),
    std::string::npos);
  EXPECT_EQ(kelvora::ReportFolderProblem(file), "a file of that name exists");
  EXPECT_NE(kelvora::ReportFolderProblem(file + "/new").find("is not a folder"), std::string::npos);
  EXPECT_NE(kelvora::ReportFolderProblem(""), "");
  if (::geteuid() != 0)
  {
    fs::create_directories(folder.file("locked"));
    fs::permissions(folder.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(kelvora::ReportFolderProblem(folder.file("locked/new")), "permission denied");
    fs::permissions(folder.file("locked"), fs::perms::owner_all);
  }
}

TEST(InspectionReportViews, ListsOfPresetsAreReadAndMistakesNamed)
{
  struct Case
  {
    const char* text;
    std::vector<std::string> views; ///< empty: refused
  };
  const Case cases[] = {
    { "front,left,top,isometric", { "front", "left", "top", "isometric" } },
    { " Front , TOP,front", { "front", "top" } },
    { "back", { "back" } },
    { "", {} },
    { "front,,top", {} },
    { "front,side", {} },
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> views = { "unchanged" };
    std::string problem;
    const bool parsed = kelvora::ParseReportViews(c.text, views, problem);
    EXPECT_EQ(parsed, !c.views.empty()) << c.text;
    EXPECT_EQ(views, c.views.empty() ? std::vector<std::string>{ "unchanged" } : c.views) << c.text;
    EXPECT_EQ(problem.empty(), parsed) << c.text;
  }
}

TEST_F(InspectionReport, TheSceneShowsAndLabelsTheDeviationColours)
{
  auto plane = bumpyPlane();
  const int source = add(plane, "bumpy");
  const int target = add(fixtures::flatGrid(4, 3, 0, true), "flat");
  ASSERT_TRUE(scene_->CompareSurfaces(source, target, false, true, false));
  const int compared = scene_->GetLastResults().back();
  kelvora::ShowDeviationColors(*scene_, compared, 0.25);
  scene_->SetScalarBarVisible(true);
  scene_->UpdateScalarBar();

  // The bar shows the report's colours over its range: blue at -0.25, red at +0.25.
  auto* bar = vtkLookupTable::SafeDownCast(scene_->GetScalarBar()->GetLookupTable());
  ASSERT_NE(bar, nullptr);
  bar->Build();
  const auto reportTable = kelvora::MakeDeviationLookupTable(0.25);
  for (double value : { -0.25, 0.0, 0.25 })
  {
    double shown[3], expected[3];
    bar->GetColor(value, shown);
    reportTable->GetColor(value, expected);
    for (int k = 0; k < 3; ++k)
    {
      EXPECT_NEAR(shown[k], expected[k], 1e-9) << value;
    }
  }
  double low[3], high[3];
  reportTable->GetColor(-1, low);
  reportTable->GetColor(1, high);
  EXPECT_GT(low[2], low[0]) << "below the range is blue";
  EXPECT_GT(high[0], high[2]) << "above the range is red";
  EXPECT_DOUBLE_EQ(bar->GetRange()[0], -0.25);
  EXPECT_DOUBLE_EQ(bar->GetRange()[1], 0.25);
}
} // namespace
