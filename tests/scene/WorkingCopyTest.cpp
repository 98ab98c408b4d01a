// Working copies of the scene: an operation run on a copy and taken over gives the scene the
// operation would have given when run on it directly, and the scene is untouched meanwhile.
#include "C3DScene.h"
#include "CSurfaceObject.h"
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "OperationCatalogue.h"
#include "SceneFixture.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkCamera.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkLookupTable.h>
#include <vtkMapper.h>
#include <vtkMath.h>
#include <vtkMatrix4x4.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkProperty.h>
#include <vtkRenderer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <thread>

namespace
{
// Checks that running an operation on a working copy and then adopting the copy leaves a scene in
// the same state as running the operation directly. SceneBuilder makes identical scenes, and the
// parameterised test takes each table row through a direct run, a run on a copy and an adoption.
// sceneDifference and dataDifference then compare the scenes and name the first mismatch in words,
// with an empty string meaning equal, so a failing expectation prints what differs. Comparisons
// are exact, which is why the seed below is set again before both runs. Smaller tests cover
// refused adoptions, the look of a copy and per-thread message capture.
constexpr int kSeed = 1234;

/// A scene of three surfaces with a two-colour cycle and a cut plane: "head" (a sphere with
/// normals and one-component scalars, moved and turned, with a backup), "skull" (a larger
/// sphere with normals) and "cloud" (a point cloud with scalars).
class SceneBuilder
{
public:
  // Written once, before any build(), so every scene made from this folder is given the same
  // colour file. Two colours are fewer than the three surfaces built below.
  SceneBuilder() { folder_.write("ColorManager.ini", "255 0 0\n0 255 0\n"); }

