// Saving surfaces: a failed write never reports success nor touches the old file, formats that
// cannot hold a surface refuse it, what a format drops is named in a warning, and numbers are
// written with a decimal point whatever the locale.
#include "SurfaceFileWriting.h"
#include "BinaryPLYReader.h"
#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "LegacyNumberText.h"
#include "LegacyTextReader.h"
#include "LegacyTextStream.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"
#include "TwoPassZLibCompressor.h"
#include "UserMessage.h"
#include "XMLPolyDataReader.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDataArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkPLYReader.h>
#include <vtkPLYWriter.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSMPTools.h>
#include <vtkSphereSource.h>
#include <vtkUnsignedCharArray.h>
#include <vtkXMLPolyDataReader.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

/// A sphere of about 10 000 points with point normals and one-component double scalars named
/// "Distance": tens of kilobytes in every format.
vtkSmartPointer<vtkPolyData> largeSphere()
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(100);
  sphere->SetPhiResolution(100);
  sphere->Update();
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  polyData->DeepCopy(sphere->GetOutput());
  vtkNew<vtkDoubleArray> distance;
  distance->SetName("Distance");
  for (vtkIdType i = 0; i < polyData->GetNumberOfPoints(); ++i)
  {
    distance->InsertNextValue(0.001 * static_cast<double>(i));
  }
  polyData->GetPointData()->SetScalars(distance);
  return polyData;
}

/// The names of the files in `folder`.
std::vector<std::string> filesIn(const fixtures::TempFolder& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder.folder()))
  {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class SurfaceWriting : public testing::Test
{
protected:
  C3DScene scene_{ "/nonexistent/" };
  fixtures::TempFolder folder_;
  kelvora::ScopedOutputCapture console_;
  kelvora::ScopedUserMessageCapture messages_;
};

// Every writer, toolkit or our own, in a process whose file size limit is hit while writing
// (SIGXFSZ ignored, so the writes fail with EFBIG): the save fails with the reason, the old file
// keeps its bytes and no temporary file is left behind.
struct LimitedWrite
{
  const char* extension;
  bool binary;
  bool withoutNormals; // PLY takes another writer for a surface without normals
};

void PrintTo(const LimitedWrite& write, std::ostream* os)
{
  *os << write.extension << (write.binary ? " binary" : "")
      << (write.withoutNormals ? " without normals" : "");
}

class SizeLimitedWrite
  : public SurfaceWriting
  , public testing::WithParamInterface<LimitedWrite>
{
};

// Saves surface 0 of `scene` to `path` in a child process whose file size limit is `limit` bytes
// and returns "saved:" or "failed:" followed by the reason, or "killed" when the child did not
// end normally. With `ignoreSignal` the child ignores SIGXFSZ, as a shell's `trap '' XFSZ` does.
std::string saveWithSizeLimit(
  C3DScene& scene, const std::string& path, bool binary, bool ignoreSignal, rlim_t limit)
{
  int channel[2];
  if (::pipe(channel) != 0)
  {
    return "no pipe";
  }
  const pid_t child = ::fork();
  if (child == 0)
  {
    ::close(channel[0]);
    // The parallel backend's threads stay behind in the parent: work in this thread only.
    vtkSMPTools::SetBackend("Sequential");
    if (ignoreSignal)
    {
      std::signal(SIGXFSZ, SIG_IGN);
    }
    const struct rlimit sizeLimit = { limit, limit };
    ::setrlimit(RLIMIT_FSIZE, &sizeLimit);
    const bool saved = scene.SaveSurface(0, path, true, binary, true, true);
    const std::string report = (saved ? "saved:" : "failed:") + scene.GetLastFileError();
    const ssize_t ignored = ::write(channel[1], report.data(), report.size());
    static_cast<void>(ignored);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof(buffer))) > 0;)
  {
    report.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
  {
    return "killed";
  }
  return report;
}

constexpr rlim_t kFileSizeLimit = 4096;
const char* const kOldContents = "the old file, which must survive a failed save\n";

TEST_P(SizeLimitedWrite, FailsAndKeepsTheOldFile)
{
  const std::string name = std::string("scan.") + GetParam().extension;
  const std::string path = folder_.write(name, kOldContents);
  auto sphere = largeSphere();
  if (GetParam().withoutNormals)
  {
    sphere->GetPointData()->SetNormals(nullptr);
  }
  scene_.CreateSurface(sphere, "sphere");

  EXPECT_EQ(saveWithSizeLimit(scene_, path, GetParam().binary, true, kFileSizeLimit),
    "failed:file too large");
  EXPECT_EQ(fixtures::readFile(path), kOldContents);
  EXPECT_EQ(filesIn(folder_), std::vector<std::string>{ name }) << "no temporary file may be left";
}

