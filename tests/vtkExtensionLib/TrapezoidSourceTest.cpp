// The trapezoid prism source.
#include "vtkTrapezoidSource.h"

#include <vtkDataArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <gtest/gtest.h>

namespace
{
TEST(TrapezoidSource, RightAnglesGiveACentredBox)
{
  vtkNew<vtkTrapezoidSource> source;
  source->SetXLength(2);
  source->SetYLength(4);
  source->SetZLength(6);
  source->SetCenter(1, 1, 1);
  source->Update();
  vtkPolyData* prism = source->GetOutput();
  // Six faces with four points each make 24: corners are not shared between faces, so each face
  // can have its own normals. Without the two caps, 4 x 4 = 16 points remain.
  EXPECT_EQ(prism->GetNumberOfPoints(), 24);
  EXPECT_EQ(prism->GetNumberOfPolys(), 6);
  double bounds[6];
  prism->GetBounds(bounds);
  // Centre 1 minus and plus half of each length: 1 -+ 1 in x, 1 -+ 2 in y and 1 -+ 3 in z.
  const double expected[6] = { 0, 2, -1, 3, -2, 4 };
  for (int i = 0; i < 6; ++i)
  {
    EXPECT_NEAR(bounds[i], expected[i], 1e-12) << i;
  }
  double n[3];
  prism->GetPointData()->GetNormals()->GetTuple(8, n); // left side
  EXPECT_NEAR(n[0], -1, 1e-12);
  EXPECT_NEAR(n[1], 0, 1e-12);

  source->CappingOff();
  source->Update();
  EXPECT_EQ(source->GetOutput()->GetNumberOfPoints(), 16);
  EXPECT_EQ(source->GetOutput()->GetNumberOfPolys(), 4);
}

TEST(TrapezoidSource, AnglesSetTheTopInsets)
{
  // Each top corner is the bottom corner moved inwards by YLength tan(90 - angle). For alpha = 135
  // the tangent is -1, so the left corner moves outwards from -2 to -3. In the last case the right
  // corner moves from 2 to 2 - 0.5 = 1.5.
  const struct
  {
    double alpha, beta, topLeft, topRight;
  } cases[] = {
    { 45, 45, -1, 1 },                  // insets of YLength tan 45 = 1 on both sides of [-2, 2]
    { 135, 90, -3, 2 },                 // above 90 the top widens
    { 90, 63.43494882292201, -2, 1.5 }, // tan(90 - beta) = 0.5
  };
  for (const auto& c : cases)
  {
    vtkNew<vtkTrapezoidSource> source;
    // YLength is left at its default, and the expected insets rely on that being 1.
    source->SetXLength(4);
    source->SetAlpha(c.alpha);
    source->SetBeta(c.beta);
    source->Update();
    vtkPolyData* prism = source->GetOutput();
    // Top face: points 4 (left) and 6 (right).
    EXPECT_NEAR(prism->GetPoint(4)[0], c.topLeft, 1e-9) << c.alpha << " " << c.beta;
    EXPECT_NEAR(prism->GetPoint(6)[0], c.topRight, 1e-9) << c.alpha << " " << c.beta;
  }
}

TEST(TrapezoidSource, SettersClampAndMarkChangesOnly)
{
  vtkNew<vtkTrapezoidSource> source;
  source->SetXLength(-3);
  EXPECT_EQ(source->GetXLength(), 0);
  source->SetAlpha(400);
  EXPECT_EQ(source->GetAlpha(), 360);
  const vtkMTimeType before = source->GetMTime();
  // Setting the clamped value again must not raise the modification time, since that would make
  // the next Update() run the source again.
  source->SetAlpha(360);
  EXPECT_EQ(source->GetMTime(), before);
}
} // namespace