  std::unique_ptr<C3DScene> build() const
  {
    auto scene = std::make_unique<C3DScene>(folder_.folder());
    auto head = fixtures::sphere(1, 12);
    vtkNew<vtkDoubleArray> heights;
    heights->SetName("height");
    for (vtkIdType i = 0; i < head->GetNumberOfPoints(); ++i)
    {
      // The scalar of a point is its z coordinate, so the values vary over the surface and a
      // threshold between them can split it.
      heights->InsertNextValue(head->GetPoint(i)[2]);
    }
    head->GetPointData()->SetScalars(heights);
    // A file name is set so that the file name comparison in sceneDifference has something to lose
    // if a copy drops it.
    scene->CreateSurface(head, "head")->SetFileName("/scans/head.vtk");
    // Backups are requested for this surface alone, and sceneDifference compares HasBackup for
    // each index.
    scene->GetSurface(0)->MakeBackup();
    // A pose other than the identity makes a lost or reset actor transform show up as a "pose"
    // difference.
    scene->GetActor(0)->SetPosition(0.25, -0.5, 0.1);
    scene->GetActor(0)->SetOrientation(10, 20, 30);
    scene->CreateSurface(fixtures::sphere(1.2, 14), "skull");
    std::vector<double> values;
    for (int i = 0; i < 40; ++i)
    {
      // Gives 0, 0.1, 0.2 and so on up to about 3.9, so the table's threshold from 1 to 2 on
      // surface 2 covers just part of the cloud.
      values.push_back(0.1 * i);
    }
    scene->CreateSurface(fixtures::pointCloudWithScalars(values), "cloud");
    const double origin[3] = { 0.1, 0, 0 };
    const double normal[3] = { 1, 0.2, 0 };
    // The plane is state of the scene, not a value in the table: the "cut" row changes no option.
    scene->SetFixedCutPlane(origin, normal);
    // Differs from VTK's default camera position of (0, 0, 1), so an operation that depends on the
    // camera can reveal a copy that did not take it over.
    scene->GetRenderer()->GetActiveCamera()->SetPosition(3, 4, 5);
    return scene;
  }

private:
  fixtures::TempFolder folder_;
};

/// The first difference between two poly data, or empty.
std::string dataDifference(vtkPolyData* a, vtkPolyData* b)
{
  // Counts are compared first because the loop below uses the point ids of a to read b.
  if (a->GetNumberOfPoints() != b->GetNumberOfPoints())
  {
    return "point counts " + std::to_string(a->GetNumberOfPoints()) + " and " +
      std::to_string(b->GetNumberOfPoints());
  }
  for (vtkIdType i = 0; i < a->GetNumberOfPoints(); ++i)
  {
    double p[3];
    double q[3];
    a->GetPoint(i, p);
    b->GetPoint(i, q);
    // No tolerance: the same operation on the same input and seed has to give identical
    // coordinates. A NaN coordinate counts as a difference, since NaN is unequal even to itself.
    if (p[0] != q[0] || p[1] != q[1] || p[2] != q[2])
    {
      return "point " + std::to_string(i);
    }
  }
  // Equal counts of each kind also make the totals equal, so each cell id of a is valid in b in
  // the loop that follows.
  if (a->GetNumberOfVerts() != b->GetNumberOfVerts() ||
    a->GetNumberOfLines() != b->GetNumberOfLines() ||
    a->GetNumberOfPolys() != b->GetNumberOfPolys() ||
    a->GetNumberOfStrips() != b->GetNumberOfStrips())
  {
    return "cell counts";
  }
  vtkNew<vtkIdList> cellA;
  vtkNew<vtkIdList> cellB;
  for (vtkIdType c = 0; c < a->GetNumberOfCells(); ++c)
  {
    a->GetCellPoints(c, cellA);
    b->GetCellPoints(c, cellB);
    if (cellA->GetNumberOfIds() != cellB->GetNumberOfIds())
    {
      return "cell " + std::to_string(c);
    }
    for (vtkIdType k = 0; k < cellA->GetNumberOfIds(); ++k)
    {
      // Ids are compared in order, so winding matters: a triangle 0, 1, 2 differs from 0, 2, 1,
      // although both use the same points.
      if (cellA->GetId(k) != cellB->GetId(k))
      {
        return "cell " + std::to_string(c);
      }
    }
  }
  vtkPointData* dataA = a->GetPointData();
  vtkPointData* dataB = b->GetPointData();
  if (dataA->GetNumberOfArrays() != dataB->GetNumberOfArrays())
  {
    return "point array counts";
  }
  for (int k = 0; k < dataA->GetNumberOfArrays(); ++k)
  {
    // Arrays are paired by position, so the same arrays stored in another order can be reported as
    // different. The name serves only for the message.
    vtkDataArray* arrayA = dataA->GetArray(k);
    vtkDataArray* arrayB = dataB->GetArray(k);
    if (!arrayA || !arrayB)
    {
      continue; // not numeric
    }
    if (arrayA->GetNumberOfTuples() != arrayB->GetNumberOfTuples() ||
      arrayA->GetNumberOfComponents() != arrayB->GetNumberOfComponents())
    {
      // An array may have no name, and a std::string must not be made from a null pointer, hence
      // the "?".
      return std::string("array sizes of ") + (arrayA->GetName() ? arrayA->GetName() : "?");
    }
    for (vtkIdType i = 0; i < arrayA->GetNumberOfValues(); ++i)
    {
      // Splits the flat value index into tuple and component: with 3 components, value 7 is
      // component 1 of tuple 2.
      const int components = arrayA->GetNumberOfComponents();
      if (arrayA->GetComponent(i / components, static_cast<int>(i % components)) !=
        arrayB->GetComponent(i / components, static_cast<int>(i % components)))
      {
        return std::string("values of ") + (arrayA->GetName() ? arrayA->GetName() : "?");
      }
    }
  }
  // Checks just that active scalars and normals are present on both sides or on neither; numeric
  // values were already compared in the array loop.
  const bool scalarsA = dataA->GetScalars() != nullptr;
  const bool normalsA = dataA->GetNormals() != nullptr;
  if (scalarsA != (dataB->GetScalars() != nullptr) || normalsA != (dataB->GetNormals() != nullptr))
  {
    return "active scalars or normals";
  }
  return {};
}

/// The first difference between two scenes in what a user sees and the next command uses, or
/// empty.
std::string sceneDifference(C3DScene& a, C3DScene& b)
{
  // Must come before the loop over surfaces, which uses the indices of a on b as well.
  if (a.GetNumberOfSurfaces() != b.GetNumberOfSurfaces())
  {
    return "surface counts " + std::to_string(a.GetNumberOfSurfaces()) + " and " +
      std::to_string(b.GetNumberOfSurfaces());
  }
  if (a.GetLastResults() != b.GetLastResults())
  {
    return "last results";
  }
  if (a.GetScalarBarVisible() != b.GetScalarBarVisible())
  {
    return "scalar bar";
  }
  if (a.GetLastICPMatrix() != b.GetLastICPMatrix())
  {
    return "ICP matrix";
  }
  if (a.GetLastMirrorIndex() != b.GetLastMirrorIndex())
  {
    return "last mirror index";
  }
  for (int index = 0; index < a.GetNumberOfSurfaces(); ++index)
  {
    const std::string at = " of surface " + std::to_string(index);
    if (a.GetSurfaceName(index) != b.GetSurfaceName(index) ||
      a.GetSurfaceFileName(index) != b.GetSurfaceFileName(index))
    {
      return "names" + at + ": " + a.GetSurfaceName(index) + " and " + b.GetSurfaceName(index);
    }
    const std::string data = dataDifference(a.GetPolyData(index), b.GetPolyData(index));
    if (!data.empty())
    {
      return data + at;
    }
    vtkActor* actorA = a.GetActor(index);
    vtkActor* actorB = b.GetActor(index);
    // Walks the 4 by 4 matrix row by row: k = 7 is row 1, column 3. The actor's matrix combines
    // position, orientation, scale and user matrix, so two actors that reach the same matrix by
    // different settings count as equal.
    for (int k = 0; k < 16; ++k)
    {
      if (actorA->GetMatrix()->GetElement(k / 4, k % 4) !=
        actorB->GetMatrix()->GetElement(k / 4, k % 4))
      {
        return "pose" + at;
      }
    }
    double colourA[3];
    double colourB[3];
    actorA->GetProperty()->GetColor(colourA);
    actorB->GetProperty()->GetColor(colourB);
    if (colourA[0] != colourB[0] || colourA[1] != colourB[1] || colourA[2] != colourB[2] ||
      actorA->GetProperty()->GetAmbient() != actorB->GetProperty()->GetAmbient() ||
      actorA->GetVisibility() != actorB->GetVisibility())
    {
      return "colour or visibility" + at;
    }
    vtkMapper* mapperA = a.GetMapper(index);
    vtkMapper* mapperB = b.GetMapper(index);
    if (mapperA->GetScalarVisibility() != mapperB->GetScalarVisibility() ||
      mapperA->GetScalarRange()[0] != mapperB->GetScalarRange()[0] ||
      mapperA->GetScalarRange()[1] != mapperB->GetScalarRange()[1])
    {
      return "scalar display" + at;
    }
    // Compares identity, not content: a mapper that shows scalars must use the table of its own
    // scene. This catches an adopted surface still tied to the working copy's table. Testing
    // mapperA alone is enough, because the visibilities were found equal just above.
    if (mapperA->GetScalarVisibility() &&
      (mapperA->GetLookupTable() != static_cast<vtkScalarsToColors*>(a.GetLookupTable()) ||
        mapperB->GetLookupTable() != static_cast<vtkScalarsToColors*>(b.GetLookupTable())))
    {
      return "lookup table" + at;
    }
    if (a.HasBackup(index) != b.HasBackup(index))
    {
      return "backup" + at;
    }
  }
  return {};
}

/// A catalogue operation with the values it runs with (its defaults, changed by `values`).
struct OperationCase
{
  // Not explicit, so that the rows of the table can be written as plain brace lists, from { "icp"
  // } up to { "mirror", {}, 2 }.
  OperationCase(std::string operation, std::map<std::string, double> changed = {}, int times = 1)
    : name(std::move(operation))
    , values(std::move(changed))
    , runs(times)
  {
  }
  std::string name;
  std::map<std::string, double> values;
  /// Runs twice in a row (each run on a fresh copy).
  int runs = 1;
};

// GoogleTest uses this to print the parameter of a test. The map sorts the options, so the row
// with surface 2, low 1, high 2 and replace 1 prints as "scalar-threshold --high 2 --low 1
// --replace 1 --surface 2". The number of runs is not printed.
std::ostream& operator<<(std::ostream& stream, const OperationCase& operation)
{
  stream << operation.name;
  for (const auto& [option, value] : operation.values)
  {
    stream << " --" << option << " " << value;
  }
  return stream;
}

// Starts from the operation's defaults and overwrites just the options named in the row. The name
// must be in the catalogue, because the description is dereferenced unchecked; the test asserts
// that before calling this.
kelvora::OperationValues valuesOf(const OperationCase& operation)
{
  const kelvora::OperationDescription* description = kelvora::findOperation(operation.name);
  kelvora::OperationValues values = kelvora::defaultValues(*description);
  for (const auto& [option, value] : operation.values)
  {
    values.set(option, value);
  }
  return values;
}

/// Every catalogue operation must appear here at least once.
const std::vector<OperationCase> kOperationCases = {
  { "create-cube" },
  { "create-cylinder" },
  { "create-sphere" },
  { "create-trapezoid" },
  { "subdivide" },
  { "subdivide", { { "replace", 1 } } },
  { "decimate" },
  { "smooth" },
  { "smooth", { { "replace", 1 }, { "error-scalars", 1 } } },
  { "compare" },
  { "compare", { { "replace", 1 }, { "source", 2 } } },
  { "flip-object" },
  { "calculate-normals" },
  { "calculate-normals", { { "replace", 0 } } },
  { "visualise-normals", { { "show-flipped-faces", 1 } } },
  { "normals-from-camera" },
  { "pca-normals", { { "surface", 1 } } },
  { "pca-normals",
    { { "surface", 1 }, { "replace", 1 }, { "visualise", 1 }, { "parameters", 1 },
      { "search-radius", 0.5 }, { "max-plane-distance", 0.2 }, { "min-component-size", 5 },
      { "max-neighbour-distance", 0.6 } } },
  { "scalar-threshold", { { "low", -0.5 }, { "high", 0.5 } } },
  { "scalar-threshold", { { "surface", 2 }, { "low", 1 }, { "high", 2 }, { "replace", 1 } } },
  { "scalar-filter", { { "replace", 1 } } },
  { "feature-edges" },
  { "connectivity" },
  { "connectivity", { { "mode", 1 } } },
  { "close-holes", { { "replace", 1 } } },
  { "find-closest-points", { { "maximum-distance", 0.5 } } },
  { "merge-points" },
  { "project", { { "displacement", 1 } } },
  { "project", { { "replace", 1 }, { "displacement", 1 } } },
  { "random-resample" },
  { "subsample", { { "surface", 2 }, { "points", 10 } } },
  { "icp" },
  { "icp", { { "apply", 0 } } },
  { "icp", { { "apply", 2 }, { "other", 2 } } },
  { "merge-all-sets" },
  { "remesh" },
  { "remesh", { { "replace", 1 } } },
  { "cut" },
  { "mirror", {}, 2 },
  { "reconstruct", { { "input-type", 3 } } },
  { "reconstruct", { { "input-type", 3 }, { "replace", 1 } } },
  // Failures leave both scenes as they were.
  { "compare", { { "target", 2 } } },
  { "smooth", { { "surface", 7 } } },
};

class WorkingCopyOperations : public testing::TestWithParam<OperationCase>
{
protected:
  // As a fixture member, the builder and its colour folder outlive the scenes, which are locals of
  // the test body.
  SceneBuilder builder_;
  kelvora::ScopedOutputCapture console_;
};

// Uses three equal scenes: one gets the operation directly, one through a working copy, and the
// third stands for the state before the current run. Messages of the direct run and of the copy's
// run are gathered separately and must match at the end.
TEST_P(WorkingCopyOperations, AdoptingGivesTheSceneOfADirectRun)
{
  const OperationCase& operation = GetParam();
  const kelvora::OperationDescription* description = kelvora::findOperation(operation.name);
  ASSERT_NE(description, nullptr);
  const kelvora::OperationValues values = valuesOf(operation);

  auto direct = builder_.build();
  auto adopting = builder_.build();
  auto untouched = builder_.build();
  std::string directMessages;
  std::string adoptingMessages;
  for (int run = 0; run < operation.runs; ++run)
  {
    bool directDone = false;
    {
      // The inner block ends this capture before the next one starts, so each run's messages land
      // in their own string.
      kelvora::ScopedUserMessageCapture messages;
      vtkMath::RandomSeed(kSeed); // random resampling draws from the toolkit's sequence
      directDone = description->run(*direct, values);
      directMessages += messages.text();
    }
    // Made anew for each run, since a copy can be adopted only once.
    auto work = adopting->MakeWorkingCopy();
    bool workDone = false;
    {
      kelvora::ScopedUserMessageCapture messages;
      // Set again so the copy's run draws the same random numbers as the direct run; otherwise it
      // would continue where that sequence stopped.
      vtkMath::RandomSeed(kSeed);
      workDone = description->run(*work, values);
      adoptingMessages += messages.text();
    }
    // The two results need only agree, as a row may be meant to fail. Adoption below is expected
    // to succeed even then.
    EXPECT_EQ(workDone, directDone);
    // The scene itself has not changed while the copy was worked on.
    EXPECT_EQ(sceneDifference(*adopting, *untouched), "");
    // Lives until the end of the loop body, so it also keeps the messages of the untouched scene's
    // run out of the two compared strings.
    kelvora::ScopedUserMessageCapture messages;
    EXPECT_TRUE(adopting->AdoptResults(*work, description->name));
    EXPECT_EQ(messages.text(), "");
    work.reset(); // the adopted surfaces outlive the copy they came from
    // An assertion rather than an expectation, because a further run from scenes that already
    // differ would say nothing.
    ASSERT_EQ(sceneDifference(*direct, *adopting), "") << "after run " << run + 1;
    // Brings the reference up to date: in the second run of "mirror", the adopting scene must be
    // compared with the state after the first.
    description->run(*untouched, values);
  }
  EXPECT_EQ(adoptingMessages, directMessages);

  // The colour cycle went on from the same place: the next new surface has the same colour.
  direct->CreateCube(1, 1, 1);
  adopting->CreateCube(1, 1, 1);
  EXPECT_EQ(sceneDifference(*direct, *adopting), "");
}

// Each row becomes a test of its own, named by its position in the table, so inserting a row
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Catalogue, WorkingCopyOperations, testing::ValuesIn(kOperationCases));

