// Even-stride subsampling of point sets.
#include "ConsoleOutput.h"
#include "Fixtures.h"
#include "vtkPolyDataResamplePoints.h"

#include <gtest/gtest.h>

namespace
{
// Runs the filter once and returns a deep copy of its output, so the result outlives the filter.
// The capture is constructed before the filter runs so that text printed during Update lands in
// it, and out, when given, is overwritten with that text.
vtkSmartPointer<vtkPolyData> resample(vtkPolyData* input, int wanted, std::string* out = nullptr)
{
  kelvora::ScopedOutputCapture console;
  vtkNew<vtkPolyDataResamplePoints> filter;
  filter->SetInputData(input);
  filter->SetNumberOfPoints(wanted);
  filter->Update();
  if (out)
  {
    *out = console.standardText();
  }
  auto output = vtkSmartPointer<vtkPolyData>::New();
  output->DeepCopy(filter->GetOutput());
  return output;
}

std::vector<double> xs(vtkPolyData* cloud)
{
  std::vector<double> values;
  for (vtkIdType i = 0; i < cloud->GetNumberOfPoints(); ++i)
  {
    values.push_back(cloud->GetPoint(i)[0]);
  }
  return values;
}

// The stride is the input count divided by the wanted count, rounded down: 10 / 5 gives 2, and 10
// / 3 gives 3. Point 9 would also fit a stride of 3, but the output stops at the requested three
// points. Scalars travel with their points, so output point 2 is input point 6 with scalar 60.
TEST(ResamplePoints, TakesPointsAtAnEvenStride)
{
  auto cloud = fixtures::pointCloudWithScalars({ 0, 10, 20, 30, 40, 50, 60, 70, 80, 90 });
  EXPECT_EQ(xs(resample(cloud, 5)), (std::vector<double>{ 0, 2, 4, 6, 8 }));
  auto three = resample(cloud, 3);
  EXPECT_EQ(xs(three), (std::vector<double>{ 0, 3, 6 }));
  EXPECT_EQ(three->GetPointData()->GetScalars()->GetComponent(2, 0), 60);
  EXPECT_EQ(three->GetNumberOfVerts(), 3);
}

TEST(ResamplePoints, AllPointsDropTheCellsAndFewerPointsCopyTheInput)
{
  auto box = fixtures::triangulatedBox(); // float normals are carried, as doubles
  // Asking for exactly the input count still takes the sampling path, so the polygons give way to
  // one vertex per point.
  auto every = resample(box, 24);
  EXPECT_EQ(every->GetNumberOfPolys(), 0);
  EXPECT_EQ(every->GetNumberOfVerts(), 24);
  ASSERT_NE(every->GetPointData()->GetNormals(), nullptr);
  EXPECT_TRUE(every->GetPointData()->GetNormals()->IsA("vtkDoubleArray"));

  std::string out;
  auto copy = resample(box, 1000000, &out);
  EXPECT_EQ(out, "Input points 24 you asked for 1000000 input points are copied\n");
  EXPECT_EQ(copy->GetNumberOfPolys(), 12);

  // Zero and negative counts give an empty output rather than a copy. The check on out sees the
  // text of the second call, which replaced that of the first.
  EXPECT_EQ(resample(box, 0, &out)->GetNumberOfPoints(), 0);
  EXPECT_EQ(resample(box, -5, &out)->GetNumberOfPoints(), 0);
  EXPECT_EQ(out, "");

  // Float scalars are dropped, unlike the float normals above, which are converted.
  auto floats = fixtures::pointCloud(4);
  vtkNew<vtkFloatArray> single;
  single->SetNumberOfValues(4);
  floats->GetPointData()->SetScalars(single);
  EXPECT_EQ(resample(floats, 2)->GetPointData()->GetScalars(), nullptr);
}
} // namespace
