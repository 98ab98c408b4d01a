// Operations that cannot give a usable result fail with a message and leave the scene as it was:
// inputs without polygons, filters that report errors, empty results and values out of range.
#include "C3DScene.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "OperationCatalogue.h"
#include "SceneFixture.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkCellArray.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

namespace
{
/// Three triangles around the edge (0, 1): an edge shared by three cells is non-manifold, which the
/// subdivision filters refuse.
vtkSmartPointer<vtkPolyData> bookOfThreePages()
{
  // Points 0 and 1 are the ends of the shared edge; 2, 3 and 4 are the free corners of the three
  // pages.
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(1, 0, 0);
  points->InsertNextPoint(0.5, 1, 0);
  points->InsertNextPoint(0.5, -1, 0);
  points->InsertNextPoint(0.5, 0, 1);
  vtkNew<vtkCellArray> pages;
  // Each triangle contains both 0 and 1, so that edge has three users, while an ordinary surface
  // has at most two for an edge.
  const vtkIdType triangles[3][3] = { { 0, 1, 2 }, { 1, 0, 3 }, { 0, 1, 4 } };
  for (const auto& triangle : triangles)
  {
    pages->InsertNextCell(3, triangle);
  }
  auto book = vtkSmartPointer<vtkPolyData>::New();
  book->SetPoints(points);
  book->SetPolys(pages);
  return book;
}

using OperationFailures = fixtures::SceneFixture;

// One operation with the message expected from it. The function hides the different parameter
// lists, so a single loop can run them all.
struct Case
{
  const char* name;
  std::function<bool(C3DScene&, int index)> run;
  // Without the line end, which the comparison adds.
  const char* message;
};

TEST_F(OperationFailures, PolygonOperationsRefuseAPointCloud)
{
  // The operations share one form of message: the surface name, what is missing, and what the
  // operation needs.
  const Case cases[] = {
    { "smooth",
      [](C3DScene& s, int i)
      { return s.SmoothSurface(i, false, 1, 20, 0.01, false, false, 30, false); },
      "cloud has no polygons; smoothing needs a triangle surface" },
    { "decimate", [](C3DScene& s, int i) { return s.DecimateSurface(i, false, 1, 0.9f, true); },
      "cloud has no polygons; decimation needs a triangle surface" },
    { "subdivide", [](C3DScene& s, int i) { return s.SubdivideSurface(i, false, 0, 1); },
      "cloud has no polygons; subdivision needs a triangle surface" },
    { "feature edges", [](C3DScene& s, int i) { return s.ExtractFeatureEdges(i, 3, 30); },
      "cloud has no polygons; feature edge extraction needs a triangle surface" },
    { "close holes", [](C3DScene& s, int i) { return s.CloseHoles(i, true); },
      "cloud has no polygons; closing holes needs a triangle surface" },
  };
  // With vertex cells, and as some readers deliver it: points without any cells.
  for (const bool withVertices : { true, false })
  {
    auto cloud = fixtures::pointCloud(10);
    if (!withVertices)
    {
      // Points remain but no cell refers to them, so a check that only looked for an empty surface
      // would let this through.
      cloud->SetVerts(nullptr);
    }
    // The second round needs an empty scene, or the count of one surface below would no longer
    // hold.
    scene_->RemoveAllSurfaces();
    const int index = add(cloud, "cloud");
    for (const Case& c : cases)
    {
      // A new capture for each operation allows an exact comparison of the whole text.
      kelvora::ScopedUserMessageCapture messages;
      EXPECT_FALSE(c.run(*scene_, index)) << c.name;
      EXPECT_EQ(messages.text(), std::string(c.message) + "\n") << c.name;
      EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1) << c.name;
      EXPECT_EQ(scene_->GetPolyData(index)->GetNumberOfPoints(), 10) << c.name;
      // A refused operation must leave no result index behind that a caller could take for a new
      // surface.
      EXPECT_TRUE(scene_->GetLastResults().empty()) << c.name;
    }
  }
}

