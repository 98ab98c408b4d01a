// The reconstruction parameter record: defaults and the normal steps each input type selects.
#include "CMRFReconstructionParameters.h"

#include <gtest/gtest.h>

#include <string>

// Each expected value is written out, so a changed default must be changed here too. The other
// tests compare with a fresh record and would follow it unnoticed.
TEST(ReconstructionParameters, DefaultsDescribeApproximateNormalsWithAdaptiveLengths)
{
  const CMRFReconstructionParameters p;
  EXPECT_TRUE(p.CacheTag.empty());
  EXPECT_TRUE(p.BaseName.empty());
  EXPECT_TRUE(p.OutputFolder.empty());
  EXPECT_EQ(p.DiagnosticsLevel, 5);
  EXPECT_TRUE(p.ExtractSurface);
  EXPECT_EQ(p.InputType, static_cast<int>(ReconstructionInputType::PointsWithApproximateNormals));
  EXPECT_TRUE(p.ComputePCANormals);
  EXPECT_TRUE(p.OrientNormals);
  // SetInputType turns this flag on for approximate normals, so a default record is not the same
  // as one on which SetInputType was called with that type.
  EXPECT_FALSE(p.UseInputNormalsAsReference);
  // NormalRadius is a length and NormalRadiusFactor a multiplier of the point spacing: at spacing
  // 1 the adaptive estimate replaces 2.0 by 2.5.
  EXPECT_DOUBLE_EQ(p.NormalRadius, 2.0);
  EXPECT_DOUBLE_EQ(p.NormalRadiusFactor, 2.5);
  EXPECT_FALSE(p.UseNearestNeighbours);
  EXPECT_EQ(p.NumberOfNormalNeighbours, 5);
  EXPECT_DOUBLE_EQ(p.MaxThirdEigenvaluePercent, 10.0);
  EXPECT_DOUBLE_EQ(p.MaxPlaneDistance, 1.0);
  EXPECT_EQ(p.MinCliqueSize, 500);
  EXPECT_DOUBLE_EQ(p.CliqueSizeFraction, 0.01);
  EXPECT_FALSE(p.KeepLargestCliqueOnly);
  EXPECT_DOUBLE_EQ(p.CliqueNeighbourDistance, 2.5);
  EXPECT_DOUBLE_EQ(p.MinCellSize, 2.5);
  EXPECT_DOUBLE_EQ(p.LocalWeightDistFactor, 3.0);
  EXPECT_DOUBLE_EQ(p.MinCellSizeFactor, 2.0);
  EXPECT_EQ(p.MarginVoxels, 5);
  EXPECT_TRUE(p.ShrinkVolume);
  EXPECT_EQ(p.DistanceMode, 2);
  EXPECT_TRUE(p.SignedField);
  EXPECT_EQ(p.PointsPerDistanceEstimate, 5);
  EXPECT_EQ(p.Prior, 0);
  EXPECT_DOUBLE_EQ(p.GlobalWeight, 0.1);
  EXPECT_TRUE(p.SwappedVisitOrderOnLevels);
  EXPECT_TRUE(p.UseMarchingCubes);
  EXPECT_DOUBLE_EQ(p.TriangleSizeFactor, 2.0);
  EXPECT_TRUE(p.DistanceWeights);
  EXPECT_DOUBLE_EQ(p.LocalWeightMaxDist, 3.0);
  EXPECT_FALSE(p.UseCutNormalsFile);
  EXPECT_FALSE(p.UseNoiseNormalsFile);
  EXPECT_EQ(p.MaxVoxels, 10000000);
  EXPECT_EQ(p.RemeshMode, 1);
  EXPECT_FALSE(p.UseScalarsAsTargetLengths);
  EXPECT_EQ(p.Optimiser, 1);
  EXPECT_TRUE(p.AdaptiveParameters);
  EXPECT_FALSE(p.AggressiveCrop);
  EXPECT_DOUBLE_EQ(p.IsoValue, 0.0);
}

// The expected path has a single slash before "scan", the one that ends OutputFolder, so the
// folder is given with its trailing separator.
TEST(ReconstructionParameters, StageFileNameIsFolderBaseNameAndSuffix)
{
  CMRFReconstructionParameters p;
  p.OutputFolder = "/data/out/";
  p.BaseName = "scan";
  EXPECT_EQ(p.StageFileName("_raw.vtk"), "/data/out/scan_raw.vtk");
}

// One row of the table below. The rows are filled by position, so reordering the three flags would
// silently swap their meaning.
struct InputTypeCase
{
  int type;
  bool pca;
  bool orient;
  bool reference;
};

// Holds no state; it ties the parameter type to the name that TEST_P and the instantiation must
// share.
class SetInputType : public testing::TestWithParam<InputTypeCase>
{
};

// Each case starts from the opposite of the expected flags, so a type that leaves a flag alone
// fails.
TEST_P(SetInputType, SelectsTheNormalSteps)
{
  const InputTypeCase c = GetParam();
  CMRFReconstructionParameters p;
  // For type 0 the record starts as false, false, true and must end as true, true, false.
  p.ComputePCANormals = !c.pca;
  p.OrientNormals = !c.orient;
  p.UseInputNormalsAsReference = !c.reference;
  p.SetInputType(c.type);
  EXPECT_EQ(p.InputType, c.type);
  EXPECT_EQ(p.ComputePCANormals, c.pca);
  EXPECT_EQ(p.OrientNormals, c.orient);
  EXPECT_EQ(p.UseInputNormalsAsReference, c.reference);
}

// The last argument names the cases Type0 to Type5. GoogleTest needs unique names, so a second row
// for the same type would clash.
INSTANTIATE_TEST_SUITE_P(ReconstructionParameters, SetInputType,
  testing::Values(
    // points without normals: PCA and orientation, nothing to refer to
    InputTypeCase{ 0, true, true, false },
    // approximate normals, and a mesh without normals: PCA and orientation against the input
    InputTypeCase{ 1, true, true, true }, InputTypeCase{ 3, true, true, true },
    InputTypeCase{ 4, true, true, true },
    // good normals: used as they are
    InputTypeCase{ 2, false, false, true }, InputTypeCase{ 5, false, false, true }),
  [](const testing::TestParamInfo<InputTypeCase>& caseInfo)
  { return "Type" + std::to_string(caseInfo.param.type); });

// The values -1 and 6 lie just outside the known types 0 to 5, and 1000 far beyond them.
TEST(ReconstructionParameters, UnknownInputTypeChangesOnlyTheType)
{
  for (int type : { -1, 6, 1000 })
  {
    CMRFReconstructionParameters p;
    // All three flags start opposite to their defaults, so a setter that fell back to the defaults
    // would fail.
    p.ComputePCANormals = false;
    p.OrientNormals = false;
    p.UseInputNormalsAsReference = true;
    p.SetInputType(type);
    EXPECT_EQ(p.InputType, type);
    EXPECT_FALSE(p.ComputePCANormals) << type;
    EXPECT_FALSE(p.OrientNormals) << type;
    EXPECT_TRUE(p.UseInputNormalsAsReference) << type;
  }
}
