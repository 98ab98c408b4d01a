// Damaged and hostile surface files: each one fails to load with a one-line reason and leaves the
// scene as it was. Several of them crash or hang the toolkit's readers when read directly.
#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "IsolatedRead.h"
#include "SurfaceFileIO.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkPolyDataWriter.h>
#include <vtkProperty.h>
#include <vtkSphereSource.h>
#include <vtkXMLPolyDataWriter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Fills the string from a linear congruential generator with a fixed start, so a given size yields
// the same bytes on each run and a shorter result is a prefix of a longer one. The state is
// unsigned, so its overflow wraps and is well defined.
std::string garbage(std::size_t size)
{
  std::string bytes(size, '\0');
  unsigned state = 12345;
  for (char& byte : bytes)
  {
    state = state * 1103515245u + 12345u;
    // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after very few
    // steps.
    byte = static_cast<char>(state >> 16);
  }
  return bytes;
}

/// A sphere written by `write` into `path`, then cut to `fraction` of its size.
std::string truncated(const fixtures::TempFolder& folder, const std::string& name,
  const std::function<bool(vtkPolyData*, const std::string&)>& write, double fraction)
{
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(24);
  sphere->SetPhiResolution(24);
  sphere->Update();
  const std::string path = folder.file(name);
  write(sphere->GetOutput(), path);
  const std::string whole = fixtures::readFile(path);
  // The intact file is read back and replaced under the same name by its first bytes. The cast
  // rounds down: half of 1001 bytes keeps 500.
  return folder.write(name, whole.substr(0, static_cast<std::size_t>(whole.size() * fraction)));
}

// The text cases append their points and cells to this. With "POLYGONS 1 4" and "3 0 1 99", the
// list announces one cell in four numbers: the size 3 and three ids. Three points allow ids 0 to
// 2, so 99 is the only thing wrong.
const char* const kLegacyHeader = "# vtk DataFile Version 3.0\nbad\nASCII\nDATASET POLYDATA\n";
// Announces three vertices and one face, so a complete body has three coordinate lines and then a
// face line such as "3 0 1 2". A case that ends in its second vertex is therefore cut short, while
// one with "3 0 1 99" has the right length but a bad index.
const char* const kPlyHeader = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar int vertex_indices\nend_header\n";
// Leaves the braces of Shape and IndexedFaceSet open. A case that means to be well formed apart
// from its indices must close both with "} }"; the truncated one leaves them open on purpose.
const char* const kVrmlStart = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n"
                               "coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n";