INSTANTIATE_TEST_SUITE_P(EveryWriter, SizeLimitedWrite,
  testing::Values(LimitedWrite{ "vtk", false, false }, LimitedWrite{ "vtp", false, false },
    LimitedWrite{ "stl", false, false }, LimitedWrite{ "stl", true, false },
    LimitedWrite{ "ply", false, false }, LimitedWrite{ "ply", false, true },
    LimitedWrite{ "obj", false, false }, LimitedWrite{ "aranz", false, false },
    LimitedWrite{ "txt", false, false }));

// Without `trap '' XFSZ` the size limit would end the program in the middle of the save; the
// save fails instead, for a toolkit writer and for one of our own.
TEST_F(SurfaceWriting, SizeLimitEndsTheSaveNotTheProgram)
{
  scene_.CreateSurface(largeSphere(), "sphere");
  for (const char* name : { "scan.vtk", "scan.txt", "scan.stl" })
  {
    const std::string path = folder_.write(name, kOldContents);
    EXPECT_EQ(
      saveWithSizeLimit(scene_, path, false, false, kFileSizeLimit), "failed:file too large")
      << name;
    EXPECT_EQ(fixtures::readFile(path), kOldContents) << name;
  }
  EXPECT_EQ(filesIn(folder_).size(), 3u) << "no temporary file may be left";
}

// Targets that cannot become the file fail at once with the reason: a missing folder (for every
// format), a folder and a named pipe (which a plain open would wait on for ever).
TEST_F(SurfaceWriting, TargetsThatCannotBeFilesFailWithTheReason)
{
  scene_.CreateSurface(fixtures::triangulatedBox(1), "box");
  struct Case
  {
    std::string path;
    std::string reason;
  };
  std::vector<Case> cases;
  for (const char* extension : { "vtk", "vtp", "stl", "ply", "obj", "aranz", "txt" })
  {
    cases.push_back({ folder_.file("missing/box.") + extension, "no such folder" });
  }
  fs::create_directory(folder_.file("folder.vtk"));
  cases.push_back({ folder_.file("folder.vtk"), "is a folder" });
  ASSERT_EQ(::mkfifo(folder_.file("pipe.ply").c_str(), 0600), 0);
  cases.push_back({ folder_.file("pipe.ply"), "not a regular file" });

  for (const Case& c : cases)
  {
    EXPECT_FALSE(scene_.SaveSurface(0, c.path, true, false, false, false)) << c.path;
    EXPECT_EQ(scene_.GetLastFileError(), c.reason) << c.path;
  }
  EXPECT_FALSE(fs::exists(folder_.file("missing")));
  EXPECT_TRUE(fs::is_directory(folder_.file("folder.vtk")));
  EXPECT_TRUE(fs::is_fifo(folder_.file("pipe.ply")));
}

// A surface the format cannot hold is refused before anything is written.
TEST_F(SurfaceWriting, FormatsRefuseSurfacesTheyCannotHold)
{
  scene_.CreateSurface(fixtures::pointCloud(5), "cloud");
  scene_.CreateSurface(vtkSmartPointer<vtkPolyData>::New(), "empty");
  const struct
  {
    int surface;
    const char* name;
    const char* reason;
  } cases[] = {
    { 0, "cloud.stl", "STL holds triangles only; the surface has none" },
    { 1, "empty.obj", "the surface has no points" },
    { 1, "empty.aranz", "the surface has no points" },
    { 1, "empty.txt", "the surface has no points" },
    { 1, "empty.vtk", "the surface has no points" },
    { 1, "empty.ply", "the surface has no points" },
  };
  for (const auto& c : cases)
  {
    const std::string path = folder_.file(c.name);
    EXPECT_FALSE(scene_.SaveSurface(c.surface, path, true, false, false, false)) << c.name;
    EXPECT_EQ(scene_.GetLastFileError(), c.reason) << c.name;
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
  // The direct writers refuse as well, naming the file on the error stream.
  EXPECT_FALSE(WriteSTL(fixtures::pointCloud(5), folder_.file("direct.stl"), true));
  EXPECT_NE(console_.errorText().find("Could not write file " + folder_.file("direct.stl") +
              ": STL holds triangles only; the surface has none"),
    std::string::npos);
  EXPECT_FALSE(fs::exists(folder_.file("direct.stl")));

  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("cloud.vtk"), true, false, false, false));
  EXPECT_EQ(scene_.GetLastFileError(), "") << "a success clears the reason";
}

TEST_F(SurfaceWriting, UnknownExtensionGivesTheReason)
{
  scene_.CreateSurface(fixtures::triangle(), "t");
  EXPECT_FALSE(scene_.SaveSurface(0, folder_.file("x.abc"), true, false, false, false));
  EXPECT_EQ(scene_.GetLastFileError(),
    "Unknown extension abc (writable: .vtk, .vtp, .stl, .ply, .obj, .aranz, .txt, .pcd or .xyz)");
  EXPECT_FALSE(scene_.SaveSurface(3, folder_.file("x.vtk"), true, false, false, false));
  EXPECT_NE(scene_.GetLastFileError(), "");
}