// Makes an operation added to the catalogue fail here until the table has a row for it.
TEST(WorkingCopyCatalogue, TableCoversEveryOperation)
{
  for (const kelvora::OperationDescription& description : kelvora::operationCatalogue())
  {
    const bool listed = std::any_of(kOperationCases.begin(), kOperationCases.end(),
      [&description](const OperationCase& operation)
      { return operation.name == description.name; });
    EXPECT_TRUE(listed) << description.name;
  }
}

using WorkingCopyTest = fixtures::SceneFixture;

TEST_F(WorkingCopyTest, ResultsForAChangedSceneAreRefused)
{
  add(fixtures::sphere(1, 8), "head");
  add(fixtures::sphere(2, 8), "skull");
  // The passes build on each other: the first adds a cloud, going from 2 surfaces to 3, and the
  // second removes that cloud again, going back to 2. Surface 0, the one smoothed on the copy,
  // stays in place in both.
  for (const bool removeOne : { false, true })
  {
    SCOPED_TRACE(removeOne ? "a surface removed" : "a surface added");
    auto work = scene_->MakeWorkingCopy();
    ASSERT_TRUE(work->SmoothSurface(0, true, 1, 20, 0.01, false, false, 30, false));
    if (removeOne)
    {
      scene_->RemoveSurface(scene_->GetNumberOfSurfaces() - 1);
    }
    else
    {
      add(fixtures::pointCloud(3), "cloud");
    }
    // Count and point are recorded after the scene was changed but before the adoption, so the
    // checks below measure what AdoptResults did and nothing else.
    const int surfaces = scene_->GetNumberOfSurfaces();
    // GetPoint returns a pointer into storage owned by the toolkit, so the three coordinates are
    // copied out before anything else can alter them.
    const std::vector<double> before(
      scene_->GetPolyData(0)->GetPoint(0), scene_->GetPolyData(0)->GetPoint(0) + 3);

    kelvora::ScopedUserMessageCapture refused;
    EXPECT_FALSE(scene_->AdoptResults(*work, "Smooth"));
    // The title passed to AdoptResults opens the message.
    EXPECT_EQ(refused.text(), "Smooth was not applied: the surfaces changed while it ran\n");
    EXPECT_EQ(scene_->GetNumberOfSurfaces(), surfaces);
    const double* after = scene_->GetPolyData(0)->GetPoint(0);
    EXPECT_EQ(std::vector<double>(after, after + 3), before);
  }
}

