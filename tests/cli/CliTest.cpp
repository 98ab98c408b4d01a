/*
 * Drives the kelvora-cli command line through googletest and checks its contract: exit code,
 * results on standard output, messages on standard error and the files left behind. A typical test
 * writes small VTK inputs into the fixture's temporary folder, passes an argument list to runCli
 * inside the test process, then compares the captured text and reads saved files back. The
 * fixture's capture gathers text over a whole test, so checks that need one run's text alone open
 * a capture of their own. Refusals share expectRefused, which takes its cases from a RefusedRun
 * table. Where a real terminal, separate stream files or a signal matter, helpers fork and start
 * the built program instead. Small geometry helpers supply clouds and measure fields against a
 * sphere whose true distances are known.
 */
#include "../reconstruction/CloudFixtures.h"
#include "C3DScene.h"
#include "CliCommands.h"
#include "ConsoleOutput.h"
#include "DistanceFieldStage.h"
#include "FileReplacement.h"
#include "Fixtures.h"
#include "OperationCatalogue.h"
#include "SurfaceChecks.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"

#include <vtkAppendPolyData.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPNGReader.h>
#include <vtkPointData.h>
#include <vtkPoints.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using kelvora::cli::runCli;

/// A command line that must be refused: its exit code and a part of its message.
struct RefusedRun
{
  // Starts with the command name, as runCli expects; the name of the program itself is not part of
  // the list.
  std::vector<std::string> arguments;
  int exitCode;
  const char* message;
};

/// Runs `run` and checks that it exits with its code, says why on standard error and prints
/// nothing on standard output.
void expectRefused(const RefusedRun& run)
{
  // Opened for this run alone, so the text examined below cannot come from an earlier command of
  // the same test. The fixture's console_ would still hold such text, and a message left there
  // could satisfy the search by accident.
  kelvora::ScopedOutputCapture console;
  const std::string shown = ::testing::PrintToString(run.arguments);
  EXPECT_EQ(runCli(run.arguments), run.exitCode) << shown;
  EXPECT_NE(console.errorText().find(run.message), std::string::npos) << shown << "\n"
                                                                      << console.errorText();
  EXPECT_FALSE(console.errorText().empty()) << shown;
  EXPECT_EQ(console.standardText(), "") << shown;
}

// Googletest builds a new fixture object for each test, so each one starts with a new folder and a
// new capture. File names such as cloud.vtk can therefore repeat from test to test without
// clashing. Tests that call writeCloud twice would write the same path again.
class Cli : public testing::Test
{
protected:
  /// A legacy file holding the four-point cloud with scalars 1, 2, 3, 4.
  std::string writeCloud()
  {
    const std::string path = folder_.file("cloud.vtk");
    // EXPECT rather than ASSERT because the ASSERT macros contain a plain return and so compile
    // only in functions that return void. A failed write is still recorded, and the test goes on
    // with the path.
    EXPECT_TRUE(WriteLegacy(fixtures::pointCloudWithScalars({ 1, 2, 3, 4 }), path));
    return path;
  }

  fixtures::TempFolder folder_;
  // Gathers text from its construction on and is not emptied between commands. A test that calls
  // runCli several times sees all the earlier output again, so exact comparisons either list
  // everything printed so far or use a local capture.
  kelvora::ScopedOutputCapture console_;
};

TEST_F(Cli, HelpListsEveryCommand)
{
  EXPECT_EQ(runCli({ "--help" }), kelvora::cli::kSuccess);
  // Walks the program's own command table, so a command added there is covered without touching
  // this test, and fails it if its usage line does not show up in the general help.
  for (const auto& command : kelvora::cli::commands())
  {
    EXPECT_NE(console_.standardText().find(command.usage), std::string::npos) << command.name;
  }
}

TEST_F(Cli, BadUsageExitsWithTwo)
{
  // The test creates neither in.vtk nor out.vtk. Getting kUsage instead of kFailure shows that the
  // number of arguments and the flags are judged before a file is opened.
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
  // One look after the loop is enough, since the capture holds the output of all the runs: a
  // single character printed by any of them on the standard output would show here.
  EXPECT_EQ(console_.standardText(), "");
}