// A save that drops what the surface carries succeeds and warns, naming what was dropped and the
// formats that keep it; a save that keeps everything does not warn.
TEST_F(SurfaceWriting, DroppedAttributesAreNamedInAWarning)
{
  scene_.CreateSurface(largeSphere(), "compared");
  auto coloured = fixtures::triangle();
  coloured->GetPointData()->SetScalars(
    fixtures::pointCloudWithColors(3)->GetPointData()->GetScalars());
  scene_.CreateSurface(coloured, "coloured");

  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("compared.ply"), true, false, false, false));
  ASSERT_EQ(messages_.messages().size(), 1u);
  EXPECT_EQ(messages_.messages()[0].severity, kelvora::MessageSeverity::Warning);
  const std::string plyWarning = messages_.messages()[0].text;
  EXPECT_NE(plyWarning.find(folder_.file("compared.ply")), std::string::npos) << plyWarning;
  EXPECT_NE(plyWarning.find("the point scalars \"Distance\""), std::string::npos) << plyWarning;
  EXPECT_NE(plyWarning.find(".vtk, .vtp and .txt"), std::string::npos) << plyWarning;
  EXPECT_EQ(plyWarning.find("normals"), std::string::npos) << "PLY keeps the normals";

  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("compared.stl"), true, false, false, false));
  ASSERT_EQ(messages_.messages().size(), 2u);
  const std::string stlWarning = messages_.messages()[1].text;
  EXPECT_NE(stlWarning.find("the point normals"), std::string::npos) << stlWarning;
  EXPECT_NE(stlWarning.find("the point scalars \"Distance\""), std::string::npos) << stlWarning;

  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("compared.vtp"), true, false, false, false));
  ASSERT_TRUE(scene_.SaveSurface(1, folder_.file("coloured.ply"), true, false, false, false));
  ASSERT_TRUE(scene_.SaveSurface(0, folder_.file("compared.txt"), true, false, true, true));
  EXPECT_EQ(messages_.messages().size(), 3u) << messages_.text();
  EXPECT_NE(messages_.messages().back().text.find("the triangles"), std::string::npos)
    << "a point table keeps normals and scalars when asked, but never the triangles";
}

// PLY keeps point normals next to vertex colours and texture coordinates.
TEST_F(SurfaceWriting, PlyKeepsPointNormalsBesideColoursAndTextureCoordinates)
{
  auto box = fixtures::triangulatedBox(2); // normals and texture coordinates
  box->GetPointData()->SetScalars(fixtures::pointCloudWithColors(24)->GetPointData()->GetScalars());
  scene_.CreateSurface(box, "box");
  const std::string path = folder_.file("box.ply");
  ASSERT_TRUE(scene_.SaveSurface(0, path, false, false, false, false)) << scene_.GetLastFileError();
  EXPECT_EQ(messages_.text(), "") << "nothing was dropped";

  auto loaded = ReadPolyData(path);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->GetNumberOfPoints(), 24);
  EXPECT_EQ(loaded->GetNumberOfPolys(), 12);
  vtkDataArray* normals = loaded->GetPointData()->GetNormals();
  vtkDataArray* colors = loaded->GetPointData()->GetScalars();
  ASSERT_NE(normals, nullptr);
  ASSERT_NE(colors, nullptr);
  EXPECT_NE(loaded->GetPointData()->GetTCoords(), nullptr);
  for (vtkIdType i = 0; i < 24; ++i)
  {
    for (int c = 0; c < 3; ++c)
    {
      EXPECT_DOUBLE_EQ(
        normals->GetComponent(i, c), box->GetPointData()->GetNormals()->GetComponent(i, c))
        << "point " << i;
      EXPECT_EQ(colors->GetComponent(i, c), box->GetPointData()->GetScalars()->GetComponent(i, c))
        << "point " << i;
    }
  }
}

// Replacing a file keeps what a plain overwrite keeps: a symbolic link stays a link to the file
// it named, and the file keeps its permissions and owner.
TEST_F(SurfaceWriting, ReplacingKeepsLinksAndPermissions)
{
  scene_.CreateSurface(fixtures::triangulatedBox(1), "box");
  const std::string real = folder_.write("real.vtk", "old");
  ::chmod(real.c_str(), 0640);
  // Only a privileged test run can give the file another owner; the owner must then stay.
  constexpr uid_t kOtherUser = 4321;
  const bool otherOwner = ::chown(real.c_str(), kOtherUser, kOtherUser) == 0;
  const std::string link = folder_.file("link.vtk");
  fs::create_symlink("real.vtk", link);

  ASSERT_TRUE(scene_.SaveSurface(0, link, true, false, false, false)) << scene_.GetLastFileError();
  EXPECT_TRUE(fs::is_symlink(link));
  auto loaded = ReadPolyData(real);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetNumberOfPolys(), 12);
  struct stat status;
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
  if (otherOwner)
  {
    EXPECT_EQ(status.st_uid, kOtherUser);
  }
  EXPECT_EQ(filesIn(folder_).size(), 2u);
}

