/*
 * Feeds small XML texts to the landmark reader and checks the list it keeps, the point cloud built
 * from that list and the messages it prints. Inputs are written to a temporary folder, apart from
 * the corpus files, which are read where they lie. Most checks call ReadFile directly; one test
 * also goes through the scene, where a failed load must leave an error text and no surface.
 * Console captures are scoped objects, so what a check sees depends on where its capture was
 * opened.
 */
#include "C3DScene.h"
#include "CLandmarkCollection.h"
#include "ConsoleOutput.h"
#include "TempFolder.h"
#include "UserMessage.h"

#include <vtkDataArray.h>
#include <vtkMapper.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// Four point elements but three landmarks: the one inside group sits a level too deep. The last
// point leaves out its name and is inactive.
const char* const kThreeLandmarks = R"(<!DOCTYPE PickedPoints>
<PickedPoints>
 <DocumentData><DataFileName name="face.ply"/></DocumentData>
 <point x="1.5" y="2" z="0.25" active="1" name="nose"/>
 <point x="3" y="4" z="5" active="1" name="chin"/>
 <group><point x="9" y="9" z="9" active="1" name="deeper level, skipped"/></group>
 <point x="-1" y="0" z="1e-3" active="0"/>
</PickedPoints>
)";

TEST(LandmarkCollection, ReadsPointElementsBelowTheRoot)
{
  fixtures::TempFolder folder;
  CLandmarkCollection landmarks;
  ASSERT_TRUE(landmarks.ReadFile(folder.write("face.pp", kThreeLandmarks)));
  const auto& list = landmarks.GetLandmarks();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].id, 1);
  EXPECT_EQ(list[0].name, "nose");
  EXPECT_EQ(list[0].x, 1.5);
  // The id counts accepted points from 1, so the skipped nested point uses up no number.
  EXPECT_EQ(list[2].id, 3);
  EXPECT_EQ(list[2].name, "") << "a missing name counts as empty";
  EXPECT_EQ(list[2].active, 0);

  vtkSmartPointer<vtkPolyData> cloud = landmarks.GetPolyData();
  ASSERT_NE(cloud, nullptr);
  EXPECT_EQ(cloud->GetNumberOfVerts(), 3);
  // The active flag is the scalar of each point; index 2 is the inactive one.
  EXPECT_EQ(cloud->GetPointData()->GetScalars()->GetComponent(2, 0), 0);
}

TEST(LandmarkCollection, StopsAtTheFirstIncompletePoint)
{
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  const struct
  {
    const char* element;
    const char* message;
  } cases[] = {
    { R"(<point y="1" z="1" active="1"/>)", "problem parsing x coord\n" },
    { R"(<point x="1" y="one" z="1" active="1"/>)", "problem parsing y coord\n" },
    { R"(<point x="1" y="1" active="1"/>)", "problem parsing z coord\n" },
    { R"(<point x="1" y="1" z="1"/>)", "problem parsing active attribute\n" },
  };
  for (const auto& c : cases)
  {
    // A fresh capture for each case keeps the messages of earlier cases out of the exact
    // comparison below.
    kelvora::ScopedOutputCapture errors;
    CLandmarkCollection landmarks;
    // A good point comes before the damaged one, so a list of one shows that reading stopped there
    // and kept what it had.
    const std::string file =
      std::string("<P><point x=\"0\" y=\"0\" z=\"0\" active=\"1\"/>") + c.element + "</P>";
    EXPECT_FALSE(landmarks.ReadFile(folder.write("bad.pp", file))) << c.element;
    EXPECT_EQ(errors.errorText(), c.message);
    EXPECT_EQ(landmarks.GetLandmarks().size(), 1u) << "landmarks before it stay";
  }
}

TEST(LandmarkCollection, NotXmlOrNoPointsFailsTheLoad)
{
  fixtures::TempFolder folder;
  kelvora::ScopedOutputCapture console;
  kelvora::ScopedUserMessageCapture messages;
  CLandmarkCollection landmarks;
  const std::string broken = folder.write("broken.pp", "<PickedPoints><point x=");
  EXPECT_FALSE(landmarks.ReadFile(broken));
  EXPECT_NE(console.errorText().find("problem parsing " + broken), std::string::npos);

  C3DScene scene("/nonexistent/");
  EXPECT_FALSE(
    scene.LoadFile(folder.write("empty.pp", "<PickedPoints><DocumentData/></PickedPoints>")));
  // Well-formed XML without a point fails too, with its own reason.
  EXPECT_EQ(scene.GetLastFileError(), "the file holds no landmarks");
  // The load path reads in a child process; the parser's complaint must not end the read before
  // the file is named.
  kelvora::ScopedOutputCapture loadConsole;
  EXPECT_FALSE(scene.LoadFile(broken));
  EXPECT_EQ(loadConsole.errorText(), "problem parsing " + broken + "\n");
  EXPECT_NE(scene.GetLastFileError().find("line 1"), std::string::npos) << scene.GetLastFileError();
  ASSERT_TRUE(scene.LoadFile(folder.write("face.pp", kThreeLandmarks)));
  // Index 0 shows that the two failed loads before added no surface.
  EXPECT_EQ(scene.GetPolyData(0)->GetNumberOfPoints(), 3);
  EXPECT_TRUE(scene.GetMapper(0)->GetScalarVisibility()) << "active flags 1, 1, 0 colour it";
}

TEST(LandmarkCollection, ReplaysTheFuzzCorpus)
{
  kelvora::ScopedOutputCapture console;
  int replayed = 0;
  for (const auto& entry :
    std::filesystem::directory_iterator(KELVORA_FUZZ_CORPUS "/LandmarkCollection"))
  {
    CLandmarkCollection landmarks;
    // The result is ignored because a corpus file may fail; list and cloud must agree either way,
    // with no cloud counting as 0 points.
    landmarks.ReadFile(entry.path().string());
    vtkSmartPointer<vtkPolyData> cloud = landmarks.GetPolyData();
    EXPECT_EQ(cloud ? cloud->GetNumberOfPoints() : 0,
      static_cast<vtkIdType>(landmarks.GetLandmarks().size()));
    ++replayed;
  }
  // An empty corpus folder would otherwise pass without checking anything.
  EXPECT_GT(replayed, 0);
}
} // namespace