// One row of the parameter table: how to produce the path and what the scene must say about it.
// Rows are brace-initialised by position, so the order of the fields matters, and the last two may
// be left out.
struct BadFile
{
  const char* label;
  const char* extension;
  // Called inside the running test with that test's own temporary folder, not while the table is
  // built. It returns the path to load, which need not exist or be a regular file.
  std::function<std::string(const fixtures::TempFolder&, const std::string& name)> make;
  bool reportsCouldNotRead;     // a toolkit format whose reader rejected the file names it
  const char* reason = nullptr; // part of the scene's reason; any one-line reason when null
  bool unreadableFile = false;  // relies on permission bits, which do not stop root
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it,
// failures would show the raw bytes of the struct instead of the label.
void PrintTo(const BadFile& bad, std::ostream* os)
{
  *os << bad.label;
}

// Adds nothing to its base; it gives TEST_P and the instantiation below a common suite name and
// supplies GetParam.
class BadSurfaceFiles : public testing::TestWithParam<BadFile>
{
};

// Starts from a scene with one surface, tries to load the bad path, and then checks three things:
// the surface list is unchanged, the reason and console output keep to their form, and the colour
// cycle has not moved on.
TEST_P(BadSurfaceFiles, FailCleanlyAndLeaveTheSceneAlone)
{
  const BadFile& bad = GetParam();
  if (bad.unreadableFile && ::geteuid() == 0)
  {
    GTEST_SKIP() << "permission bits do not stop root from reading";
  }
  // Both captures are in place before the scene exists and last until the end of the test, so
  // whatever the load prints or reports can be inspected.
  kelvora::ScopedOutputCapture console;
  kelvora::ScopedUserMessageCapture messages;
  fixtures::TempFolder folder;
  // Two colours, red and then green, written before the scene is given the folder. "existing"
  // takes red, which leaves green for the next surface.
  folder.write("ColorManager.ini", "255 0 0 0 255 0");
  C3DScene scene(folder.folder());
  scene.CreateSurface(fixtures::triangle(), "existing");

  const std::string path = bad.make(folder, std::string("bad.") + bad.extension);
  EXPECT_FALSE(scene.LoadFile(path));
  EXPECT_EQ(scene.GetNumberOfSurfaces(), 1);
  EXPECT_EQ(scene.GetSurfaceName(0), "existing");
  if (bad.reportsCouldNotRead)
  {
    // The console line names the full path, whereas the reason checked below must not contain even
    // the folder.
    EXPECT_NE(console.errorText().find("Could not read: " + path), std::string::npos)
      << console.errorText();
  }
  // The reason is one short line without the path; the console gets at most one line, never the
  // toolkit's multi-line reports.
  const std::string& reason = scene.GetLastFileError();
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  EXPECT_EQ(reason.find(folder.folder()), std::string::npos) << reason;
  if (bad.reason)
  {
    EXPECT_NE(reason.find(bad.reason), std::string::npos) << reason;
  }
  const std::string errors = console.errorText();
  EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  // The failed load took no colour from the cycle: the next surface gets the second colour.
  scene.CreateSurface(fixtures::triangle(), "next");
  double color[3];
  scene.GetActor(1)->GetProperty()->GetDiffuseColor(color);
  // Green has 255 in the second component, which reads back as 1. Had the failed load used up
  // green, the two-colour cycle would be back at red and this component would be 0.
  EXPECT_EQ(color[1], 1) << "colour " << color[0] << " " << color[1] << " " << color[2];
}

// Makes a file with fixed contents. The string is captured by value because the returned function
// is stored in the table and runs long after this call has ended.
std::function<std::string(const fixtures::TempFolder&, const std::string&)> text(std::string s)
{
  return [s](const fixtures::TempFolder& folder, const std::string& name)
  { return folder.write(name, s); };
}

// Binds a writer and a fraction to truncated, giving it the signature that BadFile::make needs.
// For example, a fraction of 0.2 keeps the first fifth of the written file.
std::function<std::string(const fixtures::TempFolder&, const std::string&)> cut(
  std::function<bool(vtkPolyData*, const std::string&)> write, double fraction)
{
  return [write, fraction](const fixtures::TempFolder& folder, const std::string& name)
  { return truncated(folder, name, write, fraction); };
}

// Fixes the third argument of WriteSTL, so that the function fits the two-argument writer
// signature taken by cut and nonFinite.
bool writeBinaryStl(vtkPolyData* polyData, const std::string& path)
{
  return WriteSTL(polyData, path, true);
}

// Makes a named pipe that nobody opens for writing, so a plain blocking open for reading would
// wait forever.
std::function<std::string(const fixtures::TempFolder&, const std::string&)> fifo()
{
  return [](const fixtures::TempFolder& folder, const std::string& name)
  {
    const std::string path = folder.file(name);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns a string.
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  };
}

// Makes a folder whose name ends in a surface extension, so the name alone looks like a loadable
// file.
std::function<std::string(const fixtures::TempFolder&, const std::string&)> directory()
{
  return [](const fixtures::TempFolder& folder, const std::string& name)
  {
    std::filesystem::create_directory(folder.file(name));
    return folder.file(name);
  };
}

// Only composes the path and creates nothing, so the load meets a name that is not there.
std::function<std::string(const fixtures::TempFolder&, const std::string&)> missing()
{
  return [](const fixtures::TempFolder& folder, const std::string& name)
  { return folder.file(name); };
}

// The contents have to be written before the permissions are dropped, since the file cannot be
// opened for writing afterwards by an ordinary user. Deleting it later still works, as that
// depends on the rights of the folder.
std::function<std::string(const fixtures::TempFolder&, const std::string&)> unreadable(
  std::string contents)
{
  return [contents](const fixtures::TempFolder& folder, const std::string& name)
  {
    const std::string path = folder.write(name, contents);
    std::filesystem::permissions(path, std::filesystem::perms::none);
    return path;
  };
}

// A triangle whose second point is (NaN, 0, 0) or (inf, 0, 0), written by `write` in a binary
// form that keeps the value as it is.
std::function<std::string(const fixtures::TempFolder&, const std::string&)> nonFinite(
  std::function<bool(vtkPolyData*, const std::string&)> write, double value)
{
  return [write, value](const fixtures::TempFolder& folder, const std::string& name)
  {
    auto triangle = fixtures::triangle();
    // Index 1 is the point that kNotFinite names, so the two have to change together.
    triangle->GetPoints()->SetPoint(1, value, 0, 0);
    write(triangle, folder.file(name));
    return folder.file(name);
  };
}

// Write returns 1 on success, which is turned into the bool of the writer signature. The makers in
// this table ignore that result, so a failed write would only show up through the checks on the
// load.
bool writeBinaryLegacy(vtkPolyData* polyData, const std::string& path)
{
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputData(polyData);
  writer->SetFileName(path.c_str());
  writer->SetFileTypeToBinary();
  return writer->Write() == 1;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Points are counted from 0, so the text cases put their bad value in the second row. In the CSV
// case 1e999 is beyond the largest double, about 1.8e308, and so counts as infinite.
constexpr const char* kNotFinite = "point 1 has a coordinate that is not a finite number";

// Sets neither data mode nor compressor: the XML writer's defaults already give compressed binary
// data, which keeps NaN and infinity as they are.
bool writeCompressedVtp(vtkPolyData* polyData, const std::string& path)
{
  vtkNew<vtkXMLPolyDataWriter> writer;
  writer->SetInputData(polyData);
  writer->SetFileName(path.c_str());
  return writer->Write() == 1;
}

// The label becomes the test's name through the function at the end, so labels must be unique and
// hold only letters, digits and underscores. The count cases contrast a claim with the bytes
// present: PlyHugeVertexCount announces 400000000 vertices and holds one. PlyHugeBinaryFaceCount
// holds one vertex of three 4-byte floats, 12 bytes, and then 20 bytes for 50000000 faces,
// although each face needs at least its one-byte list length.
INSTANTIATE_TEST_SUITE_P(Cases, BadSurfaceFiles,
  testing::Values(
    // Legacy VTK: garbage, cut short inside the cell list, ids outside the point list, and
    // element counts far beyond what the file holds.
    BadFile{ "VtkGarbage", "vtk", text(garbage(4096)), true },
    BadFile{ "VtkTruncatedInCells", "vtk", cut(WriteLegacy, 0.8), true },
    BadFile{ "VtkTruncatedInPoints", "vtk", cut(WriteLegacy, 0.2), true },
    BadFile{ "VtkIdOutOfRange", "vtk",
      text(
        std::string(kLegacyHeader) + "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 99\n"),
      true },
    BadFile{ "VtkNegativeId", "vtk",
      text(
        std::string(kLegacyHeader) + "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n3 0 1 -1\n"),
      true },
    BadFile{ "VtkCellSizeBeyondList", "vtk",
      text(std::string(kLegacyHeader) +
        "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1 4\n1000000000 0 1 2\n"),
      true },
    BadFile{ "VtkHugePointCount", "vtk",
      text(std::string(kLegacyHeader) + "POINTS 4000000000 float\n0 0 0 1 0 0 0 1 0\n"), true },
    BadFile{ "VtkHugeCellCount", "vtk",
      text(std::string(kLegacyHeader) +
        "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nPOLYGONS 1000000000 4000000000\n3 0 1 2\n"),
      true },
    // XML poly data.
    BadFile{ "VtpGarbage", "vtp", text(garbage(4096)), true },
    BadFile{ "VtpTruncated", "vtp", cut(writeCompressedVtp, 0.5), true },
    BadFile{ "VtpIdOutOfRange", "vtp",
      text(
        R"(<VTKFile type="PolyData" version="0.1"><PolyData><Piece NumberOfPoints="3" NumberOfPolys="1">
<Points><DataArray type="Float32" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0</DataArray></Points>
<Polys><DataArray type="Int64" Name="connectivity" format="ascii">0 1 99</DataArray>
<DataArray type="Int64" Name="offsets" format="ascii">3</DataArray></Polys>
</Piece></PolyData></VTKFile>
)"),
      true },
    // STL: garbage read as binary, a binary file cut short, an empty file.
    BadFile{ "StlGarbage", "stl", text(garbage(4096)), true },
    BadFile{ "StlTruncatedBinary", "stl", cut(writeBinaryStl, 0.5), true },
    BadFile{ "StlEmpty", "stl", text(""), true },
    BadFile{ "StlAsciiTruncated", "stl",
      text("solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0"), true },
    // OBJ.
    BadFile{ "ObjGarbage", "obj", text(garbage(300000)), true },
    BadFile{ "ObjFaceOutOfRange", "obj", text("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 99\n"), true },
    BadFile{ "ObjHugeTextureIndex", "obj",
      text("v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nf 1/1 2/100000000 3/1\n"), true },
    // PLY: the reader aborts or crashes on several of these.
    BadFile{ "PlyGarbage", "ply", text(garbage(4096)), false },
    BadFile{ "PlyFaceOutOfRange", "ply",
      text(std::string(kPlyHeader) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 99\n"), false },
    BadFile{ "PlyHugeFaceIndex", "ply",
      text(std::string(kPlyHeader) + "0 0 0\n1 0 0\n0 1 0\n3 0 1 1000000000\n"), false },
    BadFile{ "PlyTruncated", "ply", text(std::string(kPlyHeader) + "0 0 0\n1 0"), false },
    BadFile{ "PlyHugeVertexCount", "ply",
      text("ply\nformat ascii 1.0\nelement vertex 400000000\nproperty float x\nproperty float y\n"
           "property float z\nend_header\n0 0 0\n"),
      false, "the vertex count does not fit the file" },
    BadFile{ "PlyHugeBinaryFaceCount", "ply",
      text("ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
           "property float y\nproperty float z\nelement face 50000000\n"
           "property list uchar int vertex_indices\nend_header\n" +
        std::string(12, '\0') + std::string(20, '\0')),
      false, "the face count does not fit the file" },
    // VRML.
    BadFile{ "WrlGarbage", "wrl", text(garbage(4096)), false },
    BadFile{ "WrlTruncated", "wrl", text(std::string(kVrmlStart) + "coordIndex [ 0, 1"), false },
    BadFile{ "WrlIndexOutOfRange", "wrl",
      text(std::string(kVrmlStart) + "coordIndex [ 0, 1, 99, -1 ] } }\n"), false },
    BadFile{ "WrlEmpty", "wrl", text(""), false },
    // Paths that are not regular files are refused before anything opens them: a FIFO would
    // block the read until a writer comes.
    BadFile{ "FifoVtk", "vtk", fifo(), false, "not a regular file" },
    BadFile{ "FifoTable", "txt", fifo(), false, "not a regular file" },
    BadFile{ "FifoPly", "ply", fifo(), false, "not a regular file" },
    BadFile{ "FifoObj", "obj", fifo(), false, "not a regular file" },
    BadFile{ "DirectoryStl", "stl", directory(), false, "not a regular file" },
    BadFile{ "MissingVtk", "vtk", missing(), false, "no such file" },
    BadFile{ "MissingLandmarks", "pp", missing(), false, "no such file" },
    BadFile{ "UnreadableStl", "stl", unreadable("solid x\nendsolid x\n"), false,
      "permission denied", true },
    BadFile{ "UnreadableTable", "csv", unreadable("1,2,3\n"), false, "permission denied", true },
    // Coordinates that are not finite numbers, in every format that can carry them.
    BadFile{ "NanVtk", "vtk", nonFinite(writeBinaryLegacy, kNaN), true, kNotFinite },
    BadFile{ "InfVtp", "vtp", nonFinite(writeCompressedVtp, kInfinity), true, kNotFinite },
    BadFile{ "NanStl", "stl", nonFinite(writeBinaryStl, kNaN), true, kNotFinite },
    BadFile{ "NanObj", "obj", text("v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n"), true, kNotFinite },
    BadFile{ "NanPly", "ply", text(std::string(kPlyHeader) + "0 0 0\nnan 0 0\n0 1 0\n3 0 1 2\n"),
      false, kNotFinite },
    BadFile{ "NanCsv", "csv", text("0,0,0\nnan,0,0\n"), false, kNotFinite },
    BadFile{ "InfCsv", "csv", text("0,0,0\n1e999,0,0\n"), false, kNotFinite },
    // Point tables and scanner exports that hold no points.
    BadFile{ "TableHeaderOnly", "csv", text("x,y,z\n"), false, "no points" },
    BadFile{ "TableOfFiveColumns", "txt", text("1 2 3 4 5\n6 7 8 9 10\n"), false, "5 values" },
    BadFile{ "TableOfEightColumns", "csv", text("1,2,3,4,5,6,7,8\n"), false, "8 values" },
    BadFile{ "ScannerPositionWithoutNumbers", "3dmtxt",
      text("export\nposition\n1 position(1, 2, 3) n(0, 0, 1) 7 0 0\n"), false,
      "line 2 holds no position" },
    BadFile{ "LandmarksNotXml", "pp", text("<PickedPoints><point x="), false }),
  [](const testing::TestParamInfo<BadFile>& param) { return std::string(param.param.label); });

// Covers both forms of ReadPolyData on paths that do not exist: the one without a reason returns
// null and stays silent, and the other also fills in the reason.
TEST(BadSurfaceFilesDirect, ReadPolyDataReturnsNullForAMissingFile)
{
  kelvora::ScopedOutputCapture console;
  EXPECT_EQ(ReadPolyData("/nonexistent/folder/file.vtk"), nullptr);
  // A file that cannot be opened is told once, by the caller with the reason.
  EXPECT_EQ(console.errorText(), "");
  std::string reason;
  EXPECT_EQ(ReadPolyData("/nonexistent/folder/file.ply", reason), nullptr);
  EXPECT_EQ(reason, "no such file");
}

TEST(BadSurfaceFilesDirect, TimeLimitStopsAReaderThatHangs)
{
  fixtures::TempFolder folder;
  // The file is empty because the reader below ignores it; it only gives readIsolated a path that
  // exists.
  const std::string path = folder.write("slow.vtk", "");
  std::string reason;
  kelvora::IsolatedReadOptions options;
  options.timeoutSeconds = 1;
  const auto result = kelvora::readIsolated(
    path,
    []
    {
      // Sleeps far beyond the limit of one second, so the test ends quickly only if the limit
      // really cuts the reader off.
      std::this_thread::sleep_for(std::chrono::minutes(5));
      return vtkSmartPointer<vtkDataObject>();
    },
    reason, options);
  EXPECT_EQ(result, nullptr);
  // The reader's own result would be null as well, so the null check above cannot tell a timeout
  // from a normal return. This text does, and it expects the plural even for one second.
  EXPECT_NE(reason.find("took longer than 1 seconds"), std::string::npos) << reason;
}

// Every kept fuzz input, loaded through the scene under the extension of its reader: it loads as
// a surface whose points are all finite and all in some cell, or it fails with a reason and
// leaves the scene as it was.
TEST(BadSurfaceFilesDirect, LoadFileReplaysTheFuzzCorpus)
{
  kelvora::ScopedOutputCapture console;
  kelvora::ScopedUserMessageCapture messages;
  fixtures::TempFolder folder;
  // One scene serves the whole corpus, so surfaces that load pile up in it. The checks below
  // therefore compare with the count taken before each load instead of with fixed numbers.
  C3DScene scene("/nonexistent/");
  // Pairs a corpus folder with the extension its inputs are loaded under. A folder may appear
  // twice, as PolyDataTextReader does for csv and txt, and its inputs are then replayed once for
  // each extension.
  const std::pair<const char*, const char*> readers[] = { { "PolyDataTextReader", "csv" },
    { "PolyDataTextReader", "txt" }, { "ARANZReader", "aranz" }, { "3DMDTxtReader", "3dmtxt" },
    { "LandmarkCollection", "pp" }, { "OBJImporter", "obj" }, { "LegacyTextReader", "vtk" },
    { "XMLPolyDataReader", "vtp" }, { "BinaryPLYReader", "ply" } };
  int replayed = 0;
  for (const auto& [reader, extension] : readers)
  {
    // A corpus folder that does not exist makes the iterator throw, which fails the test instead
    // of skipping that reader.
    for (const auto& entry :
      std::filesystem::directory_iterator(std::string(KELVORA_FUZZ_CORPUS "/") + reader))
    {
      // Works on a copy, so the corpus itself stays untouched. An input named "a" in the
      // OBJImporter folder is loaded as "a.obj".
      const std::string path = folder.write(
        entry.path().filename().string() + "." + extension, fixtures::readFile(entry.path()));
      const int before = scene.GetNumberOfSurfaces();
      if (!scene.LoadFile(path))
      {
        EXPECT_EQ(scene.GetNumberOfSurfaces(), before) << path;
        EXPECT_FALSE(scene.GetLastFileError().empty()) << path;
      }
      // Visits only the surfaces this input added. After a failed load that left the count alone,
      // the range is empty and nothing is checked twice.
      for (int i = before; i < scene.GetNumberOfSurfaces(); ++i)
      {
        vtkPolyData* loaded = scene.GetPolyData(i);
        EXPECT_GT(loaded->GetNumberOfCells(), 0) << path;
        for (vtkIdType p = 0; p < loaded->GetNumberOfPoints(); ++p)
        {
          // The pointer refers to storage that the data set may reuse at the next GetPoint, so the
          // values are checked before moving on.
          const double* x = loaded->GetPoint(p);
          // ASSERT stops at the first bad point, where EXPECT could print a message for each point
          // of a large surface.
          ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2])) << path;
        }
      }
      ++replayed;
    }
  }
  // Keeps the test from passing when the corpus folders exist but are empty.
  EXPECT_GT(replayed, 0);
}
} // namespace