// Under a comma-decimal locale every writer still writes "0.5": the file reads back with the
// same numbers in the "C" locale.
TEST_F(SurfaceWriting, NumbersUseADecimalPointUnderACommaLocale)
{
  auto cloud = fixtures::pointCloudWithScalars({ 1.5, 2.25, -3.75 });
  scene_.CreateSurface(cloud, "cloud");
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
  {
    GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
  }
  std::vector<std::string> paths;
  for (const char* name : { "cloud.txt", "cloud.aranz", "cloud.vtk" })
  {
    paths.push_back(folder_.file(name));
    EXPECT_TRUE(scene_.SaveSurface(0, paths.back(), false, false, false, true)) << name;
  }
  std::setlocale(LC_ALL, previous.c_str());

  for (const std::string& path : paths)
  {
    EXPECT_EQ(fixtures::readFile(path).find(','), std::string::npos) << path;
    auto loaded = ReadPolyData(path);
    ASSERT_TRUE(loaded) << path;
    ASSERT_EQ(loaded->GetNumberOfPoints(), 3) << path;
    EXPECT_DOUBLE_EQ(loaded->GetPoint(1)[1], 0.5) << path;
    vtkDataArray* scalars = loaded->GetPointData()->GetScalars();
    ASSERT_NE(scalars, nullptr) << path;
    EXPECT_DOUBLE_EQ(scalars->GetComponent(2, 0), -3.75) << path;
  }
}

/// Every kind of cell, double points, attributes of several types on points and cells, and arrays
/// that are no attribute, on the points, the cells and the data set.
vtkSmartPointer<vtkPolyData> mixedSurface()
{
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  points->SetDataTypeToDouble();
  constexpr int kPoints = 3000;
  for (int i = 0; i < kPoints; ++i)
  {
    const double t = 0.001 * i;
    points->InsertNextPoint(std::cos(7 * t) * (1 + t), std::sin(7 * t) / 3.0, 1e5 * t + 0.1);
  }
  polyData->SetPoints(points);
  vtkNew<vtkCellArray> verts, lines, polys, strips;
  for (vtkIdType i = 0; i + 3 < kPoints; i += 4)
  {
    const vtkIdType quad[4] = { i, i + 1, i + 2, i + 3 };
    verts->InsertNextCell(1, quad);
    lines->InsertNextCell(2, quad + 1);
    polys->InsertNextCell(i % 8 == 0 ? 3 : 4, quad);
    strips->InsertNextCell(4, quad);
  }
  polyData->SetVerts(verts);
  polyData->SetLines(lines);
  polyData->SetPolys(polys);
  polyData->SetStrips(strips);
  const vtkIdType cells = polyData->GetNumberOfCells();
  vtkNew<vtkFloatArray> normals;
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  vtkNew<vtkDoubleArray> distance;
  distance->SetName("Signed distance");
  vtkNew<vtkUnsignedCharArray> colours;
  colours->SetName("RGB");
  colours->SetNumberOfComponents(3);
  vtkNew<vtkFloatArray> textureCoordinates;
  textureCoordinates->SetName("Texture");
  textureCoordinates->SetNumberOfComponents(2);
  for (int i = 0; i < kPoints; ++i)
  {
    const float n = static_cast<float>(i) / kPoints;
    normals->InsertNextTuple3(n, std::sqrt(1.0f - n * n), 0.0f);
    textureCoordinates->InsertNextTuple2(n / 3.0f, 1.0f - n);
    distance->InsertNextValue(1.0 / 3.0 - 1e-7 * i * i);
    colours->InsertNextTuple3(i % 256, (3 * i) % 256, 7);
  }
  polyData->GetPointData()->SetNormals(normals);
  polyData->GetPointData()->SetScalars(distance);
  polyData->GetPointData()->AddArray(colours);
  polyData->GetPointData()->SetTCoords(textureCoordinates);
  vtkNew<vtkIntArray> labels;
  labels->SetName("Label");
  vtkNew<vtkFloatArray> weights;
  weights->SetName("Weights 50%");
  weights->SetNumberOfComponents(2);
  for (vtkIdType c = 0; c < cells; ++c)
  {
    labels->InsertNextValue(static_cast<int>(c % 5) - 2);
    weights->InsertNextTuple2(0.1f * static_cast<float>(c), 1.0f / (1.0f + static_cast<float>(c)));
  }
  polyData->GetCellData()->SetScalars(labels);
  polyData->GetCellData()->AddArray(weights);
  vtkNew<vtkDoubleArray> transform;
  transform->SetName("Transform");
  for (int i = 0; i < 16; ++i)
  {
    transform->InsertNextValue(i % 5 == 0 ? 1.0 : 0.1 * i);
  }
  polyData->GetFieldData()->AddArray(transform);
  return polyData;
}