TEST_F(OperationFailures, ConnectivityNeedsLinesOrPolygons)
{
  auto bare = fixtures::pointCloud(4);
  // Leaves points alone, with nothing that could connect them.
  bare->SetVerts(nullptr);
  const int index = add(bare, "bare");
  kelvora::ScopedUserMessageCapture messages;
  // The refusal does not depend on the mode, so each one is tried.
  for (const int mode : { 0, 1, 2 })
  {
    EXPECT_FALSE(scene_->ExtractConnectivity(index, false, mode)) << mode;
  }
  EXPECT_NE(messages.text().find("bare has no lines or polygons"), std::string::npos)
    << messages.text();
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);

  // Vertex cells connect nothing either: each point would become a surface of its own.
  const int cloud = add(fixtures::pointCloud(4), "cloud");
  EXPECT_FALSE(scene_->ExtractConnectivity(cloud, false, 0));
  // The two inputs, bare and cloud, and nothing extracted from either.
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2);
}

TEST_F(OperationFailures, FilterErrorFailsTheOperationWithOneLine)
{
  const int book = add(bookOfThreePages(), "book");
  // Three methods, each run once adding and once replacing, since a failed filter could do damage
  // in either way.
  for (const int method : { 0, 1, 2 })
  {
    for (const bool replace : { false, true })
    {
      kelvora::ScopedUserMessageCapture messages;
      // The toolkit reports errors on the console, so that output is caught separately from the
      // messages for the user.
      kelvora::ScopedOutputCapture console;
      EXPECT_FALSE(scene_->SubdivideSurface(book, replace, method, 1)) << method;
      ASSERT_EQ(messages.messages().size(), 1u) << method;
      const std::string text = messages.messages()[0].text;
      // Searching backwards from position 0 can only match at the very start, so this tests for a
      // prefix.
      EXPECT_EQ(text.rfind("Subdividing book failed: ", 0), 0u) << text;
      EXPECT_NE(text.find("non-manifold"), std::string::npos) << text;
      EXPECT_EQ(text.find('\n'), std::string::npos) << text;
      // The toolkit's own report (source file, line, object address) is summarised, not printed.
      EXPECT_EQ(console.errorText().find("ERROR: In"), std::string::npos) << console.errorText();
      EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
      // This matters most when replacing: the three pages must still be there and not the filter's
      // empty output.
      EXPECT_EQ(scene_->GetPolyData(book)->GetNumberOfPolys(), 3);
      EXPECT_EQ(scene_->GetSurfaceName(book), "book");
    }
  }
  // The same filters still work on a sound surface.
  const int ball = add(fixtures::sphere(1, 8), "ball");
  EXPECT_TRUE(scene_->SubdivideSurface(ball, false, 2, 1));
  // The book, the ball and the subdivided ball, which was added because replacing is off.
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 3);
}

TEST_F(OperationFailures, EmptyResultsAreNeitherAddedNorReplaced)
{
  const int ball = add(fixtures::sphere(1, 12), "ball");
  const vtkIdType points = scene_->GetPolyData(ball)->GetNumberOfPoints();
  // This capture spans the whole test and collects one message after another, so the checks look
  // at the latest.
  kelvora::ScopedUserMessageCapture messages;
  // Gives an empty string when nothing was reported, because back() must not be called on an empty
  // list.
  const auto lastMessage = [&messages]
  { return messages.messages().empty() ? std::string() : messages.messages().back().text; };

  // A closed sphere has no boundary edges.
  EXPECT_FALSE(scene_->ExtractFeatureEdges(ball, 0, 30));
  EXPECT_EQ(lastMessage(), "ball has no boundary edges");

  // The whole sphere lies below the plane: a cut would leave nothing.
  const double origin[3] = { 0, 0, 5 };
  // The side the normal points to is the one kept. The plane lies at z = 5 and the unit ball ends
  // at z = 1, so nothing of it is on that side.
  const double up[3] = { 0, 0, 1 };
  scene_->SetFixedCutPlane(origin, up);
  EXPECT_FALSE(scene_->CutWithPlane(ball));
  EXPECT_NE(lastMessage().find("Nothing of ball lies on the side"), std::string::npos);
  EXPECT_EQ(scene_->GetSurfaceName(ball), "ball");
  // The refusal comes without a backup, so there is no change that could be undone.
  EXPECT_FALSE(scene_->HasBackup(ball));

  // Mirroring an empty surface makes nothing.
  const int empty = add(vtkNew<vtkPolyData>(), "blank");
  const double middle[3] = { 0, 0, 0 };
  // The plane stays set from the cut above, so the mirroring gets one through the origin instead.
  scene_->SetFixedCutPlane(middle, up);
  // Adding and replacing report an empty result differently: the first names the surface that
  // would have been added, the second the one that stays.
  EXPECT_FALSE(scene_->MirrorInPlane(empty));
  EXPECT_EQ(lastMessage(), "The result blank_mirror is empty; nothing was added");
  EXPECT_FALSE(scene_->FlipObject(empty));
  EXPECT_EQ(lastMessage(), "The result is empty; blank was not changed");

  // Only the two inputs, ball and blank.
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2);
  EXPECT_EQ(scene_->GetPolyData(ball)->GetNumberOfPoints(), points);
  EXPECT_TRUE(scene_->GetLastResults().empty());
}

