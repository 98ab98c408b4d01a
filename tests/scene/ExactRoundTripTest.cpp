// Every file the program writes reads back with the numbers it was given: coordinates, normals
// and scalars, float and double, in every format that keeps them.
#include "ConsoleOutput.h"
#include "SurfaceFileIO.h"
#include "SurfaceFileWriting.h"
#include "TempFolder.h"

#include <vtkCellArray.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

// The numeric value appears in the failure trace: 0 for triangles, 1 for a cloud, 2 for lines.
enum class Kind
{
  Triangles,
  Cloud,
  Lines,
};

/// What a format keeps of a surface.
struct Format
{
  const char* extension;
  bool normals;
  bool scalars;
  // Compares the numbers of polygons, lines and vertices only, not which points they join.
  bool cells;
  // False leaves out the passes with double-precision input.
  bool doublePoints;
  SurfaceWriteOptions options;
};

/// A strip of 40 points far from the origin (x between 12,345 and 13,345, where 6 digits leave
/// only the tens), with normals and double scalars, as triangles, vertices or lines.
vtkSmartPointer<vtkPolyData> surface(Kind kind, bool doublePrecision)
{
  // The fixed seed gives each call the same numbers, so a failure repeats from run to run.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  constexpr int kPoints = 40;
  vtkNew<vtkPoints> points;
  points->SetDataType(doublePrecision ? VTK_DOUBLE : VTK_FLOAT);
  vtkSmartPointer<vtkDataArray> normals;
  if (doublePrecision)
  {
    normals = vtkSmartPointer<vtkDoubleArray>::New();
  }
  else
  {
    normals = vtkSmartPointer<vtkFloatArray>::New();
  }
  normals->SetName("Normals");
  normals->SetNumberOfComponents(3);
  // The scalars stay double even when points and normals are float.
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetName("Distance");
  for (int i = 0; i < kPoints; ++i)
  {
    // Consecutive points form the rungs of the strip: i / 2 is an integer division, so points 4
    // and 5 both get z = 2, with y near 0 and near 1.
    points->InsertNextPoint(12345 + 1000 * unit(random), (i % 2) + 0.1 * unit(random), i / 2);
    // The normals are not unit length, so a writer or reader that normalises them fails the
    // comparison; 1 / 3 has no finite decimal form, so text with too few digits shows up too.
    const double n[3] = { unit(random) - 0.5, unit(random) - 0.5, 1 / 3.0 };
    normals->InsertNextTuple(n);
    scalars->InsertNextValue(unit(random) / 7);
  }
  auto result = vtkSmartPointer<vtkPolyData>::New();
  result->SetPoints(points);
  result->GetPointData()->SetNormals(normals);
  result->GetPointData()->SetScalars(scalars);
  vtkNew<vtkCellArray> cells;
  // Triangles and lines both get 38 cells, from i = 0 to 37. The last line joins points 37 and 38,
  // so point 39 belongs to no line but still counts when the points are compared.
  for (vtkIdType i = 0; i + 2 < kPoints; ++i)
  {
    if (kind == Kind::Triangles)
    {
      // Odd triangles swap their last two corners to keep one winding along the strip: i = 0 gives
      // 0, 1, 2 and i = 1 gives 1, 3, 2, which run through the shared edge in opposite directions.
      const vtkIdType ids[3] = { i, i + 1 + (i % 2), i + 2 - (i % 2) };
      cells->InsertNextCell(3, ids);
    }
    else if (kind == Kind::Lines)
    {
      const vtkIdType ids[2] = { i, i + 1 };
      cells->InsertNextCell(2, ids);
    }
  }
  if (kind == Kind::Triangles)
  {
    result->SetPolys(cells);
  }
  else if (kind == Kind::Lines)
  {
    result->SetLines(cells);
  }
  else
  {
    for (vtkIdType i = 0; i < kPoints; ++i)
    {
      cells->InsertNextCell(1, &i);
    }
    result->SetVerts(cells);
  }
  return result;
}

void expectSameValues(vtkDataArray* written, vtkDataArray* read, const std::string& what)
{
  // A failed ASSERT leaves only this function; the calling test goes on with its next check.
  ASSERT_NE(read, nullptr) << what;
  ASSERT_EQ(read->GetNumberOfValues(), written->GetNumberOfValues()) << what;
  // Float values may come back as doubles (text tables read doubles): as floats they are the same.
  const bool single = written->GetDataType() == VTK_FLOAT;
  const int components = written->GetNumberOfComponents();
  for (vtkIdType i = 0; i < written->GetNumberOfValues(); ++i)
  {
    // i counts single values, not tuples: with 3 components, value 7 is component 1 of tuple 2.
    const double w = written->GetComponent(i / components, static_cast<int>(i % components));
    const double r = read->GetComponent(i / components, static_cast<int>(i % components));
    if (single)
    {
      ASSERT_EQ(static_cast<float>(r), static_cast<float>(w)) << what << " value " << i;
    }
    else
    {
      ASSERT_EQ(r, w) << what << " value " << i;
    }
  }
}

} // namespace