/// A cloud of `n` single-precision points on vertex cells with double distances, as a
/// comparison leaves a scan.
vtkSmartPointer<vtkPolyData> comparedCloud(int n)
{
  auto polyData = vtkSmartPointer<vtkPolyData>::New();
  vtkNew<vtkPoints> points;
  vtkNew<vtkCellArray> verts;
  vtkNew<vtkDoubleArray> distances;
  distances->SetName("Distances");
  for (vtkIdType i = 0; i < n; ++i)
  {
    const double t = 1e-4 * static_cast<double>(i);
    points->InsertNextPoint(std::cos(t), std::sin(t), t);
    verts->InsertNextCell(1, &i);
    distances->InsertNextValue(std::sin(13 * t) * 1e-3);
  }
  polyData->SetPoints(points);
  polyData->SetVerts(verts);
  polyData->GetPointData()->SetScalars(distances);
  distances->GetRange(); // as the statistics leave it
  return polyData;
}

/// The bytes of a .vtp file by the toolkit's writer on its own and of a .vtk file by its legacy
/// writer with every float and double written exactly: the files the saves must make.
std::string toolkitFile(vtkPolyData* polyData, const std::string& extension)
{
  if (extension == "vtp")
  {
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetInputData(polyData);
    writer->WriteToOutputStringOn();
    writer->Write();
    return writer->GetOutputString();
  }
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(polyData);
  writer->WriteToOutputStringOn();
  writer->Write();
  return ExactLegacyNumbers(
    writer->GetOutputString(), static_cast<std::size_t>(writer->GetOutputStringLength()), polyData);
}

// The saves stream their files and compress on every core, yet the files are byte for byte the
// toolkit writers' (exact numbers in legacy files), for small surfaces and for one with more
// compressed blocks than are held in memory at once.
TEST_F(SurfaceWriting, StreamedFilesAreTheToolkitWritersBytes)
{
  const std::vector<std::pair<std::string, std::function<vtkSmartPointer<vtkPolyData>()>>>
    surfaces = { { "sphere", [] { return largeSphere(); } },
      { "mixed", [] { return mixedSurface(); } }, { "cloud", [] { return comparedCloud(999); } },
      { "large cloud", [] { return comparedCloud(600000); } } };
  for (const auto& [name, make] : surfaces)
  {
    // Two copies that go through the same saves: writers cache ranges in the arrays, which the
    // next file states.
    vtkSmartPointer<vtkPolyData> saved = make();
    vtkSmartPointer<vtkPolyData> reference = make();
    for (const char* extension : { "vtp", "vtk" })
    {
      // These are written by the program's own legacy text, not by the toolkit's writer, also
      // once the ranges the .vtp file states are cached in the arrays.
      EXPECT_TRUE(CanStreamExactLegacyText(saved)) << name;
      const std::string path = folder_.file("surface." + std::string(extension));
      std::string reason;
      ASSERT_TRUE(WriteSurfaceFile(path, saved, SurfaceWriteOptions{}, &reason))
        << name << " ." << extension << ": " << reason;
      const std::string expected = toolkitFile(reference, extension);
      const std::string written = fixtures::readFile(path);
      EXPECT_EQ(written.size(), expected.size()) << name << " ." << extension;
      EXPECT_TRUE(written == expected) << name << " ." << extension;
    }
  }
}

// Between the two runs of the XML writer the compressed blocks wait in an unnamed file of the
// given folder, or in memory where no file can be made there; the bytes are the toolkit
// writer's either way, and nothing is left in the folder.
TEST_F(SurfaceWriting, CompressedBlocksWaitInAFileOrInMemory)
{
  for (const std::string& spill : { folder_.folder(), std::string("/no/such/folder") })
  {
    // A copy for each run: the first run caches ranges in its arrays.
    const vtkSmartPointer<vtkPolyData> first = comparedCloud(300000);
    const vtkSmartPointer<vtkPolyData> second = comparedCloud(300000);
    const vtkSmartPointer<vtkPolyData> reference = comparedCloud(300000);
    vtkNew<kelvora::TwoPassZLibCompressor> compressor;
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetCompressor(compressor);
    writer->WriteToOutputStringOn();
    compressor->Record(spill);
    writer->SetInputData(first);
    ASSERT_EQ(writer->Write(), 1);
    compressor->Replay();
    writer->SetInputData(second);
    ASSERT_EQ(writer->Write(), 1);
    EXPECT_TRUE(writer->GetOutputString() == toolkitFile(reference, "vtp")) << spill;
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder_.folder()));
}