TEST_F(OperationFailures, NonsenseValuesAreRefusedWithTheRangeMessage)
{
  // An option of a catalogued operation with a value outside its range. The values are checked
  // against the catalogue alone, without running the operation.
  struct RangeCase
  {
    const char* operation;
    const char* option;
    double value;
    const char* message;
  };
  // Several values sit right at a limit. A radius of 0 is refused because it must be greater than
  // 0, whereas the scalar filter's radius may be 0 and is tried with -1. A phi resolution of 2 is
  // one short of the smallest allowed.
  const RangeCase cases[] = {
    { "random-resample", "points", 0, "Please enter an integer of at least 1." },
    { "random-resample", "points", -10, "Please enter an integer of at least 1." },
    { "subsample", "points", 0, "Please enter an integer of at least 1." },
    { "subdivide", "subdivisions", -1, "Please enter an integer of at least 0." },
    { "create-sphere", "radius", -1, "Please enter a number greater than 0." },
    { "create-sphere", "radius", 0, "Please enter a number greater than 0." },
    { "create-sphere", "phi-resolution", 2, "Please enter an integer of at least 3." },
    { "create-sphere", "end-phi", 270, "Please enter a number between 0 and 180." },
    { "create-cylinder", "resolution", -5, "Please enter an integer between 3 and 512." },
    { "create-cylinder", "height", 0, "Please enter a number greater than 0." },
    { "create-cube", "x", -2, "Please enter a number greater than 0." },
    { "scalar-filter", "radius", -1, "Please enter a number of at least 0." },
    { "icp", "max-mean-error", -0.5, "Please enter a number of at least 0." },
  };
  for (const RangeCase& c : cases)
  {
    const kelvora::OperationDescription* operation = kelvora::findOperation(c.operation);
    // Stops the test at an unknown name, since the pointer is used in the next step.
    ASSERT_NE(operation, nullptr) << c.operation;
    const auto field = std::find_if(operation->fields.begin(), operation->fields.end(),
      [&c](const kelvora::OperationField& f) { return f.option == c.option; });
    // A renamed option would otherwise lead to reading past the end of the field list.
    ASSERT_NE(field, operation->fields.end()) << c.operation << " --" << c.option;
    EXPECT_EQ(kelvora::checkFieldValue(*field, c.value), c.message)
      << c.operation << " --" << c.option << " " << c.value;
  }

  // Every default lies inside its own range.
  for (const kelvora::OperationDescription& operation : kelvora::operationCatalogue())
  {
    for (const kelvora::OperationField& field : operation.fields)
    {
      // An empty text means that the value is accepted.
      EXPECT_EQ(kelvora::checkFieldValue(field, field.defaultValue), "")
        << operation.name << " --" << field.option;
    }
  }

  // Called directly, the scene refuses the same counts and adds nothing.
  const int ball = add(fixtures::sphere(1, 12), "ball");
  kelvora::ScopedUserMessageCapture messages;
  // These calls bypass the catalogue, so the scene has to check the counts itself.
  EXPECT_FALSE(scene_->RandomResample(ball, false, 0, true));
  EXPECT_FALSE(scene_->SubsamplePointCloud(ball, true, -3));
  EXPECT_FALSE(scene_->SubdivideSurface(ball, false, 0, -1));
  // One message for each refused call.
  EXPECT_EQ(messages.messages().size(), 3u);
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 1);
  // The second call was to replace the ball, so its name is checked as well as the number of
  // surfaces.
  EXPECT_EQ(scene_->GetSurfaceName(ball), "ball");
}
} // namespace