TEST_F(Cli, InfoPrintsTheReportWithLineFeeds)
{
  const std::string path = writeCloud();
  ASSERT_EQ(runCli({ "info", path }), kelvora::cli::kSuccess) << console_.errorText();
  const std::string out = console_.standardText();
  EXPECT_NE(out.find("Number of points: 4\n"), std::string::npos) << out;
  // The population formula, dividing by n: for 1, 2, 3, 4 the mean is 2.5, the squared deviations
  // add up to 2.25 + 0.25 + 0.25 + 2.25 = 5, and the root of 5 / 4 is 1.11803. Dividing by n - 1
  // would give 1.29099 and fail.
  EXPECT_NE(out.find(" Sdev: 1.11803\n"), std::string::npos) << out;
  // The fractile is one of the values present, here the largest. Interpolating between the
  // neighbours 3 and 4 would give 3.85 instead.
  EXPECT_NE(out.find(" 95% fractile: 4\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

TEST_F(Cli, InfoGoesOnAfterAnUnreadableFileAndFails)
{
  const std::string good = writeCloud();
  const std::string missing = folder_.file("missing.vtk");
  // The unreadable file comes first on purpose of the check: only a command that carries on after
  // the error can still print the report of the second file. The exit code tells of the failure
  // although one report succeeded.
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
  // An ASCII STL file starts with the word "solid". Searching backwards from position 0 can match
  // only at the very start, so the result is 0 for a text file and npos for any other beginning.
  EXPECT_NE(fixtures::readFile(output).rfind("solid", 0), 0u) << "binary STL";
  // Six faces of two triangles each, so no facet was lost on the way through the STL file.
  EXPECT_EQ(ReadPolyData(output)->GetNumberOfPolys(), 12);
}

TEST_F(Cli, ConvertWritesCompressedPcdAndWarnsAboutOptionsTheFormatIgnores)
{
  const std::string input = writeCloud();
  const std::string compressed = folder_.file("cloud.pcd");
  ASSERT_EQ(runCli({ "convert", input, compressed, "--compressed" }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_NE(fixtures::readFile(compressed).find("DATA binary_compressed\n"), std::string::npos);
  EXPECT_EQ(
    ReadPolyData(compressed)->GetNumberOfPoints(), ReadPolyData(input)->GetNumberOfPoints());
  // Has to come before the next conversion, which does cause warnings: the capture keeps them, and
  // the check for silence could not pass after that.
  EXPECT_EQ(console_.errorText(), "");

  const std::string obj = folder_.file("cloud.obj");
  // Flags that do not suit the output format are reported but do not stop the conversion, hence
  // kSuccess. The same two flags together are harmless here because neither applies to .obj.
  ASSERT_EQ(runCli({ "convert", input, obj, "--binary", "--ascii" }), kelvora::cli::kSuccess);
  EXPECT_NE(console_.errorText().find(
              "Warning: --binary applies to .stl files only and is ignored for " + obj),
    std::string::npos);
  EXPECT_NE(
    console_.errorText().find("Warning: --ascii applies to .pcd files only"), std::string::npos);

  // For a .pcd output --ascii and --compressed both apply and contradict each other, so the
  // request is refused as a usage mistake instead of letting one of them win silently.
  expectRefused({ { "convert", input, compressed, "--ascii", "--compressed" }, kelvora::cli::kUsage,
    "two forms of PCD" });
  // An unknown extension names every one the program writes.
  EXPECT_EQ(runCli({ "convert", input, folder_.file("out.abc") }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find(".pcd or .xyz"), std::string::npos);
}

TEST_F(Cli, ConvertFailuresExitWithOne)
{
  const std::string input = writeCloud();
  // For convert an unknown extension counts as a failure to write and gives kFailure. The
  // processing commands answer the same extension after -o with kUsage, as
  // UsageMistakesExitWithTwoAndTheCommandsUsage checks, so the two codes must not be unified
  // without changing both tests.
  EXPECT_EQ(runCli({ "convert", input, folder_.file("out.abc") }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Unknown extension abc\n"), std::string::npos);
  EXPECT_NE(console_.errorText().find("Could not write file " + folder_.file("out.abc")),
    std::string::npos);
  EXPECT_EQ(console_.standardText(), "");

  EXPECT_EQ(runCli({ "convert", folder_.file("absent.vtk"), folder_.file("out.vtk") }),
    kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Could not read file " + folder_.file("absent.vtk")),
    std::string::npos);

  // The input is readable this time, so the failure can only come from the output side, where the
  // folder does not exist.
  EXPECT_EQ(runCli({ "convert", input, "/nonexistent/folder/out.vtk" }), kelvora::cli::kFailure);
}
// ---- processing operations -----------------------------------------------------------------

TEST_F(Cli, EveryProcessingOperationHasASubcommand)
{
  // The names are spelled out instead of being taken from the catalogue. A loop over the catalogue
  // would shrink along with it and could not notice an operation that was dropped or renamed.
  for (const char* name : { "compare", "find-closest-points", "merge-points", "merge-all-sets",
         "project", "random-resample", "subsample", "smooth", "decimate", "subdivide",
         "feature-edges", "connectivity", "close-holes", "scalar-threshold", "scalar-filter",
         "create-cube", "create-cylinder", "create-sphere", "create-trapezoid", "cut", "mirror",
         "flip-object", "icp" })
  {
    const kelvora::OperationDescription* operation = kelvora::findOperation(name);
    // Stops the test at the first unknown name, since running the help of a command that is not
    // there would only add a second, less clear failure.
    ASSERT_NE(operation, nullptr) << name;
    EXPECT_EQ(runCli({ name, "--help" }), kelvora::cli::kSuccess) << name;
  }
}

TEST_F(Cli, OperationOptionsReachTheSceneAndNamesArePrinted)
{
  const std::string input = folder_.file("head.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(), input));
  // Uses three ways to give an option in one call: a value as the next argument, a value joined
  // with '=', and a bare flag. Zero iterations is the lower end of the permitted range and must be
  // accepted.
  ASSERT_EQ(
    runCli({ "smooth", input, "--method", "laplacian", "--iterations=0", "--boundary-smoothing" }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  // The result's name records the settings, which makes it a cheap probe of what reached the
  // scene: it_0 comes from --iterations=0 and BoundarySmooth_1 from the flag, while relax_0.01 is
  // the default that was left alone.
  EXPECT_EQ(console_.standardText(),
    "head_LaplacianSmooth_it_0_relax_0.01_BoundarySmooth_1_FeatureEdgeSmooth_0_FeatureAngle_30\n");
}

TEST_F(Cli, OneOutputFileForSeveralResultsIsAUsageError)
{
  // Two boxes apart: connectivity in its all-regions mode gives one result each.
  const double left[3] = { 0, 0, 0 };
  const double right[3] = { 5, 0, 0 };
  // Appending puts both boxes into one data set that still consists of two unconnected parts, so a
  // single input file is enough to make connectivity give two results.
  vtkNew<vtkAppendPolyData> boxes;
  boxes->AddInputData(fixtures::triangulatedBox(1, left));
  boxes->AddInputData(fixtures::triangulatedBox(1, right));
  boxes->Update();
  const std::string input = folder_.file("boxes.vtk");
  ASSERT_TRUE(WriteLegacy(boxes->GetOutput(), input));
  const std::string file = folder_.file("parts.vtk");
  expectRefused({ { "connectivity", input, "-o", file }, kelvora::cli::kUsage,
    "names one file, but connectivity gives several results" });
  // Besides showing that nothing was saved, this makes the later check meaningful: the file found
  // after the second run must have been written by that run.
  EXPECT_FALSE(std::filesystem::exists(file));
  // One result fits one file.
  ASSERT_EQ(
    runCli({ "connectivity", input, "--mode", "largest", "-o", file }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST_F(Cli, OperationResultsAreSavedToAFileOrAFolder)
{
  const std::string head = folder_.file("head.vtk");
  const std::string scan = folder_.file("scan.vtk");
  // A grid of 2 x 2 cells has 3 x 3 = 9 points and, with two triangles per cell, 8 polygons. It
  // lies at height 1 over the larger, 4 x 4 cell grid at height 0, so each of its points has a
  // signed distance of exactly 1 to the target. The numbers expected below follow from this.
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

  // A name without an extension stands for a folder. It does not exist yet and is made by the
  // command, and the two results are saved in it under their own names.
  const std::string folder = folder_.file("projected");
  ASSERT_EQ(
    runCli({ "project", head, scan, "--displacement", "-o", folder }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(ReadPolyData(folder + "/head_ProjectedTo_scan.vtk")->GetNumberOfPolys(), 8);
  // The displacements are saved as a second result with one vertex cell for each of the 9
  // projected points.
  EXPECT_EQ(
    ReadPolyData(folder + "/head_ProjectedTo_scan_displacements.vtk")->GetNumberOfVerts(), 9);
}

TEST_F(Cli, CompareWritesAnInspectionReport)
{
  const std::string head = folder_.file("head.vtk");
  const std::string scan = folder_.file("scan.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::flatGrid(2, 1, 1), head));
  ASSERT_TRUE(WriteLegacy(fixtures::flatGrid(4, 2, 0), scan));
  const std::string report = folder_.file("report");
  // The report folder is not created beforehand. With a tolerance of 0.5 and signed distances of 1
  // the whole surface counts as being above, which is the fraction 1 looked for in the summary.
  ASSERT_EQ(runCli({ "compare", head, scan, "--signed", "--report", report, "--tolerance", "0.5",
              "--views", "top,front" }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_NE(console_.standardText().find("head_ComparedTo_scan\n"), std::string::npos);
  for (const char* file : { "report.html", "histogram.png", "heatmap_top.png", "heatmap_front.png",
         "distances.csv", "summary.json" })
  {
    EXPECT_TRUE(std::filesystem::is_regular_file(report + "/" + file)) << file;
  }
  // Only the views asked for with --views are drawn; left was not among them.
  EXPECT_FALSE(std::filesystem::exists(report + "/heatmap_left.png"));
  // Every point lies 1 above the target: all above the tolerance.
  const std::string summary = fixtures::readFile(report + "/summary.json");
  EXPECT_NE(summary.find("\"above\": 1,"), std::string::npos) << summary;
  EXPECT_NE(summary.find("\"tolerance\": 0.5,"), std::string::npos) << summary;
}

TEST_F(Cli, ReportMistakesAreRefusedBeforeAnyInputIsRead)
{
  // The inputs do not exist: a refusal that names the report shows it came first.
  const std::string absent = folder_.file("absent.vtk");
  // A regular file put where a folder is needed, used both as the report path and as the parent of
  // one. The report folder itself may be absent, as CompareWritesAnInspectionReport shows, but its
  // parent has to exist, hence the refusal of missing/report.
  const std::string file = folder_.write("plain.txt", "x");
  const std::string folder = folder_.file("report");
  for (const RefusedRun& run : std::vector<RefusedRun>{
         { { "compare", absent, absent, "--report", file + "/sub" }, kelvora::cli::kFailure,
           "is not a folder" },
         { { "compare", absent, absent, "--report", file }, kelvora::cli::kFailure,
           "Could not write file " },
         { { "compare", absent, absent, "--report", folder_.file("missing/report") },
           kelvora::cli::kFailure, "does not exist" },
         { { "compare", absent, absent, "--report", folder, "--views", "front,side" },
           kelvora::cli::kUsage, "no view called 'side'" },
         { { "compare", absent, absent, "--tolerance", "0.1" }, kelvora::cli::kUsage,
           "give --report DIR too" },
         { { "compare", absent, absent, "--report", folder, "--tolerance", "0" },
           kelvora::cli::kUsage, "greater than 0" },
       })
  {
    expectRefused(run);
    // Runs the refused command a second time to look for a message that must not appear, which
    // expectRefused cannot express. The repeat meets the same state because a refusal leaves
    // nothing behind.
    kelvora::ScopedOutputCapture console;
    runCli(run.arguments);
    EXPECT_EQ(console.errorText().find("Could not read file"), std::string::npos)
      << console.errorText();
  }
  // Covers the cases that name a usable report folder but have another mistake: the folder must
  // not be created before the remaining options have been accepted.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(Cli, OperationFailuresAndBadOptions)
{
  const std::string cloud = writeCloud();
  // A message box's text goes to stderr with exit code 1.
  EXPECT_EQ(runCli({ "compare", cloud, cloud, "--target", "0" }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Target must be a triangulated surface"), std::string::npos);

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

TEST_F(Cli, BadValuesAndPathsAreRefusedOnceBeforeAnyWork)
{
  const std::string cloud = writeCloud();
  const std::string folder = folder_.folder();
  const std::vector<RefusedRun> refused = {
    { { "smooth", cloud, "-o", "" }, kelvora::cli::kUsage, "-o needs a file or folder name" },
    { { "reconstruct", folder_.file("absent.ply"), "--output-folder", "/nonexistent/folder" },
      kelvora::cli::kFailure, "The folder /nonexistent/folder given with --output-folder" },
    { { "info", folder }, kelvora::cli::kFailure, "not a regular file" },
    { { "convert", cloud, folder }, kelvora::cli::kFailure, "is a folder" },
  };
  for (const RefusedRun& run : refused)
  {
    expectRefused(run);
  }
  // One message each: the missing folder before the missing input, and no stray "Unknown
  // extension" line before the folder's reason.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
         { "reconstruct", folder_.file("absent.ply"), "--output-folder", "/nonexistent/folder" },
         { "info", folder }, { "convert", cloud, folder } })
  {
    kelvora::ScopedOutputCapture console;
    runCli(arguments);
    const std::string text = console.errorText();
    // Each message ends with one line feed, so one line feed means one message. The kUsage case of
    // the list above is left out here because such mistakes bring the command's usage text with
    // them.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
}

TEST_F(Cli, IcpPrintsTheMatrixAndAppliesToTheThirdFile)
{
  const std::string scan = folder_.file("scan.vtk");
  const std::string model = folder_.file("model.vtk");
  const std::string other = folder_.file("other.vtk");
  // Two spheres of the same radius but with different resolutions: the registration has real work
  // to do on points that do not coincide. The third file only has to be carried along by the
  // result.
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 16), scan));
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 24), model));
  ASSERT_TRUE(WriteLegacy(fixtures::pointCloud(3), other));
  // --apply takes the name of a loaded surface, which is its file name without the extension. The
  // aligned result is then named after that surface, not after the scan that was registered.
  ASSERT_EQ(runCli({ "icp", scan, model, other, "--apply", "other", "--no-errors" }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  const std::string out = console_.standardText();
  // Looks only at position 0, so the name must be the very first thing printed, ahead of the
  // matrix.
  EXPECT_EQ(out.rfind("other_ICPAlignedTo_model\n", 0), 0u) << out;
  EXPECT_NE(out.find("Matrix:\n"), std::string::npos) << out;
  // The last row of a 4 x 4 matrix for a transform without perspective. The line feeds on both
  // sides make sure that it is a row by itself and not the tail of a longer line.
  EXPECT_NE(out.find("\n0 0 0 1\n"), std::string::npos) << out;
}

TEST_F(Cli, CheckOptionsThatDefaultOnCanBeTurnedOff)
{
  const std::string input = folder_.file("ball.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(), input));
  const std::string output = folder_.file("points.vtk");
  // An option that is on by default is switched off by putting "no-" before its name. The
  // resampled cloud must then come back without a normals array, for which GetNormals returns
  // null.
  ASSERT_EQ(
    runCli({ "random-resample", input, "--points", "50", "--no-copy-normals", "-o", output }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  auto points = ReadPolyData(output);
  EXPECT_EQ(points->GetNumberOfPoints(), 50);
  EXPECT_EQ(points->GetPointData()->GetNormals(), nullptr);
}
// ---- command-line manners -------------------------------------------------------------------

TEST_F(Cli, UsageMistakesExitWithTwoAndTheCommandsUsage)
{
  const std::string cloud = writeCloud();
  struct Case
  {
    std::vector<std::string> arguments;
    const char* problem;
  };
  // Surfaces are numbered from 0 in the order of the input files, so --surface 1 means the second
  // file and a single input is one too few. A required option that was left out is named in the
  // message along with the form of its value, and a number out of range is answered with the range
  // it must lie in.
  const Case cases[] = {
    { { "smooth" }, "no input file given" },
    { { "info" }, "too few arguments for info" },
    { { "merge-all-sets" }, "no input file given" },
    { { "compare", cloud }, "compare needs 2 input files here, not 1" },
    { { "icp", cloud }, "icp needs 2 input files here, not 1" },
    { { "smooth", cloud, "--surface", "1" }, "smooth needs 2 input files here, not 1" },
    { { "smooth", cloud, "--surface", "-1" }, "Please enter an integer" },
    { { "cut", cloud }, "cut needs --origin X,Y,Z" },
    { { "cut", cloud, "--origin", "0,0,0" }, "cut needs --normal X,Y,Z" },
    { { "mirror", cloud, "--normal", "0,0,1" }, "mirror needs --origin X,Y,Z" },
    { { "cut", cloud, "--origin", "0,0,0", "--normal", "0,0,0" }, "--normal must not be zero" },
    { { "random-resample", cloud, "--points", "0" }, "Please enter an integer of at least 1." },
    { { "subsample", cloud, "--points", "-4" }, "Please enter an integer of at least 1." },
    { { "subdivide", cloud, "--subdivisions", "-1" }, "Please enter an integer of at least 0." },
    { { "create-sphere", "--radius", "-1" }, "Please enter a number greater than 0." },
    { { "create-cylinder", "--resolution", "-5" }, "Please enter an integer between 3 and 512." },
    { { "smooth", cloud, "-o", folder_.file("out.abc") }, "unknown extension 'abc'" },
  };
  for (const Case& c : cases)
  {
    kelvora::ScopedOutputCapture console;
    EXPECT_EQ(runCli(c.arguments), kelvora::cli::kUsage) << ::testing::PrintToString(c.arguments);
    const std::string error = console.errorText();
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
    // The first argument is the command, so this asks for the usage of that very command and not
    // the general one. The space after the name keeps a longer command name with the same
    // beginning from matching.
    EXPECT_NE(error.find("Usage: kelvora-cli " + c.arguments[0] + " "), std::string::npos) << error;
    EXPECT_EQ(console.standardText(), "") << ::testing::PrintToString(c.arguments);
  }
}

TEST_F(Cli, SubcommandHelpShowsDefaultsAndRanges)
{
  struct Case
  {
    const char* command;
    // Pieces of text searched for one by one, so neither their order nor the spacing between them
    // is fixed.
    std::vector<const char*> lines;
  };
  const Case cases[] = {
    { "subdivide",
      { "--subdivisions N", "(default 1; range: at least 0)", "--method linear|butterfly|loop",
        "default linear" } },
    { "random-resample",
      { "--points N", "(default 1000; range: at least 1)", "--no-copy-normals",
        "Copy normals (default on" } },
    { "smooth",
      { "--iterations N", "(default 20; range: 0 to 1000000)", "--relaxation X",
        "(default 0.01; range: any number)" } },
    { "create-sphere",
      { "--radius X", "(default 1; range: greater than 0)", "--center X,Y,Z", "(default 0,0,0)" } },
    { "cut", { "--normal X,Y,Z", "(required; not zero)", "-o OUT" } },
    { "icp",
      { "--max-mean-error X", "(default 0.001; range: at least 0)",
        "move less than this in one iteration", "in model units", "lower it for a tighter fit" } },
    { "convert", { "--binary", "default off" } },
  };
  // The help of one command with each option on one line (explanations wrap onto indented lines).
  const auto helpOf = [](const std::string& command)
  {
    kelvora::ScopedOutputCapture console;
    EXPECT_EQ(runCli({ command, "--help" }), kelvora::cli::kSuccess) << command;
    // A line feed followed by five or more spaces marks the continuation of a wrapped explanation
    // and becomes one space. Option lines are indented by two spaces only and therefore stay on
    // lines of their own, which the search for "\n  --" further down relies on.
    return std::regex_replace(console.standardText(), std::regex("\n {5,}"), " ");
  };
  for (const Case& c : cases)
  {
    const std::string help = helpOf(c.command);
    for (const char* line : c.lines)
    {
      EXPECT_NE(help.find(line), std::string::npos) << c.command << ": " << line << "\n" << help;
    }
  }
  // Every option of every processing command is explained with its default or as required.
  for (const kelvora::OperationDescription& operation : kelvora::operationCatalogue())
  {
    const std::string help = helpOf(operation.name);
    for (const kelvora::OperationField& field : operation.fields)
    {
      // A check option that is on by default is listed in its negative form, since that is the one
      // a user would type: copy-normals appears as --no-copy-normals. Options of other types, and
      // checks that are off, are listed under their plain name.
      const auto at = help.find("\n  --" +
        (field.type == kelvora::FieldType::Check && field.defaultValue != 0 ? "no-" + field.option
                                                                            : field.option));
      ASSERT_NE(at, std::string::npos) << operation.name << " --" << field.option;
      // The position found is that of the line feed before the option, so the line starts one
      // further on. With the line feed at 10 and the next one at 40 this takes 29 characters, 11
      // to 39. If no further line feed follows, the huge length is cut at the end of the text by
      // substr.
      const std::string line = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
      EXPECT_TRUE(
        line.find("default") != std::string::npos || line.find("required") != std::string::npos)
        << operation.name << ": " << line;
    }
  }
}

TEST_F(Cli, ExistingFolderTakesEvenASingleResult)
{
  const std::string input = folder_.file("head.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 12), input));
  const std::string results = folder_.file("results");
  std::filesystem::create_directories(results);
  // The folder exists already, so it receives the result under the surface's own name although
  // there is only one. The default of one subdivision shows as the _1 in that name.
  ASSERT_EQ(runCli({ "subdivide", input, "-o", results }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(console_.standardText(), "head_LinearSubdivided_1\n");
  const auto saved = ReadPolyData(results + "/head_LinearSubdivided_1.vtk");
  ASSERT_NE(saved, nullptr);
  // Linear subdivision splits each triangle at its edge midpoints into four, so one pass
  // multiplies the number of polygons by 4.
  EXPECT_EQ(saved->GetNumberOfPolys(), 4 * fixtures::sphere(1, 12)->GetNumberOfPolys());

  // A path without an extension names a folder; a file in its way is found before any work.
  const std::string blocked = folder_.write("blocked", "not a folder");
  kelvora::ScopedOutputCapture console;
  EXPECT_EQ(runCli({ "subdivide", input, "-o", blocked }), kelvora::cli::kFailure);
  EXPECT_NE(console.errorText().find("a file of that name exists"), std::string::npos);
  EXPECT_EQ(console.standardText(), "");
  // The file that stood in the way of the folder must be neither replaced nor changed by the
  // refusal.
  EXPECT_EQ(fixtures::readFile(blocked), "not a folder");
}

TEST_F(Cli, FailedOperationsWriteNothingAndExitWithOne)
{
  // A point cloud has no triangles to subdivide; an edge shared by three triangles cannot be.
  const std::string cloud = writeCloud();
  const std::string output = folder_.file("out.vtk");
  EXPECT_EQ(runCli({ "subdivide", cloud, "-o", output }), kelvora::cli::kFailure);
  EXPECT_NE(
    console_.errorText().find("cloud has no polygons; subdivision needs a triangle surface"),
    std::string::npos)
    << console_.errorText();
  // Checked before the second attempt as well as after it, because both use the same output path
  // and a file left by the first would otherwise be blamed on the second.
  EXPECT_FALSE(std::filesystem::exists(output));

  // Three triangles that all use the edge between points 0 and 1, like pages on the spine of a
  // book: (0, 1, 2), (1, 0, 3) and (0, 1, 4). In the legacy format "POLYGONS 3 12" announces 3
  // cells and 12 integers, since each triangle takes a count and three point indices. Both numbers
  // must be kept in step when the cells are edited.
  const std::string book = folder_.write("book.vtk",
    "# vtk DataFile Version 3.0\nbook\nASCII\nDATASET POLYDATA\nPOINTS 5 float\n"
    "0 0 0 1 0 0 0.5 1 0 0.5 -1 0 0.5 0 1\nPOLYGONS 3 12\n3 0 1 2\n3 1 0 3\n3 0 1 4\n");
  EXPECT_EQ(runCli({ "subdivide", book, "-o", output }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Subdividing book failed: Dataset is non-manifold"),
    std::string::npos)
    << console_.errorText();
  EXPECT_FALSE(std::filesystem::exists(output));
  EXPECT_EQ(console_.standardText(), "");
}

TEST_F(Cli, DiagnosticsGoToStandardErrorSoResultsCanBePiped)
{
  // Three separate balls: three regions, each reported by a diagnostic line.
  vtkNew<vtkAppendPolyData> append;
  // Balls of radius 1 with centres 5 apart leave gaps of 3, so no two of them touch. Each pass
  // moves a ball of its own in place, and the append filter keeps a reference to it after the
  // local pointer is gone.
  for (const double x : { 0.0, 5.0, 10.0 })
  {
    auto ball = fixtures::sphere(1, 8);
    for (vtkIdType i = 0; i < ball->GetNumberOfPoints(); ++i)
    {
      double p[3];
      ball->GetPoint(i, p);
      ball->GetPoints()->SetPoint(i, p[0] + x, p[1], p[2]);
    }
    append->AddInputData(ball);
  }
  append->Update();
  const std::string input = folder_.file("balls.vtk");
  ASSERT_TRUE(WriteLegacy(append->GetOutput(), input));
  ASSERT_EQ(runCli({ "connectivity", input }), kelvora::cli::kSuccess) << console_.errorText();
  // An exact comparison: a single diagnostic line on the standard output would end up in whatever
  // reads the names from a pipe.
  EXPECT_EQ(console_.standardText(), "balls_connect0\nballs_connect1\nballs_connect2\n");
  EXPECT_NE(console_.errorText().find("UsedIDs size: "), std::string::npos) << console_.errorText();

  // Outside kelvora-cli the same lines stay on the standard output.
  kelvora::ScopedOutputCapture desktop;
  // Called after runCli has returned in the same process. The text arriving on the standard output
  // shows that sending diagnostics to the error stream lasts no longer than the command itself.
  kelvora::writeOutput("progress\n");
  EXPECT_EQ(desktop.standardText(), "progress\n");
}

TEST_F(Cli, IcpMatrixReadsBackExactly)
{
  // The scan is the model shifted and turned a little, so the matrix holds no round numbers.
  auto scan = fixtures::sphere(1, 16);
  for (vtkIdType i = 0; i < scan->GetNumberOfPoints(); ++i)
  {
    double p[3];
    scan->GetPoint(i, p);
    const double angle = 0.05;
    // Turns the point by 0.05 radians about the z axis, shifts it by (0.123, -0.071, 0) and
    // stretches z by 1.1. Because of the stretch the scan is no exact moved copy of the model.
    scan->GetPoints()->SetPoint(i, std::cos(angle) * p[0] - std::sin(angle) * p[1] + 0.123,
      std::sin(angle) * p[0] + std::cos(angle) * p[1] - 0.071, 1.1 * p[2]);
  }
  const std::string scanFile = folder_.file("scan.vtk");
  const std::string modelFile = folder_.file("model.vtk");
  ASSERT_TRUE(WriteLegacy(scan, scanFile));
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 24), modelFile));
  ASSERT_EQ(runCli({ "icp", scanFile, modelFile, "--no-errors" }), kelvora::cli::kSuccess)
    << console_.errorText();
  const std::string out = console_.standardText();
  const auto matrix = out.find("Matrix:\n");
  ASSERT_NE(matrix, std::string::npos) << out;
  // Skips the eight characters of "Matrix:\n". Reading with >> passes over spaces and line feeds
  // alike, so the sixteen numbers are taken row after row without regard to the line layout.
  std::istringstream numbers(out.substr(matrix + 8));
  std::array<double, 16> printed{};
  for (double& value : printed)
  {
    ASSERT_TRUE(numbers >> value) << out;
  }

  // The same registration run directly gives the transform the printed numbers must equal.
  C3DScene scene;
  // The scan has to be loaded first and the model second, in the order of the files on the command
  // line, because the operation tells its surfaces apart by their position in the scene.
  ASSERT_TRUE(scene.LoadFile(scanFile));
  ASSERT_TRUE(scene.LoadFile(modelFile));
  const kelvora::OperationDescription* icp = kelvora::findOperation("icp");
  kelvora::OperationValues values = kelvora::defaultValues(*icp);
  // Matches --no-errors of the command above, so that both runs use the same settings.
  values.set("errors", 0);
  ASSERT_TRUE(icp->run(scene, values));
  bool moved = false;
  for (std::size_t k = 0; k < 16; ++k)
  {
    // Compared without a tolerance. The printed text must carry enough digits for a double to be
    // read back unchanged; the usual six significant digits would fail for a matrix without round
    // numbers.
    EXPECT_EQ(printed[k], scene.GetLastICPMatrix()[k]) << k;
    // In a 4 x 4 matrix stored row by row the diagonal has the indices 0, 5, 10 and 15, so the
    // bracket is the identity matrix. At least one entry must differ from it, or the comparison
    // could pass on a registration that did nothing.
    moved = moved || std::abs(printed[k] - (k % 5 == 0 ? 1.0 : 0.0)) > 1e-3;
  }
  EXPECT_TRUE(moved) << out;
}
TEST_F(Cli, NormalCommandsPrintOnlyNamesAndCheckTheirInput)
{
  const std::string head = folder_.file("head.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 12), head));
  const std::string cloud = writeCloud();

  ASSERT_EQ(runCli({ "calculate-normals", head }), kelvora::cli::kSuccess) << console_.errorText();
  EXPECT_EQ(console_.standardText(), "head\n");
  ASSERT_EQ(
    runCli({ "calculate-normals", head, "--no-replace", "--flip" }), kelvora::cli::kSuccess);
  EXPECT_EQ(console_.standardText(), "head\nhead_normals\n");
  // The mesh conversion's progress lines stay off the standard output.
  ASSERT_EQ(runCli({ "visualise-normals", head, "--show-flipped-faces" }), kelvora::cli::kSuccess);
  EXPECT_EQ(console_.standardText(), "head\nhead_normals\nhead_LineNormals\n");
  EXPECT_NE(console_.errorText().find("No adjacent faces with flipped normals"), std::string::npos);

  EXPECT_EQ(runCli({ "calculate-normals", cloud }), kelvora::cli::kFailure);
  EXPECT_EQ(runCli({ "visualise-normals", cloud }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("No normals computed for object!"), std::string::npos);
  EXPECT_EQ(runCli({ "normals-from-camera", cloud }), kelvora::cli::kUsage);
  EXPECT_EQ(
    runCli({ "normals-from-camera", cloud, "--camera-position", "1,2" }), kelvora::cli::kUsage);
  // The same text as before the four refused commands, so none of them printed anything on the
  // standard output.
  EXPECT_EQ(console_.standardText(), "head\nhead_normals\nhead_LineNormals\n");

  // The cloud's points are (0, 0), (1, 0.5), (2, 0), (3, 0.5); the camera sits on the third.
  const std::string oriented = folder_.file("oriented.vtk");
  ASSERT_EQ(runCli({ "normals-from-camera", cloud, "--camera-position", "2,0,0", "-o", oriented }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(console_.standardText(), "head\nhead_normals\nhead_LineNormals\ncloud\n");
  vtkSmartPointer<vtkPolyData> saved = ReadPolyData(oriented);
  ASSERT_TRUE(saved && saved->GetPointData()->GetNormals());
  // Each normal points from its point to the camera at (2, 0, 0) and has length 1. Point 0 gives
  // (2, 0) and so 1; point 1 gives (1, -0.5), whose length is the root of 1.25; point 3 gives (-1,
  // -0.5), the same with the sign turned. Point 2 coincides with the camera: there is no
  // direction, and the normal must be zero instead of the result of a division by zero.
  const double expectedX[4] = { 1, 1 / std::sqrt(1.25), 0, -1 / std::sqrt(1.25) };
  for (vtkIdType i = 0; i < 4; ++i)
  {
    EXPECT_NEAR(saved->GetPointData()->GetNormals()->GetComponent(i, 0), expectedX[i], 1e-6) << i;
  }
}

} // namespace

TEST_F(Cli, RemeshPrintsOnlyTheNameAndTheEstimateOnlyTheNumber)
{
  const std::string input = folder_.file("scan.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 16), input));
  ASSERT_EQ(runCli({ "average-edge-length", input }), kelvora::cli::kSuccess)
    << console_.errorText();
  const std::string estimate = console_.standardText();
  ASSERT_FALSE(estimate.empty());
  ASSERT_EQ(estimate.back(), '\n');
  std::size_t used = 0;
  const double average = std::stod(estimate, &used);
  // The conversion must use up everything except the final line feed. A unit, a label or a second
  // number on the line would leave characters over and make the output useless for scripts.
  EXPECT_EQ(used, estimate.size() - 1) << estimate;
  EXPECT_GT(average, 0.1);
  EXPECT_LT(average, 0.4);

  // The estimate given back is the automatic length; the driver's lines go to the error stream.
  const std::string output = folder_.file("remeshed.vtk");
  // Hands the printed digits back as the option value, without the line feed, to check that the
  // output of one command can be used as the input of the other.
  ASSERT_EQ(runCli({ "remesh", input, "--edge-length", estimate.substr(0, used), "--replace", "-o",
              output }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(console_.standardText(), estimate + "scan_UniformRemeshed\n");
  // Iterations are numbered from 0, so It#9 belongs to the tenth. It shows both that the run went
  // through and that its progress lines are on the error stream.
  EXPECT_NE(console_.errorText().find("It#9 "), std::string::npos);
  EXPECT_NE(console_.errorText().find("Average edge length: "), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(Cli, RemeshAndEstimateFailures)
{
  const std::string input = folder_.file("scan.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 8), input));
  const std::string cloud = writeCloud();
  const std::string output = folder_.file("out.vtk");
  // The sphere has polygons but no scalars, and the cloud has scalars but no polygons, so each of
  // the two serves the refusal that needs its gap. Mistakes in the arguments give kUsage and
  // unsuitable or unreadable data gives kFailure.
  const RefusedRun cases[] = {
    { { "remesh", input, "--edge-length", "-1", "-o", output }, kelvora::cli::kUsage,
      "--edge-length -1: " },
    { { "remesh", input, "--edge-length" }, kelvora::cli::kUsage, "needs a value" },
    { { "remesh", cloud, "-o", output }, kelvora::cli::kFailure, "cloud has no polygons" },
    { { "remesh", input, "--use-scalars", "-o", output }, kelvora::cli::kFailure,
      "Selected object does not contain scalar values" },
    { { "remesh", input, "--surface", "1" }, kelvora::cli::kUsage, "needs 2 input files" },
    { { "average-edge-length", cloud }, kelvora::cli::kFailure,
      "Could not compute average edge length of selected object" },
    { { "average-edge-length", folder_.file("absent.vtk") }, kelvora::cli::kFailure,
      "Could not read file" },
    { { "average-edge-length" }, kelvora::cli::kUsage, "too few arguments" },
    { { "average-edge-length", input, input }, kelvora::cli::kUsage, "too many arguments" },
  };
  for (const RefusedRun& c : cases)
  {
    expectRefused(c);
  }
  // Several of the refused runs name this path, and none of them may create it.
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(Cli, PCANormalsAndTheirEstimatePrintOnlyResultsAndRefuseBadInput)
{
  // A grid of 31 x 31 points 0.2 apart.
  const std::string grid = folder_.file("grid.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::flatGrid(30, 3, 0, false), grid));
  ASSERT_EQ(
    runCli({ "estimate-pca-parameters", grid, "--radius-factor", "4" }), kelvora::cli::kSuccess)
    << console_.errorText();
  std::istringstream lines(console_.standardText());
  // The points are 6 / 30 = 0.2 apart. The search radius is the factor times that spacing, 4 x 0.2
  // = 0.8, and the two distances equal the spacing itself. The order of the entries matters too,
  // since the lines are read one after the other.
  const std::pair<const char*, double> expected[] = { { "search-radius", 0.8 },
    { "max-plane-distance", 0.2 }, { "min-component-size", 9 }, { "max-neighbour-distance", 0.2 } };
  for (const auto& [name, value] : expected)
  {
    std::string option;
    double number = 0;
    ASSERT_TRUE(lines >> option >> number) << console_.standardText();
    // The printed names are the option names without the dashes, so a line can be turned into
    // arguments for pca-normals.
    EXPECT_EQ(option, name);
    EXPECT_NEAR(number, value, 1e-5) << name;
  }
  std::string rest;
  // Trying to read one more word has to fail, which proves that nothing follows the four lines.
  EXPECT_FALSE(lines >> rest) << rest;

  // The oriented cloud of a sphere, saved with its normals, which point inwards.
  const std::string ball = folder_.file("ball.vtk");
  auto sphere = fixtures::sphere(5, 40);
  // Removes all point data from the sphere before it is written, so normals found in the output
  // can only have been computed by the command.
  sphere->GetPointData()->Initialize();
  ASSERT_TRUE(WriteLegacy(sphere, ball));
  const std::string output = folder_.file("oriented.vtk");
  kelvora::ScopedOutputCapture saving;
  ASSERT_EQ(runCli({ "pca-normals", ball, "--no-keep-largest-clique", "-o", output }),
    kelvora::cli::kSuccess)
    << saving.errorText();
  EXPECT_EQ(saving.standardText(), "ball_PCANormals\n");
  vtkSmartPointer<vtkPolyData> saved = ReadPolyData(output);
  ASSERT_TRUE(saved && saved->GetPointData()->GetNormals());
  // The command may leave points out, so the exact number is not fixed. Requiring more than half
  // keeps the loop below from passing on a handful of points or on none at all.
  ASSERT_GT(saved->GetNumberOfPoints(), sphere->GetNumberOfPoints() / 2);
  for (vtkIdType i = 0; i < saved->GetNumberOfPoints(); ++i)
  {
    double p[3];
    double n[3];
    saved->GetPoint(i, p);
    saved->GetPointData()->GetNormals()->GetTuple(i, n);
    // The sphere is centred on the origin, so the position of a point is also its outward
    // direction. A negative product with the normal therefore means inwards. ASSERT stops at the
    // first wrong point instead of printing a message for each of many.
    ASSERT_LT(p[0] * n[0] + p[1] * n[1] + p[2] * n[2], 0) << i;
  }

  // Failures: nothing on the standard output, nothing saved.
  const std::string cloud = writeCloud(); // four points
  const std::string refusedOutput = folder_.file("out.vtk");
  // A cloud of four points is readable but too small for the statistics, which makes it a failure
  // of the data and not of the usage. A bad factor is repeated in the message together with its
  // option, so that the user sees which argument is meant.
  const RefusedRun cases[] = {
    { { "pca-normals", cloud, "-o", refusedOutput }, kelvora::cli::kFailure,
      "Could not calculate input statistics" },
    { { "pca-normals", cloud, "--radius-factor", "0" }, kelvora::cli::kUsage, "--radius-factor" },
    { { "pca-normals", folder_.file("absent.vtk") }, kelvora::cli::kFailure,
      "Could not read file" },
    { { "estimate-pca-parameters", cloud }, kelvora::cli::kFailure, "" },
    { { "estimate-pca-parameters", folder_.file("absent.vtk") }, kelvora::cli::kFailure,
      "Could not read file" },
    { { "estimate-pca-parameters", cloud, "--radius-factor", "-2" }, kelvora::cli::kUsage,
      "--radius-factor -2" },
    { { "estimate-pca-parameters", cloud, "--radius-factor", "2x" }, kelvora::cli::kUsage,
      "--radius-factor 2x" },
    { { "estimate-pca-parameters", cloud, "--radius-factor" }, kelvora::cli::kUsage,
      "needs a value" },
    { { "estimate-pca-parameters" }, kelvora::cli::kUsage, "too few arguments" },
  };
  for (const RefusedRun& c : cases)
  {
    expectRefused(c);
  }
  EXPECT_FALSE(std::filesystem::exists(refusedOutput));
}

//------------------------------------------------------------------------------
// The drawing commands (off screen: the suite runs under xvfb-run)
//------------------------------------------------------------------------------

namespace
{
// Adds the helpers for rendered images to the common fixture and shares its folder and capture.
// These tests create real render windows, so they need a display, real or virtual.
class CliDrawing : public Cli
{
protected:
  std::string writeSphere(const std::string& name, double radius)
  {
    const std::string path = folder_.file(name);
    EXPECT_TRUE(WriteLegacy(fixtures::sphere(radius, 12), path));
    return path;
  }
  /// The RGB of a pixel of a PNG file; x from the left, y from the bottom.
  static std::array<int, 3> pngPixel(const std::string& path, int x, int y, int* size = nullptr)
  {
    // Reads the file again on each call. This is slow for many pixels but means that a picture
    // overwritten by a later command under the same name is seen in its new state.
    vtkNew<vtkPNGReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    vtkImageData* image = reader->GetOutput();
    if (size)
    {
      // Writes three integers, so the caller has to pass an array of at least three, even though a
      // picture has only two sides worth checking.
      image->GetDimensions(size);
    }
    // Takes the picture to have 8-bit channels with red, green and blue first; an alpha channel
    // would simply be left unread. The coordinates must lie inside the picture, as they go
    // straight into the pointer calculation.
    const auto* p = static_cast<unsigned char*>(image->GetScalarPointer(x, y, 0));
    return { p[0], p[1], p[2] };
  }
};

TEST_F(CliDrawing, ScreenshotDrawsTheSurfaceInItsColourOnTheBackground)
{
  const std::string sphere = writeSphere("ball.vtk", 1);
  const std::string image = folder_.file("ball.png");
  ASSERT_EQ(
    runCli({ "screenshot", sphere, "--size", "160x120", "-o", image }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(console_.standardText(), "");
  int size[3];
  // The program folder's colour file makes the first surface red; its settings a black background.
  const auto middle = pngPixel(image, 80, 60, size);
  EXPECT_EQ(size[0], 160);
  EXPECT_EQ(size[1], 120);
  // Shading changes the brightness of the surface, so the test asks for a clearly red pixel and
  // not for an exact colour. The background is not shaded and can be compared exactly.
  EXPECT_GT(middle[0], 120);
  EXPECT_LT(middle[1], middle[0] / 2);
  EXPECT_EQ(pngPixel(image, 2, 2), (std::array<int, 3>{ 0, 0, 0 }));

  // A camera file moves the view: looking from far away the sphere leaves the corner dark and
  // the middle red; a camera that looks away from it leaves the middle dark too.
  const std::string away = folder_.write("away.kvc", "0 0 5\n0 0 10\n30\n0 1 0\n0.1 100\n");
  ASSERT_EQ(runCli({ "screenshot", sphere, "--size", "160x120", "--camera", away, "-o", image }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(pngPixel(image, 80, 60), (std::array<int, 3>{ 0, 0, 0 }));
  ASSERT_EQ(runCli({ "screenshot", sphere, "--view", "isometric", "--size", "160x120",
              "--scalar-bar", "-o", image }),
    kelvora::cli::kSuccess);
  EXPECT_GT(pngPixel(image, 80, 60)[0], 120);
}

TEST_F(CliDrawing, SeveralFilesAreFramedTogether)
{
  // The second sphere lies far to the right of the first: the view that frames the first alone
  // leaves it out.
  const std::string left = writeSphere("left.vtk", 1);
  vtkNew<vtkPolyData> moved;
  moved->DeepCopy(fixtures::sphere(1, 12));
  for (vtkIdType i = 0; i < moved->GetNumberOfPoints(); ++i)
  {
    double p[3];
    moved->GetPoint(i, p);
    // Moves the second sphere 10 to the right, which leaves a gap of 8 between the two. Together
    // they span x from -1 to 11, so a view that shows both has room for background between them.
    moved->GetPoints()->SetPoint(i, p[0] + 10, p[1], p[2]);
  }
  const std::string right = folder_.file("right.vtk");
  ASSERT_TRUE(WriteLegacy(moved, right));
  const std::string image = folder_.file("both.png");
  ASSERT_EQ(
    runCli({ "screenshot", left, right, "--size", "240x120", "-o", image }), kelvora::cli::kSuccess)
    << console_.errorText();
  // A sphere is drawn in each half of the middle row, with background between them.
  const std::array<int, 3> black{ 0, 0, 0 };
  int drawnLeft = 0;
  int drawnRight = 0;
  for (int x = 0; x < 240; ++x)
  {
    // Counts the pixels of the middle row that are not background, separately for the two halves
    // of the picture. Each sphere covers at most a sixth of the framed width, 2 of at least 12
    // units; asking for more than 5 of the 240 pixels leaves room for margins.
    const bool drawn = pngPixel(image, x, 60) != black;
    (x < 120 ? drawnLeft : drawnRight) += drawn ? 1 : 0;
  }
  EXPECT_GT(drawnLeft, 5);
  EXPECT_GT(drawnRight, 5);
  EXPECT_EQ(pngPixel(image, 120, 60), black);
}

TEST_F(CliDrawing, ScreenshotAndExportMistakesAndFailures)
{
  const std::string sphere = writeSphere("ball.vtk", 1);
  const std::string image = folder_.file("ball.png");
  // The file a.kvc is not created: --view and --camera exclude each other, and that is found
  // before the camera file is opened, hence kUsage. A camera file that is absent or holds too few
  // numbers is reported as a failure to load instead.
  const RefusedRun cases[] = {
    { { "screenshot", sphere }, kelvora::cli::kUsage, "needs -o" },
    { { "screenshot", sphere, "-o", folder_.file("ball.gif") }, kelvora::cli::kUsage, ".png" },
    { { "screenshot", sphere, "--size", "10x10", "-o", image }, kelvora::cli::kUsage, "--size" },
    { { "screenshot", sphere, "--size", "big", "-o", image }, kelvora::cli::kUsage, "--size" },
    { { "screenshot", sphere, "--view", "sideways", "-o", image }, kelvora::cli::kUsage, "--view" },
    { { "screenshot", sphere, "--view", "top", "--camera", "a.kvc", "-o", image },
      kelvora::cli::kUsage, "not both" },
    { { "screenshot", sphere, "--camera", folder_.file("none.kvc"), "-o", image },
      kelvora::cli::kFailure, "Could not load file" },
    { { "screenshot", sphere, "--camera", folder_.write("short.kvc", "1 2 3"), "-o", image },
      kelvora::cli::kFailure, "Could not load file" },
    { { "screenshot", sphere, "-o", folder_.file("no/folder/ball.png") }, kelvora::cli::kFailure,
      "Could not write file" },
    { { "screenshot", folder_.file("none.vtk"), "-o", image }, kelvora::cli::kFailure,
      "Could not read file" },
    { { "export-scene", sphere, "-o", folder_.file("scene.stl") }, kelvora::cli::kUsage, ".obj" },
    { { "export-scene", sphere, "-o", folder_.file("no/folder/scene.obj") }, kelvora::cli::kFailure,
      "Could not export scene to file" },
  };
  for (const RefusedRun& c : cases)
  {
    expectRefused(c);
  }
  EXPECT_FALSE(std::filesystem::exists(image));
}

TEST_F(CliDrawing, ExportSceneWritesTheFormatOfTheExtension)
{
  const std::string first = writeSphere("first.vtk", 1);
  const std::string second = writeSphere("second.vtk", 0.5);
  ASSERT_EQ(runCli({ "export-scene", first, second, "-o", folder_.file("scene.obj") }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  const std::string obj = fixtures::readFile(folder_.file("scene.obj"));
  // The name of the material file is written without a folder, so the two files keep working when
  // they are moved together.
  EXPECT_NE(obj.find("mtllib scene.mtl"), std::string::npos);
  // Each surface is a group with a material of its own.
  std::size_t materials = 0;
  // Searches from one character behind the last hit so that the loop moves on and ends. The line
  // feed in the pattern restricts the count to lines that begin with usemtl.
  for (std::size_t at = obj.find("\nusemtl "); at != std::string::npos;
       at = obj.find("\nusemtl ", at + 1))
  {
    ++materials;
  }
  EXPECT_EQ(materials, 2u);
  EXPECT_TRUE(std::filesystem::exists(folder_.file("scene.mtl")));
  ASSERT_EQ(
    runCli({ "export-scene", first, "-o", folder_.file("scene.wrl") }), kelvora::cli::kSuccess);
  EXPECT_EQ(fixtures::readFile(folder_.file("scene.wrl")).rfind("#VRML V2.0", 0), 0u);
  EXPECT_EQ(console_.standardText(), "");
}

TEST_F(CliDrawing, AnimateRecordsOneCycleAndPrintsTheFiles)
{
  const std::string source = writeSphere("mode.vtk", 1);
  const std::string displacement = writeSphere("shift.vtk", 0.25);
  const std::string frames = folder_.file("frame.bmp");
  ASSERT_EQ(runCli({ "animate", source, displacement, "--steps", "4", "--behaviour", "sine",
              "--amplitude", "2", "--size", "64x48", "-o", frames }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  // Four steps: four frames before the tick that completes the cycle.
  std::string expected;
  for (int frame = 1; frame <= 4; ++frame)
  {
    // The frame number is padded to eight digits. Seven zeros plus the number gives the right name
    // only for one digit, so this loop must be changed if the test ever records ten frames or
    // more.
    const std::string name = folder_.file("frame0000000" + std::to_string(frame) + ".bmp");
    EXPECT_TRUE(std::filesystem::exists(name)) << name;
    expected += name + "\n";
  }
  EXPECT_FALSE(std::filesystem::exists(folder_.file("frame00000005.bmp")));
  // The files are listed in the order of the frames, one full path per line.
  EXPECT_EQ(console_.standardText(), expected);

  // The sine's frames differ (the surface swells and shrinks); the first and third are alike.
  const auto bytes = [this](int frame)
  { return fixtures::readFile(folder_.file("frame0000000" + std::to_string(frame) + ".bmp")); };
  // Four steps put the frames a quarter of a turn apart. A sine that starts at zero then runs
  // through 0, 1, 0, -1, so frames 1 and 3 both show the surface at rest and have equal bytes,
  // while 2 and 4 show the opposite extremes.
  EXPECT_NE(bytes(1), bytes(2));
  EXPECT_NE(bytes(2), bytes(4));
  EXPECT_EQ(bytes(1), bytes(3));

  // An AVI name gives an Ogg Theora movie, and the user is told.
  kelvora::ScopedOutputCapture output;
  // The extension .avi is accepted but replaced. The standard output must name the file that
  // really exists, and the message on the error stream explains the different name.
  ASSERT_EQ(runCli({ "animate", source, displacement, "--steps", "3", "--size", "64x48", "-o",
              folder_.file("movie.avi") }),
    kelvora::cli::kSuccess)
    << output.errorText();
  EXPECT_EQ(output.standardText(), folder_.file("movie.ogv") + "\n");
  EXPECT_NE(output.errorText().find("movie.ogv instead"), std::string::npos);
  EXPECT_GT(std::filesystem::file_size(folder_.file("movie.ogv")), 100u);
  EXPECT_FALSE(std::filesystem::exists(folder_.file("movie.avi")));
}

TEST_F(CliDrawing, AnimateRefusesMistakesAndMismatchedSurfaces)
{
  const std::string source = writeSphere("mode.vtk", 1);
  const std::string other = folder_.file("other.vtk");
  // Made with resolution 8 where writeSphere uses 12, so the two surfaces differ in their number
  // of points and a displacement cannot be assigned point by point.
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 8), other));
  const std::string movie = folder_.file("movie.ogv");
  const RefusedRun cases[] = {
    { { "animate", source, source }, kelvora::cli::kUsage, "needs -o" },
    { { "animate", source, "-o", movie }, kelvora::cli::kUsage, "too few" },
    { { "animate", source, source, "--steps", "0", "-o", movie }, kelvora::cli::kUsage, "--steps" },
    { { "animate", source, source, "--amplitude", "huge", "-o", movie }, kelvora::cli::kUsage,
      "--amplitude" },
    { { "animate", source, source, "--behaviour", "square", "-o", movie }, kelvora::cli::kUsage,
      "--behaviour" },
    { { "animate", source, source, "-o", folder_.file("movie.mp4") }, kelvora::cli::kUsage,
      ".ogv" },
    { { "animate", source, other, "-o", movie }, kelvora::cli::kFailure, "points" },
  };
  for (const RefusedRun& c : cases)
  {
    expectRefused(c);
  }
  EXPECT_FALSE(std::filesystem::exists(movie));
}
} // namespace

// ---- point-cloud files: PCD and XYZ --------------------------------------------------------

TEST_F(Cli, ConvertWritesAndReadsPCDAndXYZ)
{
  // Five coloured points with normals.
  auto cloud = fixtures::pointCloudWithColors(5);
  // The coordinates used here are sums of powers of two, such as -0.125 and 0.0625, so they
  // survive single precision as well as decimal text. That is what allows the exact comparisons
  // after each round trip.
  cloud->GetPoints()->SetPoint(2, -0.125, 0.375, 0.0625);
  vtkNew<vtkFloatArray> normals;
  normals->SetNumberOfComponents(3);
  for (int i = 0; i < 5; ++i)
  {
    // Alternates between (0, 0, 1) for even and (0, 1, 0) for odd points, so normals that were
    // shifted by one point or lost a component would be noticed.
    normals->InsertNextTuple3(0, i % 2, 1 - i % 2);
  }
  cloud->GetPointData()->SetNormals(normals);
  const std::string input = folder_.file("cloud.vtk");
  ASSERT_TRUE(WriteLegacy(cloud, input));

  for (const bool ascii : { false, true })
  {
    const std::string pcd = folder_.file(ascii ? "text.pcd" : "packed.pcd");
    std::vector<std::string> arguments = { "convert", input, pcd };
    if (ascii)
    {
      arguments.push_back("--ascii");
    }
    ASSERT_EQ(runCli(arguments), kelvora::cli::kSuccess) << console_.errorText();
    // The line feeds on both sides tie the match to the complete header line; "DATA
    // binary_compressed" would not pass for the plain binary form.
    EXPECT_NE(fixtures::readFile(pcd).find(ascii ? "\nDATA ascii\n" : "\nDATA binary\n"),
      std::string::npos);
    vtkSmartPointer<vtkPolyData> back = ReadPolyData(pcd);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->GetNumberOfPoints(), 5);
    for (vtkIdType i = 0; i < 5; ++i)
    {
      for (int c = 0; c < 3; ++c)
      {
        EXPECT_EQ(back->GetPoint(i)[c], cloud->GetPoint(i)[c]);
        EXPECT_EQ(back->GetPointData()->GetScalars()->GetComponent(i, c),
          cloud->GetPointData()->GetScalars()->GetComponent(i, c));
        EXPECT_EQ(
          back->GetPointData()->GetNormals()->GetComponent(i, c), normals->GetComponent(i, c));
      }
    }
    ASSERT_EQ(runCli({ "info", pcd }), kelvora::cli::kSuccess) << console_.errorText();
  }
  EXPECT_NE(console_.standardText().find("Number of points: 5\n"), std::string::npos);
  // Has to be checked before the XYZ conversion, which does print such a message about the data it
  // cannot keep.
  EXPECT_EQ(console_.errorText().find("Saved"), std::string::npos) << "PCD keeps it all";

  // XYZ: plain "x y z" lines, whatever the point-table options, that read back as the points.
  const std::string xyz = folder_.file("cloud.xyz");
  ASSERT_EQ(runCli({ "convert", input, xyz, "--write-normals" }), kelvora::cli::kSuccess);
  // The format holds three coordinates per line and nothing else. The request for normals is
  // therefore not honoured but answered with a message, and the conversion still succeeds.
  EXPECT_EQ(fixtures::readFile(xyz), "0 0 0\n1 0.5 0\n-0.125 0.375 0.0625\n3 0.5 0\n4 0 0\n");
  EXPECT_NE(
    console_.errorText().find("Saved " + xyz + " without the point normals"), std::string::npos)
    << console_.errorText();
  const std::string again = folder_.file("again.vtk");
  ASSERT_EQ(runCli({ "convert", xyz, again }), kelvora::cli::kSuccess) << console_.errorText();
  vtkSmartPointer<vtkPolyData> back = ReadPolyData(again);
  ASSERT_EQ(back->GetNumberOfPoints(), 5);
  for (vtkIdType i = 0; i < 5; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_EQ(back->GetPoint(i)[c], cloud->GetPoint(i)[c]);
    }
  }
  // An XYZ file has no cells. The reader adds one vertex for each point, without which VTK would
  // not draw the cloud.
  EXPECT_EQ(back->GetNumberOfVerts(), 5);
}

TEST_F(Cli, PCDReadErrorsAndDroppedPointsReachTheUser)
{
  const std::string header = "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";
  // WIDTH times HEIGHT gives 6 while POINTS says 5. The data are too short as well, but the reason
  // reported is the contradiction in the header, so the header is judged before the points are
  // read.
  const std::string hostile =
    folder_.write("hostile.pcd", header + "WIDTH 3\nHEIGHT 2\nPOINTS 5\nDATA ascii\n1 2 3\n");
  EXPECT_EQ(runCli({ "convert", hostile, folder_.file("out.vtk") }), kelvora::cli::kFailure);
  EXPECT_NE(console_.errorText().find("Could not read file " + hostile +
              ": Read error (WIDTH 3 x HEIGHT 2 is 6, but POINTS is 5)"),
    std::string::npos)
    << console_.errorText();
  EXPECT_FALSE(std::filesystem::exists(folder_.file("out.vtk")));

  // The scene gives the same reason to the desktop program and stays as it was.
  C3DScene scene;
  EXPECT_FALSE(scene.LoadFile(hostile));
  EXPECT_EQ(scene.GetLastFileError(), "Read error (WIDTH 3 x HEIGHT 2 is 6, but POINTS is 5)");
  // A file that could not be loaded must not leave an empty surface behind. The indices used later
  // in this test also depend on it, because the next file loaded has to become surface 0.
  EXPECT_EQ(scene.GetNumberOfSurfaces(), 0);

  // An organised cloud with a hole: the count goes to the diagnostics, not to the results.
  const std::string holes = folder_.write(
    "holes.pcd", header + "WIDTH 3\nHEIGHT 1\nPOINTS 3\nDATA ascii\n1 2 3\nnan nan nan\n4 5 6\n");
  // A separate capture, since the fixture's one already holds the error text of the refused file.
  kelvora::ScopedOutputCapture console;
  ASSERT_EQ(runCli({ "info", holes }), kelvora::cli::kSuccess) << console.errorText();
  EXPECT_NE(
    console.errorText().find("Dropped 1 of 3 points with NaN coordinates"), std::string::npos)
    << console.errorText();
  EXPECT_EQ(console.standardText().find("Dropped"), std::string::npos);
  EXPECT_NE(console.standardText().find("Number of points: 2\n"), std::string::npos);

  // The desktop program loads it and saves PCD and XYZ by extension.
  ASSERT_TRUE(scene.LoadFile(holes));
  ASSERT_TRUE(scene.SaveSurface(0, folder_.file("saved.pcd"), true, false, false, false));
  // The count in the saved header is that of the points kept, 2, and not the 3 of the file that
  // was loaded.
  EXPECT_NE(fixtures::readFile(folder_.file("saved.pcd")).find("POINTS 2\nDATA binary\n"),
    std::string::npos);
  ASSERT_TRUE(scene.SaveSurface(0, folder_.file("saved.xyz"), true, false, true, true));
  EXPECT_EQ(fixtures::readFile(folder_.file("saved.xyz")), "1 2 3\n4 5 6\n");
  ASSERT_TRUE(scene.LoadFile(folder_.file("saved.pcd")));
  ASSERT_TRUE(scene.LoadFile(folder_.file("saved.xyz")));
  // Surfaces are numbered in the order of loading: holes.pcd is 0, saved.pcd is 1 and saved.xyz is
  // 2.
  EXPECT_EQ(scene.GetPolyData(1)->GetNumberOfPoints(), 2);
  EXPECT_EQ(scene.GetPolyData(2)->GetNumberOfPoints(), 2);
}

// ---- distance field ------------------------------------------------------------------------

namespace
{
/// `n` points on a sphere of radius 10 around the origin, with outward unit normals when asked.
vtkSmartPointer<vtkPolyData> sphereCloud(int n, bool outwardNormals)
{
  vtkNew<vtkPoints> points;
  vtkNew<vtkDoubleArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  // Successive points are turned by this angle about the z axis, which never brings them back into
  // line and so spreads them evenly without gaps or seams.
  const double goldenAngle = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i)
  {
    // Divides the height into n equal slices and takes the middle of each; for n = 4 this gives
    // 0.75, 0.25, -0.25 and -0.75. Equal slices of a sphere have equal area, so the density is the
    // same everywhere, and no point falls on a pole.
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    const double u[3] = { r * std::cos(goldenAngle * i), r * std::sin(goldenAngle * i), z };
    points->InsertNextPoint(10 * u[0], 10 * u[1], 10 * u[2]);
    normals->InsertNextTuple(u);
  }
  auto cloud = vtkSmartPointer<vtkPolyData>::New();
  cloud->SetPoints(points);
  if (outwardNormals)
  {
    // The normals are computed in either case but attached only on request. Without them the cloud
    // has no normals at all, and the commands have to estimate their own.
    cloud->GetPointData()->SetNormals(normals);
  }
  return cloud;
}

/// The field value at the voxel nearest to x.
double fieldValueAt(vtkImageData* field, double x, double y, double z)
{
  // FindPoint returns -1 for a place outside the grid. The NaN returned then fails any comparison
  // in the tests, so a grid that does not reach the place cannot pass unnoticed.
  const vtkIdType v = field->FindPoint(x, y, z);
  return v < 0 ? std::nan("") : field->GetPointData()->GetScalars()->GetComponent(v, 0);
}
} // namespace

TEST_F(Cli, DistanceFieldWritesTheSignedFieldAndItsWeights)
{
  const std::string input = folder_.file("sphere.vtk");
  ASSERT_TRUE(WriteLegacy(sphereCloud(800, false), input));
  const std::string output = folder_.file("field.vti");
  ASSERT_EQ(runCli({ "distance-field", input, "-o", output }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(console_.standardText(), output + "\n");
  // The size of the grid is said before the work.
  EXPECT_TRUE(
    std::regex_search(console_.errorText(), std::regex("a grid of \\d+ x \\d+ x \\d+ voxels")))
    << console_.errorText();
  std::string reason;
  auto field = ReadDistanceFieldFile(output, reason);
  ASSERT_NE(field, nullptr) << reason;
  // Normals estimated and oriented inwards: negative inside, positive outside.
  EXPECT_LT(fieldValueAt(field, 0, 0, 0), -5);
  // For the sphere of radius 10 the true distances are -10 at the centre and 3 at this point. The
  // limits are loose because the test is about the sign and a sensible size, not about accuracy.
  EXPECT_GT(fieldValueAt(field, 13, 0, 0), 1);
  // The point lies on the sphere itself. Reading the nearest voxel alone can already be off by
  // part of a voxel, so the tolerance is tied to the spacing and not to a fixed length.
  EXPECT_NEAR(fieldValueAt(field, 0, 0, 10), 0, 2 * field->GetSpacing()[0]);
  vtkDataArray* weights = field->GetPointData()->GetArray("Weights");
  ASSERT_NE(weights, nullptr);
  // One weight for each voxel, so the two arrays can be read with the same index.
  EXPECT_EQ(weights->GetNumberOfTuples(), field->GetNumberOfPoints());
  EXPECT_EQ(weights->GetRange()[0], 0);
  EXPECT_GT(weights->GetRange()[1], 0.5);

  // A given cell size sets the spacing (the largest that divides the shortest side evenly), and
  // the cloud's own normals are used as they are: outward normals give the opposite sign.
  const std::string withNormals = folder_.file("outward.vtk");
  ASSERT_TRUE(WriteLegacy(sphereCloud(800, true), withNormals));
  const std::string second = folder_.file("outward.vti");
  ASSERT_EQ(runCli({ "distance-field", withNormals, "--cell-size", "1.5", "-o", second }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  auto outward = ReadDistanceFieldFile(second, reason);
  ASSERT_NE(outward, nullptr) << reason;
  // The given size is an upper limit, as the side must be divided into whole cells. A side of 20,
  // for example, would need 14 cells for a limit of 1.5, and each would measure about 1.43. The
  // lower bound catches a grid made much finer than was asked for.
  EXPECT_LE(outward->GetSpacing()[0], 1.5);
  EXPECT_GT(outward->GetSpacing()[0], 1.3);
  EXPECT_GT(fieldValueAt(outward, 0, 0, 0), 5);
}

TEST_F(Cli, DistanceFieldRefusesBadUsageAndKeepsTheOldFileOnFailure)
{
  const std::string cloud = folder_.file("sphere.vtk");
  ASSERT_TRUE(WriteLegacy(sphereCloud(200, true), cloud));
  const std::string old = folder_.file("old.vti");
  {
    // The block ends the life of the stream, which writes its buffer and closes the file before
    // the commands run.
    std::ofstream file(old);
    file << "old contents";
  }
  // The cloud is about 20 across, so cells of 1e-6 would mean 2e7 along each side and around 8e21
  // voxels, more than a 64-bit integer can count. Such a size has to be refused by calculation,
  // before an attempt to allocate the grid.
  const RefusedRun cases[] = {
    { { "distance-field", cloud }, kelvora::cli::kUsage, "-o FIELD.vti" },
    { { "distance-field", cloud, "-o", folder_.file("field.vtk") }, kelvora::cli::kUsage,
      "must end in .vti" },
    { { "distance-field", cloud, "--cell-size", "-1", "-o", old }, kelvora::cli::kUsage,
      "--cell-size -1" },
    { { "distance-field", cloud, "--cell-size", "nan", "-o", old }, kelvora::cli::kUsage,
      "--cell-size nan" },
    { { "distance-field", folder_.file("absent.vtk"), "-o", old }, kelvora::cli::kFailure,
      "Could not read file" },
    // A cell size so small that the grid would not fit into memory: refused before the work
    // with the cell size that fits.
    { { "distance-field", cloud, "--cell-size", "1e-6", "-o", old }, kelvora::cli::kFailure,
      "MB of memory available; a --cell-size of at least" },
    { { "distance-field", cloud, "-o", folder_.file("no/such/folder/field.vti") },
      kelvora::cli::kFailure, "Could not write file" },
  };
  for (const RefusedRun& c : cases)
  {
    expectRefused(c);
  }
  // All refusals that name this path, whether for usage, for reading or for memory, must come
  // before the old file is touched.
  EXPECT_EQ(fixtures::readFile(old), "old contents");
}

// --timings, --progress and stopping on SIGINT. The terminal and signal cases run the real
// program, since they depend on its standard error being a terminal and on its signal handlers.
namespace
{
/// Which stream of the real program goes where.
struct ProgramRun
{
  // Without the name of the program, which startProgram puts in front.
  std::vector<std::string> arguments;
  std::string standardOutput; ///< file that receives the standard output
  std::string standardError;  ///< file that receives the standard error
};

/// Starts kelvora-cli with its output in files; returns its process id.
pid_t startProgram(const ProgramRun& run)
{
  const pid_t child = ::fork();
  // From here on two processes run the same code. The child must leave this block only through
  // execv or _exit; if it returned, a second copy of the test program would go on running tests
  // and would remove the shared temporary folder.
  if (child == 0)
  {
    const int out = ::open(run.standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(run.standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Puts the files in place of the standard streams before the program starts, because open
    // descriptors are inherited through execv. The exit code 127 follows the shell's convention
    // for a program that could not be started.
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
    {
      ::_exit(127);
    }
    // execv wants pointers to non-const characters for historical reasons but does not change
    // them. The pointers refer to the strings of the caller's ProgramRun, which stay alive up to
    // the call, and the list has to end with a null pointer.
    std::vector<char*> argv{ const_cast<char*>(KELVORA_CLI_PROGRAM) };
    for (const std::string& argument : run.arguments)
    {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(KELVORA_CLI_PROGRAM, argv.data());
    ::_exit(127);
  }
  return child;
}

/// The exit code of a finished child, or -1 when it did not exit normally.
int waitForExit(pid_t child)
{
  int status = 0;
  // A signal that arrives in the test process can break off the wait; the child is then still
  // running, so the wait is simply repeated.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
  {
  }
  // A child killed by a signal did not exit normally and gives -1. This is how the interrupt test
  // tells a program that handled SIGINT and chose its exit code from one that was just killed by
  // it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// Runs kelvora-cli on a pseudo-terminal (its standard output and error) and returns what it
/// wrote there; `exitCode` receives its exit code.
std::string runOnTerminal(const std::vector<std::string>& arguments, int& exitCode)
{
  int terminal = -1;
  // Gives the child a new pseudo-terminal as its standard input, output and error, so the program
  // sees a terminal there, while this process reads the other end. Both output streams arrive
  // mixed in one text.
  const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (child == 0)
  {
    std::vector<char*> argv{ const_cast<char*>(KELVORA_CLI_PROGRAM) };
    for (const std::string& argument : arguments)
    {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(KELVORA_CLI_PROGRAM, argv.data());
    ::_exit(127);
  }
  std::string text;
  if (child < 0)
  {
    exitCode = -1;
    return text;
  }
  char buffer[4096];
  // The output is drained before the child is waited for. In the opposite order a program that
  // prints more than the terminal buffers would block in its write, and both processes would wait
  // for each other for ever.
  for (;;)
  {
    const ssize_t got = ::read(terminal, buffer, sizeof buffer);
    if (got > 0)
    {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    else if (got < 0 && errno == EINTR)
    {
      continue;
    }
    else
    {
      break; // EIO once the program has closed the terminal
    }
  }
  ::close(terminal);
  exitCode = waitForExit(child);
  return text;
}

TEST_F(Cli, TimingsListTheStagesOnStandardErrorOnly)
{
  const std::string input = folder_.file("scan.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 16), input));
  ASSERT_EQ(runCli({ "remesh", input }), kelvora::cli::kSuccess) << console_.errorText();
  const std::string plainOutput = console_.standardText();
  const std::string plainErrors = console_.errorText();
  // Count is a column heading of the timing table, so this shows that a run without the option
  // prints no table. The text of the run also serves as the reference for the standard output with
  // the option.
  EXPECT_EQ(plainErrors.find("Count"), std::string::npos) << plainErrors;

  // Before or after the command name.
  for (const std::vector<std::string>& arguments :
    { std::vector<std::string>{ "remesh", input, "--timings" },
      std::vector<std::string>{ "--timings", "remesh", input } })
  {
    kelvora::ScopedOutputCapture console;
    ASSERT_EQ(runCli(arguments), kelvora::cli::kSuccess) << console.errorText();
    EXPECT_EQ(console.standardText(), plainOutput);
    const std::string errors = console.errorText();
    const std::size_t header = errors.find("Stage");
    ASSERT_NE(header, std::string::npos) << errors;
    EXPECT_NE(errors.find("Count", header), std::string::npos) << errors;
    EXPECT_NE(errors.find("Total (s)", header), std::string::npos) << errors;
    // The remeshing stages, each with a count and a total in seconds, after the header.
    for (const char* stage : { "Remesh", "ProjectToSurface", "CollapseShortEdges" })
    {
      // A row is the stage name, a count that starts with a nonzero digit and seconds with exactly
      // three decimals, such as "Remesh   1   0.042". The search starts at the header, so a
      // message of the same wording printed earlier cannot stand in for the row.
      const std::regex line(std::string("\n") + stage + " +[1-9][0-9]* +[0-9]+\\.[0-9]{3}\n");
      EXPECT_TRUE(std::regex_search(errors.substr(header), line)) << stage << "\n" << errors;
    }
  }

  // Every command takes it and lists its own stages, and stdout stays the result alone.
  const std::string cloud = folder_.file("cloud.vtk");
  ASSERT_TRUE(WriteLegacy(sphereCloud(300, false), cloud));
  struct Case
  {
    std::vector<std::string> arguments;
    std::vector<const char*> stages;
  };
  const std::vector<Case> cases = {
    { { "info", input }, { "Reading files" } },
    { { "convert", input, folder_.file("scan.vtp") }, { "Reading files", "Writing files" } },
    { { "average-edge-length", input }, { "Reading files", "Computing average length" } },
    { { "estimate-pca-parameters", cloud }, { "Estimating PCA parameters" } },
    { { "distance-field", cloud, "-o", folder_.file("field.vti") },
      { "Estimating normals", "Computing the distance field", "Writing the distance field" } },
  };
  for (const Case& c : cases)
  {
    // The table's numbers differ from run to run, so only its form can be checked, and each
    // command is looked at by itself: rows of the previous one would otherwise count for this one.
    kelvora::ScopedOutputCapture console;
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--timings");
    ASSERT_EQ(runCli(arguments), kelvora::cli::kSuccess) << console.errorText();
    EXPECT_EQ(console.standardText().find("Stage"), std::string::npos);
    const std::string errors = console.errorText();
    const std::size_t header = errors.find("Stage");
    ASSERT_NE(header, std::string::npos) << errors;
    for (const char* stage : c.stages)
    {
      const std::regex line(std::string("\n") + stage + " +[1-9][0-9]* +[0-9]+\\.[0-9]{3}\n");
      EXPECT_TRUE(std::regex_search(errors.substr(header), line)) << stage << "\n" << errors;
    }
  }
}

TEST_F(Cli, ProgressDrawsABarOnlyOnATerminal)
{
  const std::string input = folder_.file("scan.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 64), input));
  const std::vector<std::string> arguments = { "smooth", input, "--method", "laplacian",
    "--iterations", "200", "--progress", "-o", folder_.file("smooth.vtk") };

  // Standard error to a file: no bar, nothing but the usual lines.
  fixtures::TempFolder logs;
  // The same arguments are used here and on the terminal below, so the kind of standard error is
  // the only thing that can make the difference between a bar and none.
  const ProgramRun run{ arguments, logs.file("out.txt"), logs.file("err.txt") };
  ASSERT_EQ(waitForExit(startProgram(run)), kelvora::cli::kSuccess)
    << fixtures::readFile(run.standardError);
  EXPECT_EQ(fixtures::readFile(run.standardOutput).rfind("scan_LaplacianSmooth_it_200", 0), 0u);
  const std::string errors = fixtures::readFile(run.standardError);
  // The bar is redrawn by returning to the start of the line, so a log file without a carriage
  // return holds no trace of it.
  EXPECT_EQ(errors.find('\r'), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Smoothing"), std::string::npos) << errors;

  // On a terminal: the bar with the step's name, redrawn in place, then the result's name.
  int exitCode = -1;
  const std::string screen = runOnTerminal(arguments, exitCode);
  EXPECT_EQ(exitCode, kelvora::cli::kSuccess) << screen;
  // Matches a state such as "Smoothing [####    ]  50%". The carriage return must stand directly
  // before the name: a terminal also turns each line feed into a carriage return and a line feed,
  // so finding one somewhere in the text would prove nothing.
  EXPECT_TRUE(std::regex_search(screen, std::regex("\rSmoothing \\[#* *\\] +[0-9]+%"))) << screen;
  EXPECT_NE(screen.find("scan_LaplacianSmooth_it_200"), std::string::npos) << screen;

  // The distance field's own steps have bars too.
  const std::string cloud = folder_.file("cloud.vtk");
  ASSERT_TRUE(WriteLegacy(sphereCloud(300, false), cloud));
  const std::string field = runOnTerminal(
    { "distance-field", cloud, "--progress", "-o", folder_.file("field.vti") }, exitCode);
  EXPECT_EQ(exitCode, kelvora::cli::kSuccess) << field;
  for (const char* step : { "Computing normals", "Computing the distance field" })
  {
    EXPECT_TRUE(std::regex_search(field, std::regex(std::string("\r") + step + " \\[#* *\\]")))
      << step;
  }
}

TEST_F(Cli, AStopRequestWritesNothingAndExitsWith130)
{
  const std::string input = folder_.file("scan.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 64), input));
  const std::string output = folder_.write("smooth.vtk", "old contents");
  // Sets the stop request before the command starts, which tests the reaction without depending on
  // the moment a signal arrives.
  kelvora::requestInterrupt();
  // The code is kept in a variable and checked only after clearInterrupt. The request outlives the
  // call, and a test that ended early would pass it on to the next command run in this process.
  const int exitCode = runCli({ "smooth", input, "--iterations", "200", "-o", output });
  kelvora::clearInterrupt();
  EXPECT_EQ(exitCode, kelvora::cli::kInterrupted);
  EXPECT_EQ(console_.standardText(), ""); // a stopped filter's result is not reported
  EXPECT_NE(console_.errorText().find("interrupted"), std::string::npos) << console_.errorText();
  EXPECT_EQ(fixtures::readFile(output), "old contents");
  // Counts the entries of the folder, which must be the input and the old output. A temporary file
  // left from a replacement that was broken off would make it three.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.folder()),
              std::filesystem::directory_iterator()),
    2);
}

TEST_F(Cli, InterruptDuringALongRemeshKeepsTheOldFile)
{
  // A surface large enough that the remeshing is still running when the signal arrives.
  const std::string input = folder_.file("large.vtk");
  ASSERT_TRUE(WriteLegacy(fixtures::sphere(1, 120), input));
  const std::string output = folder_.write("remeshed.vtk", "old contents");

  // The logs go to a folder of their own because the contents of folder_ are listed at the end and
  // may hold nothing but the input and the output.
  fixtures::TempFolder logs;
  const ProgramRun run{ { "remesh", input, "-o", output }, logs.file("out.txt"),
    logs.file("err.txt") };
  const pid_t child = startProgram(run);
  ASSERT_GT(child, 0);
  // The first iteration's line shows that the remeshing runs.
  for (int wait = 0; wait < 3000; ++wait)
  {
    // The program runs in another process, so its error file is the only sign of how far it has
    // got. Polling every 10 milliseconds for at most 3000 rounds limits the wait to about 30
    // seconds on a slow machine, and the check after the loop tells a timeout from a start.
    if (fixtures::readFile(run.standardError).find("It#0") != std::string::npos)
    {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(fixtures::readFile(run.standardError).find("It#0"), std::string::npos);
  ::kill(child, SIGINT);
  EXPECT_EQ(waitForExit(child), kelvora::cli::kInterrupted)
    << fixtures::readFile(run.standardError);
  // The remeshing stops between its passes instead of running its ten iterations to the end.
  EXPECT_EQ(fixtures::readFile(run.standardError).find("It#5"), std::string::npos)
    << fixtures::readFile(run.standardError);
  EXPECT_EQ(fixtures::readFile(output), "old contents");
  EXPECT_EQ(fixtures::readFile(run.standardOutput), "");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.folder()))
  {
    left.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before they are compared
  // with the expected list.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{ "large.vtk", "remeshed.vtk" }));
}
} // namespace

namespace
{
/// The zero level of `field` against the sphere of radius `radius` around the origin: the RMS of
/// |p| - radius over the zero crossings p interpolated linearly along every grid edge whose ends
/// have opposite signs.
double zeroLevelRMSError(vtkImageData* field, double radius)
{
  int dims[3];
  field->GetDimensions(dims);
  vtkDataArray* values = field->GetPointData()->GetScalars();
  double sum = 0;
  int crossings = 0;
  for (int z = 0; z < dims[2]; ++z)
  {
    for (int y = 0; y < dims[1]; ++y)
    {
      for (int x = 0; x < dims[0]; ++x)
      {
        const int here[3] = { x, y, z };
        const vtkIdType a = field->ComputePointId(const_cast<int*>(here));
        for (int axis = 0; axis < 3; ++axis)
        {
          int next[3] = { x, y, z };
          // Looks only at the next point in the positive direction of each axis, so an edge is
          // visited once and not from both ends. At the last layer there is no such neighbour.
          if (++next[axis] >= dims[axis])
          {
            continue;
          }
          const vtkIdType b = field->ComputePointId(next);
          const double fa = values->GetComponent(a, 0);
          const double fb = values->GetComponent(b, 0);
          // Zero is counted with the positive side. An edge from -1 to 0 crosses and one from 0 to
          // 1 does not, so a surface that passes exactly through a grid point is not counted twice
          // along a line.
          if ((fa < 0) == (fb < 0))
          {
            continue;
          }
          double pa[3], pb[3];
          field->GetPoint(a, pa);
          field->GetPoint(b, pb);
          // The fraction of the edge at which the line between the two values reaches zero: with
          // fa = -1 and fb = 3 it is -1 / -4 = 0.25. The values have different signs at this
          // point, so the divisor cannot be zero.
          const double t = fa / (fa - fb);
          const double p[3] = { pa[0] + t * (pb[0] - pa[0]), pa[1] + t * (pb[1] - pa[1]),
            pa[2] + t * (pb[2] - pa[2]) };
          const double error = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - radius;
          sum += error * error;
          ++crossings;
        }
      }
    }
  }
  // A field without a zero crossing has no surface to measure. NaN makes the comparisons that use
  // it fail, where 0 would look like a perfect result.
  return crossings > 0 ? std::sqrt(sum / crossings) : std::nan("");
}
} // namespace

TEST_F(Cli, DistanceFieldRegularisationSmoothsTheZeroLevelAndRefusesBadChoices)
{
  // A noisy sphere of radius 10 with exact inward normals: the field is positive outside.
  constexpr double kRadius = 10;
  auto cloud = fixtures::noisySphere(2000, kRadius, 0.3, 7);
  vtkNew<vtkDoubleArray> inward;
  // Copied in full because the values are negated below; sharing the array would turn the cloud's
  // true normals around as well.
  inward->DeepCopy(cloud->GetPointData()->GetArray("TrueNormals"));
  inward->SetName("Normals");
  // Runs over single components, three for each normal, so the whole vector changes its direction.
  for (vtkIdType i = 0; i < inward->GetNumberOfValues(); ++i)
  {
    inward->SetValue(i, -inward->GetValue(i));
  }
  cloud->GetPointData()->SetNormals(inward);
  const std::string input = folder_.file("noisy.vtk");
  ASSERT_TRUE(WriteLegacy(cloud, input));

  const std::string measuredPath = folder_.file("measured.vti");
  ASSERT_EQ(runCli({ "distance-field", input, "--cell-size", "1.5", "-o", measuredPath }),
    kelvora::cli::kSuccess)
    << console_.errorText();
  std::string reason;
  auto measured = ReadDistanceFieldFile(measuredPath, reason);
  ASSERT_NE(measured, nullptr) << reason;
  const double measuredError = zeroLevelRMSError(measured, kRadius);

  struct Run
  {
    std::vector<std::string> options;
    bool closerToTheSphere; ///< the zero level moves closer to the true sphere
  };
  // The first run leaves out both choices and so tests the defaults. The third shows that the case
  // of the letters does not matter, but it is not held to a closer fit; it only has to pass the
  // general checks on signs and change.
  const Run runs[] = {
    { {}, true },
    { { "--prior", "membrane", "--optimiser", "icm" }, true },
    { { "--prior", "MEMBRANE", "--optimiser", "cg" }, false },
  };
  for (const Run& run : runs)
  {
    SCOPED_TRACE(::testing::PrintToString(run.options));
    kelvora::ScopedOutputCapture console;
    const std::string output = folder_.file("regularised.vti");
    std::vector<std::string> arguments = { "distance-field", input, "--cell-size", "1.5",
      "--regularise", "-o", output };
    arguments.insert(arguments.end(), run.options.begin(), run.options.end());
    ASSERT_EQ(runCli(arguments), kelvora::cli::kSuccess) << console.errorText();
    // Only the path on the standard output; the stages report on the standard error.
    EXPECT_EQ(console.standardText(), output + "\n");
    EXPECT_NE(console.errorText().find("Initial MRF regularisation"), std::string::npos);
    auto regularised = ReadDistanceFieldFile(output, reason);
    ASSERT_NE(regularised, nullptr) << reason;
    // The loop below compares the two fields voxel by voxel under the same index, which makes
    // sense only for equal grids. That is why both runs are given the same cell size.
    ASSERT_EQ(regularised->GetNumberOfPoints(), measured->GetNumberOfPoints());
    EXPECT_NE(regularised->GetPointData()->GetArray("Weights"), nullptr);

    // Changed, with the sign of the true distance wherever that is more than two voxels.
    const double h = regularised->GetSpacing()[0];
    vtkDataArray* values = regularised->GetPointData()->GetScalars();
    vtkDataArray* before = measured->GetPointData()->GetScalars();
    double largestChange = 0;
    int wrongSigns = 0;
    for (vtkIdType v = 0; v < regularised->GetNumberOfPoints(); ++v)
    {
      largestChange =
        std::max(largestChange, std::fabs(values->GetComponent(v, 0) - before->GetComponent(v, 0)));
      double p[3];
      regularised->GetPoint(v, p);
      const double truth = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) - kRadius;
      // The noise and the smoothing may shift the surface a little, so voxels within two spacings
      // of the true sphere are not judged. Further away a wrong sign would mean a false piece of
      // surface inside or outside.
      if (std::fabs(truth) > 2 * h && (truth > 0) != (values->GetComponent(v, 0) > 0))
      {
        ++wrongSigns;
      }
    }
    // Guards against an option that is accepted but has no effect: at least one voxel must have
    // moved by more than a hundredth of the spacing.
    EXPECT_GT(largestChange, 0.01 * h);
    EXPECT_EQ(wrongSigns, 0);
    const double regularisedError = zeroLevelRMSError(regularised, kRadius);
    if (run.closerToTheSphere)
    {
      // Asks for an error at least a tenth smaller than that of the field without regularisation,
      // so a change in the last digits does not count as an improvement.
      EXPECT_LT(regularisedError, 0.9 * measuredError);
    }
  }

  // Unknown choices, and choices without --regularise, are usage mistakes: nothing is written.
  const std::string old = folder_.file("old.vti");
  {
    std::ofstream file(old);
    file << "old contents";
  }
  // A known choice is still a mistake when --regularise is absent, because it would have no
  // effect; the program refuses it instead of ignoring it.
  const std::vector<std::string> mistakes[] = {
    { "--regularise", "--prior", "laplace" },
    { "--regularise", "--optimiser", "newton" },
    { "--regularise", "--optimiser", "" },
    { "--prior", "membrane" },
    { "--optimiser", "icm" },
  };
  for (const auto& options : mistakes)
  {
    kelvora::ScopedOutputCapture console;
    std::vector<std::string> arguments = { "distance-field", input, "-o", old };
    arguments.insert(arguments.end(), options.begin(), options.end());
    EXPECT_EQ(runCli(arguments), kelvora::cli::kUsage) << ::testing::PrintToString(options);
    EXPECT_NE(console.errorText().find("Usage: kelvora-cli distance-field"), std::string::npos)
      << console.errorText();
    EXPECT_EQ(console.standardText(), "");
  }
  EXPECT_EQ(fixtures::readFile(old), "old contents");
}

// ---- surface reconstruction -----------------------------------------------------------------

TEST_F(Cli, ReconstructSavesTheCroppedSurfaceOrEveryResultAndPrintsOnlyThePaths)
{
  // A cloud without normals: the input type is taken from the data (the dialog's default,
  // points with approximate normals, would refuse it).
  const std::string input = folder_.file("ball.vtk");
  ASSERT_TRUE(WriteLegacy(sphereCloud(2000, false), input));
  const std::string output = folder_.file("surface.ply");
  ASSERT_EQ(runCli({ "reconstruct", input, "-o", output }), kelvora::cli::kSuccess)
    << console_.errorText();
  EXPECT_EQ(console_.standardText(), output + "\n");
  EXPECT_NE(
    console_.errorText().find("Estimating normals with input data type 0"), std::string::npos)
    << console_.errorText();
  const auto surface = ReadPolyData(output);
  ASSERT_NE(surface, nullptr);
  EXPECT_GT(surface->GetNumberOfPolys(), 500);
  // An edge that belongs to one triangle only would be a boundary. None may be left, so the
  // surface of the ball is closed although it went through the cropping.
  EXPECT_EQ(fixtures::boundaryEdgeCount(surface), 0);

  // A path ending in '/' is a folder for every result; the stage files go where they are asked
  // to (by default the main intermediate results once a folder is given). Good normals are used
  // as they are, as the dialog's button has it: neither estimated nor oriented again.
  kelvora::ScopedOutputCapture console;
  const std::string shell = folder_.file("shell.vtk");
  ASSERT_TRUE(WriteLegacy(sphereCloud(2000, true), shell));
  const std::string results = folder_.file("results") + "/";
  const std::string stages = folder_.file("stages");
  // The folder for the stage files has to exist beforehand, as the program refuses one that does
  // not. The folder for the results is left for the command to create.
  std::filesystem::create_directories(stages);
  ASSERT_EQ(runCli({ "reconstruct", shell, "--input-type", "points-good-normals", "--output-folder",
              stages, "-o", results }),
    kelvora::cli::kSuccess)
    << console.errorText();
  std::string expected;
  // The names must be spelled as the program writes them, AggresiveCrop included, and stand in the
  // order in which it prints the paths, since the whole text is compared.
  for (const char* name : { "shell_MRFSurface", "shell_MRFSurface_Cropped",
         "shell_MRFSurface_AggresiveCrop", "shell_NormalData" })
  {
    const std::string path = results + name + ".vtk";
    expected += path + "\n";
    EXPECT_NE(ReadPolyData(path), nullptr) << path;
  }
  EXPECT_EQ(console.standardText(), expected);
  EXPECT_EQ(
    console.errorText().find("Using input data normals in the voting scheme"), std::string::npos);
  const auto used = ReadPolyData(results + "shell_NormalData.vtk");
  // Equal to the number of points put in, so the reconstruction worked on the full cloud and saved
  // it with its normals.
  EXPECT_EQ(used->GetNumberOfPoints(), 2000);
  EXPECT_NE(used->GetPointData()->GetNormals(), nullptr);
  EXPECT_TRUE(std::filesystem::exists(stages + "/shell_Orientednormals.vtk"));
  EXPECT_TRUE(std::filesystem::exists(stages + "/shell_MRFSurface_cropped.vtk"));
  // Giving an output folder raises the default diagnostics level from 0 to 2, as the help states,
  // so the files reserved for level 3 must be absent.
  EXPECT_FALSE(std::filesystem::exists(stages + "/shell_normals.vtk")) << "level 3 only";
}

TEST_F(Cli, ReconstructRefusesBadRequestsBeforeWritingAnything)
{
  const std::string input = folder_.file("ball.vtk");
  ASSERT_TRUE(WriteLegacy(sphereCloud(300, false), input));
  const std::string output = folder_.file("surface.vtk");
  struct Case
  {
    std::vector<std::string> options;
    int exitCode;
    const char* message;
  };
  // The last two requests are well formed and fail because of what they find, normals that the
  // cloud does not have and a folder that does not exist, so they give kFailure. The others can be
  // refused from the command line alone.
  const Case cases[] = {
    { { "--input-type", "points" }, kelvora::cli::kUsage,
      "--input-type takes one of points-no-normals|points-approximate-normals|" },
    { { "--diagnostics-level", "4" }, kelvora::cli::kUsage,
      "Please enter an integer between 0 and 3." },
    { { "--output-folder" }, kelvora::cli::kUsage, "--output-folder needs DIR" },
    { { "--triangle-size-factor", "0" }, kelvora::cli::kUsage,
      "Please enter a number greater than 0." },
    { { "--max-points", "0" }, kelvora::cli::kUsage,
      "Please enter an integer of at least -1, not 0." },
    { { "--input-type", "points-good-normals" }, kelvora::cli::kFailure,
      "Selected input does not have normals" },
    { { "--output-folder", folder_.file("missing") }, kelvora::cli::kFailure,
      "does not exist or is not a folder" },
  };
  for (const Case& c : cases)
  {
    // A valid request to which each case adds one mistake, so the refusal can be put down to the
    // added option. The output path is the same throughout and must stay free after each run.
    std::vector<std::string> arguments = { "reconstruct", input, "-o", output };
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    expectRefused({ arguments, c.exitCode, c.message });
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

TEST_F(Cli, ReconstructHelpExplainsTheCommandLineOnlyOptions)
{
  ASSERT_EQ(runCli({ "reconstruct", "--help" }), kelvora::cli::kSuccess);
  // Joins the wrapped explanations into one line each, as in SubcommandHelpShowsDefaultsAndRanges.
  // The longer phrases below would otherwise be cut by a line break and not be found.
  const std::string help = std::regex_replace(console_.standardText(), std::regex("\n {5,}"), " ");
  for (const char* line : { "[--output-folder DIR]", "[--diagnostics-level N]",
         "default from the data: points-no-normals for a cloud without normals",
         "(default 0, or 2 with --output-folder; range: 0 to 3)", "gets the cropped surface",
         "(default on; off for points-good-normals and mesh-good-normals; --recompute-normals "
         "turns it on)",
         "--no-recompute-normals", "--max-points N" })
  {
    EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
  }
}