/// Whether `a` and `b` hold the same numbers: the same class, name, components and values, bit
/// for bit.
::testing::AssertionResult sameArray(vtkDataArray* a, vtkDataArray* b)
{
  if (!a || !b)
  {
    return a == b ? ::testing::AssertionSuccess()
                  : ::testing::AssertionFailure() << "one of the arrays is missing";
  }
  if (std::string(a->GetClassName()) != b->GetClassName() ||
    std::string(a->GetName() ? a->GetName() : "") != (b->GetName() ? b->GetName() : "") ||
    a->GetNumberOfComponents() != b->GetNumberOfComponents() ||
    a->GetNumberOfTuples() != b->GetNumberOfTuples())
  {
    return ::testing::AssertionFailure()
      << a->GetClassName() << " " << (a->GetName() ? a->GetName() : "") << " "
      << a->GetNumberOfComponents() << "x" << a->GetNumberOfTuples() << " against "
      << b->GetClassName() << " " << (b->GetName() ? b->GetName() : "") << " "
      << b->GetNumberOfComponents() << "x" << b->GetNumberOfTuples();
  }
  for (vtkIdType i = 0; i < a->GetNumberOfValues(); ++i)
  {
    const double x = a->GetVariantValue(i).ToDouble();
    const double y = b->GetVariantValue(i).ToDouble();
    if (!(x == y || (std::isnan(x) && std::isnan(y))))
    {
      return ::testing::AssertionFailure()
        << a->GetName() << " value " << i << ": " << x << " against " << y;
    }
  }
  return ::testing::AssertionSuccess();
}

void expectSameArrays(vtkFieldData* a, vtkFieldData* b, const std::string& what)
{
  ASSERT_EQ(a->GetNumberOfArrays(), b->GetNumberOfArrays()) << what;
  if (auto* attributes = vtkDataSetAttributes::SafeDownCast(a))
  {
    auto* other = vtkDataSetAttributes::SafeDownCast(b);
    EXPECT_TRUE(sameArray(attributes->GetScalars(), other->GetScalars())) << what << " scalars";
    EXPECT_TRUE(sameArray(attributes->GetNormals(), other->GetNormals())) << what << " normals";
    EXPECT_TRUE(sameArray(attributes->GetTCoords(), other->GetTCoords())) << what << " tcoords";
  }
  for (int i = 0; i < a->GetNumberOfArrays(); ++i)
  {
    EXPECT_TRUE(sameArray(a->GetArray(i), b->GetArray(a->GetArrayName(i)))) << what << " " << i;
  }
}

/// `text` with its first `from` replaced by `to`.
std::string replacedOnce(std::string text, const std::string& from, const std::string& to)
{
  text.replace(text.find(from), from.size(), to);
  return text;
}

/// Each file of `refused` (a description and its bytes) is refused by `read`.
void expectRefused(const fixtures::TempFolder& folder, const std::string& extension,
  const std::vector<std::pair<std::string, std::string>>& refused,
  const std::function<vtkSmartPointer<vtkPolyData>(const std::string&)>& read)
{
  for (const auto& [what, bytes] : refused)
  {
    EXPECT_FALSE(read(folder.write("refused." + extension, bytes))) << what;
  }
}

/// Whether two surfaces hold the same points, cells and arrays.
void expectSameSurface(vtkPolyData* ours, vtkPolyData* theirs, const std::string& what)
{
  EXPECT_TRUE(sameArray(ours->GetPoints()->GetData(), theirs->GetPoints()->GetData())) << what;
  for (const auto& [kind, a, b] : { std::make_tuple("verts", ours->GetVerts(), theirs->GetVerts()),
         std::make_tuple("lines", ours->GetLines(), theirs->GetLines()),
         std::make_tuple("polys", ours->GetPolys(), theirs->GetPolys()),
         std::make_tuple("strips", ours->GetStrips(), theirs->GetStrips()) })
  {
    EXPECT_TRUE(sameArray(a->GetOffsetsArray(), b->GetOffsetsArray())) << what << " " << kind;
    EXPECT_TRUE(sameArray(a->GetConnectivityArray(), b->GetConnectivityArray()))
      << what << " " << kind;
  }
  expectSameArrays(ours->GetPointData(), theirs->GetPointData(), what + " points");
  expectSameArrays(ours->GetCellData(), theirs->GetCellData(), what + " cells");
  expectSameArrays(ours->GetFieldData(), theirs->GetFieldData(), what + " field");
}