TEST(ExactRoundTrip, EveryFormatReadsBackTheNumbersItWasGiven)
{
  fixtures::TempFolder folder;
  SurfaceWriteOptions tableColumns;
  tableColumns.writeNormals = true;
  tableColumns.writeScalars = true;
  SurfaceWriteOptions asciiPCD;
  asciiPCD.asciiPCD = true;
  // The toolkit's PLY writer keeps single precision only.
  const std::vector<Format> formats = {
    { "vtk", true, true, true, true, {} },
    { "vtp", true, true, true, true, {} },
    { "obj", true, false, true, true, {} },
    { "ply", true, false, true, false, {} },
    // Point tables make their normals unit length; the values are checked elsewhere.
    { "txt", false, true, false, true, tableColumns },
    { "xyz", false, false, false, true, {} },
    { "aranz", false, true, false, true, {} },
    { "pcd", false, false, false, true, asciiPCD },
  };
  for (const Format& format : formats)
  {
    for (const Kind kind : { Kind::Triangles, Kind::Cloud, Kind::Lines })
    {
      for (const bool doublePrecision : { false, true })
      {
        // Of the 48 combinations 44 run: ply leaves out its three double passes and its float
        // lines.
        if ((doublePrecision && !format.doublePoints) ||
          (std::string(format.extension) == "ply" && kind == Kind::Lines))
        {
          continue;
        }
        SCOPED_TRACE(std::string(format.extension) + (doublePrecision ? " double" : " float") +
          " kind " + std::to_string(static_cast<int>(kind)));
        kelvora::ScopedOutputCapture console;
        const auto written = surface(kind, doublePrecision);
        // The name is the same for all kinds and precisions of a format, so each pass has to read
        // its file back before the next one overwrites it.
        const std::string path = folder.file(std::string("surface.") + format.extension);
        std::string reason;
        ASSERT_TRUE(WriteSurfaceFile(path, written, format.options, &reason)) << reason;
        const auto read = ReadPolyData(path, reason);
        ASSERT_NE(read, nullptr) << reason;
        expectSameValues(written->GetPoints()->GetData(), read->GetPoints()->GetData(), "points");
        if (format.normals)
        {
          expectSameValues(
            written->GetPointData()->GetNormals(), read->GetPointData()->GetNormals(), "normals");
        }
        if (format.scalars)
        {
          // When the reader marks no array as the active scalars, the first point array is
          // compared instead.
          vtkDataArray* scalars = read->GetPointData()->GetScalars();
          expectSameValues(written->GetPointData()->GetScalars(),
            scalars ? scalars : read->GetPointData()->GetArray(0), "scalars");
        }
        if (format.cells)
        {
          EXPECT_EQ(read->GetNumberOfPolys(), written->GetNumberOfPolys());
          EXPECT_EQ(read->GetNumberOfLines(), written->GetNumberOfLines());
          EXPECT_EQ(read->GetNumberOfVerts(), written->GetNumberOfVerts());
        }
      }
    }
  }
}

TEST(ExactRoundTrip, ObjNormalsForOnlySomeVerticesAreDroppedWithAWarning)
{
  // A scene of a surface with normals and one without, exported as one OBJ file.
  fixtures::TempFolder folder;
  // There are six vertices but three normals, and only the first face refers to them, so vertices
  // 4 to 6 have none.
  const std::string path = folder.write("scene.obj",
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nv 5 0 0\nv 6 0 0\nv 5 1 0\n"
    "f 1//1 2//2 3//3\nf 4 5 6\n");
  // Has to exist before the read, so that the warning given during it reaches errorText.
  kelvora::ScopedOutputCapture console;
  std::string reason;
  const auto read = ReadPolyData(path, reason);
  ASSERT_NE(read, nullptr) << reason;
  EXPECT_EQ(read->GetNumberOfPolys(), 2);
  EXPECT_EQ(read->GetPointData()->GetNormals(), nullptr);
  EXPECT_NE(
    console.errorText().find("do not match its 6 points and are not used"), std::string::npos)
    << console.errorText();
}