TEST_F(WorkingCopyTest, ACopyIsTakenOverOnceAndOnlyByItsScene)
{
  add(fixtures::sphere(1, 8), "head");
  auto work = scene_->MakeWorkingCopy();
  ASSERT_TRUE(work->CreateCube(1, 2, 3));
  C3DScene other(folder_.folder());
  // Gives the other scene the same number of surfaces and the same name, so the refusal has to
  // rest on which scene the copy came from.
  other.CreateSurface(fixtures::sphere(1, 8), "head");
  EXPECT_FALSE(other.AdoptResults(*work, "Create Cube"));
  EXPECT_EQ(other.GetNumberOfSurfaces(), 1);

  // The refused attempt by the other scene must not use up the copy; its own scene can still adopt
  // it.
  EXPECT_TRUE(scene_->AdoptResults(*work, "Create Cube"));
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2);
  // The second adoption is refused and must not add another cube, so the count stays at 2.
  EXPECT_FALSE(scene_->AdoptResults(*work, "Create Cube"));
  EXPECT_EQ(scene_->GetNumberOfSurfaces(), 2);
}

TEST_F(WorkingCopyTest, ACopyKeepsTheLookOfEverySurface)
{
  add(fixtures::pointCloudWithColors(4), "colours");
  add(fixtures::sphere(1, 8), "head");
  vtkActor* actor = scene_->GetActor(1);
  actor->GetProperty()->SetOpacity(0.5);
  actor->VisibilityOff();
  vtkNew<vtkMatrix4x4> user;
  // Element (0, 3) is the x translation, so the user matrix moves the actor by 7 along x, on top
  // of its own scale.
  user->SetElement(0, 3, 7);
  actor->SetUserMatrix(user);
  actor->SetScale(2);

  auto work = scene_->MakeWorkingCopy();
  EXPECT_EQ(sceneDifference(*scene_, *work), "");
  // Checked by itself because sceneDifference does not compare opacity.
  EXPECT_EQ(work->GetActor(1)->GetProperty()->GetOpacity(), 0.5);
  // Nothing is shared that one side could change under the other.
  EXPECT_NE(work->GetActor(1)->GetProperty(), actor->GetProperty());
  EXPECT_NE(work->GetActor(1)->GetUserMatrix(), actor->GetUserMatrix());
  // Separate point objects let an operation move points in place on the copy without moving those
  // of the scene.
  EXPECT_NE(work->GetPolyData(1)->GetPoints(), scene_->GetPolyData(1)->GetPoints());
  // Writes through the copy and reads the scene back: 7 must survive, which shows the matrices are
  // independent and not merely reached through different pointers.
  work->GetActor(1)->GetUserMatrix()->SetElement(0, 3, 1);
  EXPECT_EQ(actor->GetUserMatrix()->GetElement(0, 3), 7);
}

TEST(ThreadMessageCapture, RecordsTheMessagesOfItsOwnThreadOnly)
{
  // Set up before the worker starts, so a worker message that escaped its own capture would be
  // able to reach this one.
  kelvora::ScopedUserMessageCapture sink;
  std::vector<kelvora::ScopedThreadMessageCapture::Message> recorded;
  std::thread worker(
    [&recorded]
    {
      kelvora::ScopedThreadMessageCapture capture;
      kelvora::showError("from the worker");
      kelvora::showUserMessage(kelvora::MessageSeverity::Info, "and more");
      // Taken while the capture still exists. The vector needs no lock, because this thread reads
      // it only after join().
      recorded = capture.takeMessages();
    });
  worker.join();
  kelvora::showError("from this thread");

  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].severity, kelvora::MessageSeverity::Error);
  EXPECT_EQ(recorded[0].text, "from the worker");
  EXPECT_EQ(recorded[1].text, "and more");
  // The exact text shows both halves: this thread's message arrived, and neither of the worker's
  // did.
  EXPECT_EQ(sink.text(), "from this thread\n");
}

} // namespace