// Legacy text files of the common kind, as this program and as the toolkit's writer in both of its
// cell layouts write them, are parsed by the program's own reader into what the toolkit's reader
// gives (exact numbers included); files it is not sure of are left to the toolkit's reader.
TEST_F(SurfaceWriting, CommonLegacyFilesReadAsTheToolkitReadsThem)
{
  const std::vector<std::pair<std::string, vtkSmartPointer<vtkPolyData>>> surfaces = {
    { "sphere", largeSphere() }, { "mixed", mixedSurface() }, { "cloud", comparedCloud(999) }
  };
  for (const auto& [name, polyData] : surfaces)
  {
    for (const int version : { 0, 42 })
    {
      const std::string path = folder_.file(name + std::to_string(version) + ".vtk");
      if (version == 0)
      {
        ASSERT_TRUE(WriteSurfaceFile(path, polyData, SurfaceWriteOptions{}));
      }
      else
      {
        vtkNew<vtkPolyDataWriter> writer;
        writer->SetInputData(polyData);
        writer->SetFileVersion(version);
        writer->SetFileName(path.c_str());
        ASSERT_EQ(writer->Write(), 1);
      }
      const std::string what = name + " version " + std::to_string(version);
      vtkSmartPointer<vtkPolyData> ours = ReadCommonLegacyText(path);
      ASSERT_TRUE(ours) << what;
      vtkNew<vtkPolyDataReader> reader;
      reader->SetFileName(path.c_str());
      reader->Update();
      expectSameSurface(ours, reader->GetOutput(), what);
    }
  }

  // What the program's reader does not take on, the toolkit's reader reads or reports.
  const std::string good = fixtures::readFile(folder_.file("cloud0.vtk"));
  const auto replaced = [&good](const std::string& from, const std::string& to)
  { return replacedOnce(good, from, to); };
  const std::vector<std::pair<std::string, std::string>> refused = {
    { "cut short", good.substr(0, good.size() / 2) },
    { "more points than numbers", replaced("POINTS 999", "POINTS 1999") },
    { "a huge count", replaced("POINTS 999", "POINTS 999999999999999999") },
    { "a word among the numbers", replaced("\n1 0 0 ", "\n1 zero 0 ") },
    { "offsets out of order",
      replaced("OFFSETS vtktypeint64\n0 1 2", "OFFSETS vtktypeint64\n0 2 1") },
    { "a cell of a point that does not exist",
      replaced("CONNECTIVITY vtktypeint64\n0 ", "CONNECTIVITY vtktypeint64\n5000 ") },
    { "vectors", replaced("SCALARS Distances double\nLOOKUP_TABLE default", "VECTORS v double") },
    { "a lookup table", replaced("LOOKUP_TABLE default", "LOOKUP_TABLE mine") },
    { "binary", replaced("ASCII", "BINARY") },
  };
  expectRefused(folder_, "vtk", refused, ReadCommonLegacyText);
}

// .vtp files as the toolkit's writer makes them by default, with 32- and 64-bit block headers, are
// decoded by the program's own reader into what the toolkit's reader gives; other layouts and
// damaged files are left to the toolkit's reader.
TEST_F(SurfaceWriting, CommonXMLFilesReadAsTheToolkitReadsThem)
{
  const std::vector<std::pair<std::string, vtkSmartPointer<vtkPolyData>>> surfaces = {
    { "sphere", largeSphere() }, { "mixed", mixedSurface() }, { "cloud", comparedCloud(99999) }
  };
  for (const auto& [name, polyData] : surfaces)
  {
    for (const int header : { 32, 64 })
    {
      const std::string path = folder_.file(name + std::to_string(header) + ".vtp");
      vtkNew<vtkXMLPolyDataWriter> writer;
      writer->SetInputData(polyData);
      writer->SetHeaderType(header);
      writer->SetFileName(path.c_str());
      ASSERT_EQ(writer->Write(), 1);
      const std::string what = name + " header " + std::to_string(header);
      vtkSmartPointer<vtkPolyData> ours = ReadCommonXMLPolyData(path);
      ASSERT_TRUE(ours) << what;
      vtkNew<vtkXMLPolyDataReader> reader;
      reader->SetFileName(path.c_str());
      reader->Update();
      expectSameSurface(ours, reader->GetOutput(), what);
    }
  }

  const std::string good = fixtures::readFile(folder_.file("cloud32.vtp"));
  const auto written = [&](const std::function<void(vtkXMLPolyDataWriter*)>& setUp)
  {
    vtkNew<vtkXMLPolyDataWriter> writer;
    writer->SetInputData(comparedCloud(100));
    setUp(writer);
    writer->WriteToOutputStringOn();
    writer->Write();
    return writer->GetOutputString();
  };
  const auto replaced = [&good](const std::string& from, const std::string& to)
  { return replacedOnce(good, from, to); };
  const std::size_t data = good.find('_', good.find("<AppendedData")) + 1;
  std::string corrupt = good;
  corrupt.replace(data + 40, 8, "AAAAAAAA"); // inside the first array's compressed bytes
  const std::vector<std::pair<std::string, std::string>> refused = {
    { "cut short", good.substr(0, good.size() - 1000) },
    { "corrupt compressed bytes", corrupt },
    { "more points than values", replaced("NumberOfPoints=\"99999\"", "NumberOfPoints=\"99998\"") },
    { "not compressed", written([](vtkXMLPolyDataWriter* w) { w->SetCompressorTypeToNone(); }) },
    { "raw appended data", written([](vtkXMLPolyDataWriter* w) { w->EncodeAppendedDataOff(); }) },
    { "inline data", written([](vtkXMLPolyDataWriter* w) { w->SetDataModeToAscii(); }) },
    { "another data set", replaced("type=\"PolyData\"", "type=\"UnstructuredGrid\"") },
  };
  expectRefused(folder_, "vtp", refused, ReadCommonXMLPolyData);
}

