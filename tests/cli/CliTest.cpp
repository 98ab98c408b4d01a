#include "C3DScene.h"
#include "CliCommands.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "OperationCatalogue.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"

#include <vtkPointData.h>

#include <gtest/gtest.h>

namespace
{
using kelvora::cli::runCli;

class Cli : public testing::Test
{
protected:
  /// A legacy file holding the four-point cloud with scalars 1, 2, 3, 4.
  std::string writeCloud()
  {
    const std::string path = folder_.file("cloud.vtk");
    EXPECT_TRUE(WriteLegacy(fixtures::pointCloudWithScalars({ 1, 2, 3, 4 }), path));
    return path;
  }

  fixtures::TempFolder folder_;
  kelvora::ScopedOutputCapture console_;
};

TEST_F(Cli, HelpListsEveryCommand)
{
  EXPECT_EQ(runCli({ "--help" }), kelvora::cli::kSuccess);
  for (const auto& command : kelvora::cli::commands())
  {
    EXPECT_NE(console_.standardText().find(command.usage), std::string::npos) << command.name;
  }
}

TEST_F(Cli, BadUsageExitsWithTwo)
{
  const std::vector<std::vector<std::string>> cases = {
    {},                                             // no command
    { "frobnicate" },                               // unknown command
    { "info" },                                     // missing file
    { "convert", "in.vtk" },                        // missing output
    { "convert", "in.vtk", "out.vtk", "x.vtk" },    // one too many
    { "convert", "in.vtk", "out.stl", "--bianry" }, // unknown flag
  };
  for (const auto& arguments : cases)
  {
    EXPECT_EQ(runCli(arguments), kelvora::cli::kUsage) << ::testing::PrintToString(arguments);
  }
  EXPECT_NE(console_.errorText().find("Usage: kelvora-cli"), std::string::npos);
  EXPECT_EQ(console_.standardText(), "");
}

TEST_F(Cli, InfoPrintsTheReportWithLineFeeds)
{
  const std::string path = writeCloud();
  ASSERT_EQ(runCli({ "info", path }), kelvora::cli::kSuccess) << console_.errorText();
  const std::string out = console_.standardText();
  EXPECT_NE(out.find("Number of points: 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Sdev: 1.11803\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" 95% fractile: 4\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST_F(Cli, InfoGoesOnAfterAnUnreadableFileAndFails)
{
  const std::string good = writeCloud();
  const std::string missing = folder_.file("missing.vtk");
  EXPECT_EQ(runCli({ "info", missing, good }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Could not read file"), std::string::npos);
  EXPECT_NE(console_.standardText().find("Number of points: 4"), std::string::npos);
}

TEST_F(Cli, ConvertWritesTheFormatOfTheExtension)
{
  const std::string input = folder_.file("box.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::triangulatedBox(), input));
  const std::string output = folder_.file("box.stl");
  ASSERT_EQ(runCli({ "convert", input, output, "--binary" }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_NE(fixtures::readFile(output).rfind("solid", 0), 0u) << "binary STL";
  EXPECT_EQ(ReadPolyData(output)->GetNumberOfPolys(), 12);
}

TEST_F(Cli, ConvertFailuresExitWithOne)
{
  const std::string input = writeCloud();
  EXPECT_EQ(runCli({ "convert", input, folder_.file("out.abc") }), kelvora::cli::kFailure);
  EXPECT_NE(console_.standardText().find("Unknown extension abc\n"), std::string::npos);
  EXPECT_NE(console_.errorText().find("Could not write file"), std::string::npos);

  EXPECT_EQ(runCli({ "convert", folder_.file("absent.vtk"), folder_.file("out.vtk") }),
    kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Could not read file"), std::string::npos);

  EXPECT_EQ(runCli({ "convert", input, "/nonexistent/folder/out.vtk" }), kelvora::cli::kFailure);
}
// ---- processing operations -----------------------------------------------------------------

TEST_F(Cli, EveryProcessingOperationHasASubcommand)
{
  for (const char* name : { "compare", "find-closest-points", "merge-points", "merge-all-sets",
         "project", "random-resample", "subsample", "smooth", "decimate", "subdivide",
         "feature-edges", "connectivity", "close-holes", "scalar-threshold", "scalar-filter",
         "create-cube", "create-cylinder", "create-sphere", "create-trapezoid", "cut", "mirror",
         "flip-object", "icp" })
  {
    const kelvora::OperationDescription* operation = kelvora::findOperation(name);
    ASSERT_NE(operation, nullptr) << name;
    EXPECT_EQ(runCli({ name, "--help" }), kelvora::cli::kSuccess) << name;
  }
}

TEST_F(Cli, OperationOptionsReachTheSceneAndNamesArePrinted)
{
  const std::string input = folder_.file("head.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(), input));
  ASSERT_EQ(
    runCli({ "smooth", input, "--method", "laplacian", "--iterations=0", "--boundary-smoothing" }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(console_.standardText(),
    "head_LaplacianSmooth_it_0_relax_0.01_BoundarySmooth_1_FeatureEdgeSmooth_0_FeatureAngle_30\n");
}

TEST_F(Cli, OperationResultsAreSavedToAFileOrAFolder)
{
  const std::string head = folder_.file("head.vtk");
  const std::string scan = folder_.file("scan.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::flatGrid(2, 1, 1), head));
  ASSERT_TRUE(WriteLegacy(fixtures::flatGrid(4, 2, 0), scan));
  const std::string single = folder_.file("compared.vtk");
  ASSERT_EQ(runCli({ "compare", head, scan, "--signed", "-o", single }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_NE(
    console_.standardText().find("head_ComparedTo_scan\nNumber of points: 9\n"), std::string::npos)
    << console_.standardText();
  EXPECT_NE(console_.standardText().find(" Average: 1\n"), std::string::npos);
  EXPECT_EQ(ReadPolyData(single)->GetNumberOfPoints(), 9);

  const std::string folder = folder_.file("projected");
  ASSERT_EQ(
    runCli({ "project", head, scan, "--displacement", "-o", folder }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(ReadPolyData(folder + "/head_ProjectedTo_scan.vtk")->GetNumberOfPolys(), 8);
  EXPECT_EQ(
    ReadPolyData(folder + "/head_ProjectedTo_scan_displacements.vtk")->GetNumberOfVerts(), 9);
}

TEST_F(Cli, OperationFailuresAndBadOptions)
{
  const std::string cloud = writeCloud();
  // A message box's text goes to stderr with exit code 1.
  EXPECT_EQ(runCli({ "compare", cloud }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Selected objects not valid!"), std::string::npos);
  EXPECT_EQ(runCli({ "cut", cloud }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("No plane!"), std::string::npos);

  const std::vector<std::vector<std::string>> badUsage = {
    { "smooth", cloud, "--iterations", "2000000" }, // outside the dialog's range
    { "smooth", cloud, "--iterations", "many" },
    { "smooth", cloud, "--method", "gaussian" },
    { "smooth", cloud, "--frobnicate" },
    { "cut", cloud, "--normal", "0,0" },
    { "decimate", cloud, "--factor", "1.5" },
  };
  for (const auto& arguments : badUsage)
  {
    EXPECT_EQ(runCli(arguments), kelvora::cli::kUsage) << ::testing::PrintToString(arguments);
  }
}

TEST_F(Cli, IcpPrintsTheMatrixAndAppliesToTheThirdFile)
{
  const std::string scan = folder_.file("scan.vtk");
  const std::string model = folder_.file("model.vtk");
  const std::string other = folder_.file("other.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 16), scan));
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 24), model));
  ASSERT_TRUE(WriteLegacy(fixtures::pointCloud(3), other));
  ASSERT_EQ(runCli({ "icp", scan, model, other, "--apply", "other", "--no-errors" }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  const std::string out = console_.standardText();
  EXPECT_EQ(out.rfind("other_ICPAlignedTo_model\n", 0), 0u) << out;
  EXPECT_NE(out.find("Matrix:\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n0 0 0 1\n"), std::string::npos) << out;
}

TEST_F(Cli, CheckOptionsThatDefaultOnCanBeTurnedOff)
{
  const std::string input = folder_.file("ball.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(), input));
  const std::string output = folder_.file("points.vtk");
  ASSERT_EQ(
    runCli({ "random-resample", input, "--points", "50", "--no-copy-normals", "-o", output }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  auto points = ReadPolyData(output);
  EXPECT_EQ(points->GetNumberOfPoints(), 50);
  EXPECT_EQ(points->GetPointData()->GetNormals(), nullptr);
}
} // namespace