// Array names with a quote, an ampersand or angle brackets survive a save in every format that
// keeps names: the toolkit's XML writer alone would make a .vtp file that nothing reads.
TEST_F(SurfaceWriting, ArrayNamesWithMarkupCharactersReadBack)
{
  vtkSmartPointer<vtkPolyData> surface = mixedSurface();
  const std::string scalarsName = "Distance \"A\" & <B>";
  const std::string fieldName = "Transform 'T' & \"50%\"";
  surface->GetPointData()->GetScalars()->SetName(scalarsName.c_str());
  surface->GetFieldData()->GetArray(0)->SetName(fieldName.c_str());
  for (const char* extension : { "vtp", "vtk" })
  {
    const std::string path = folder_.file(std::string("named.") + extension);
    ASSERT_TRUE(WriteSurfaceFile(path, surface, SurfaceWriteOptions{})) << extension;
    vtkSmartPointer<vtkPolyData> loaded = ReadPolyData(path);
    ASSERT_TRUE(loaded) << extension;
    vtkDataArray* scalars = loaded->GetPointData()->GetScalars();
    ASSERT_TRUE(scalars) << extension;
    EXPECT_EQ(scalars->GetName(), scalarsName) << extension;
    EXPECT_TRUE(sameArray(
      loaded->GetFieldData()->GetArray(fieldName.c_str()), surface->GetFieldData()->GetArray(0)))
      << extension;
    EXPECT_TRUE(sameArray(loaded->GetCellData()->GetArray(1), surface->GetCellData()->GetArray(1)))
      << extension;
  }
  // The surface itself keeps its names.
  EXPECT_EQ(surface->GetPointData()->GetScalars()->GetName(), scalarsName);
}

// Binary PLY files of points, normals and faces, as this program and the toolkit's writer make
// them, are read by the program's own reader into what the toolkit's reader gives; others are left
// to the toolkit's reader.
TEST_F(SurfaceWriting, CommonBinaryPLYFilesReadAsTheToolkitReadsThem)
{
  vtkSmartPointer<vtkPolyData> bare = comparedCloud(5000);
  bare->GetPointData()->Initialize();
  const std::vector<std::pair<std::string, vtkSmartPointer<vtkPolyData>>> surfaces = {
    { "sphere with normals", largeSphere() }, { "triangle", fixtures::triangle() },
    { "cloud", bare }
  };
  for (const auto& [name, polyData] : surfaces)
  {
    const std::string path = folder_.file(name + ".ply");
    ASSERT_TRUE(WriteSurfaceFile(path, polyData, SurfaceWriteOptions{})) << name;
    vtkSmartPointer<vtkPolyData> ours = ReadCommonBinaryPLY(path);
    ASSERT_TRUE(ours) << name;
    vtkNew<vtkPLYReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    expectSameSurface(ours, reader->GetOutput(), name);
  }

  const std::string good = fixtures::readFile(folder_.file("triangle.ply"));
  const auto replaced = [&good](const std::string& from, const std::string& to)
  { return replacedOnce(good, from, to); };
  vtkNew<vtkPLYWriter> text;
  text->SetInputData(fixtures::triangle());
  text->SetFileTypeToASCII();
  text->WriteToOutputStringOn();
  text->Write();
  std::string badIndex = good;
  badIndex.back() = '\x7f'; // the face's last index, little-endian: far beyond the 3 vertices
  const std::vector<std::pair<std::string, std::string>> refused = {
    { "cut short", good.substr(0, good.size() - 7) },
    { "a face of a vertex that does not exist", badIndex },
    { "longer than its header says", good + "extra" },
    { "more vertices than bytes", replaced("element vertex 3", "element vertex 30") },
    { "a colour property",
      replaced("property float z\n", "property float z\nproperty uchar red\n") },
    { "text", text->GetOutputString() },
  };
  expectRefused(folder_, "ply", refused, ReadCommonBinaryPLY);
}
} // namespace
