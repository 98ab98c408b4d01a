// The MRF energies and their gradients, and the regularisation of a noisy distance field.
#include "CMRFCostFunction.h"
#include "CMRFEnergyComputer.h"
#include "ConsoleOutput.h"

#include <vtkDoubleArray.h>
#include <vtkNew.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr int kGrid[3] = { 7, 6, 5 };
constexpr std::size_t kGridVoxels = 7 * 6 * 5;
constexpr int kMembrane = 1;
constexpr int kSpline = 0;

std::vector<double> uniformValues(std::size_t n, double low, double high, unsigned seed)
{
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> value(low, high);
  std::vector<double> values(n);
  for (double& v : values)
  {
    v = value(generator);
  }
  return values;
}

int linearIndex(int x, int y, int z)
{
  return x + kGrid[0] * (y + kGrid[1] * z);
}

// ---------------------------------------------------------------------------------------------
// Energies and gradients

struct GradientCase
{
  const char* name;
  int prior;
  int x, y, z;
};

class MRFEnergyGradient : public testing::TestWithParam<GradientCase>
{
};

std::string gradientCaseName(const testing::TestParamInfo<GradientCase>& caseInfo)
{
  std::string name = caseInfo.param.name;
  for (char& ch : name)
  {
    ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
}

// The analytic (membrane) and forward-difference (spline) gradients agree with central
// differences of the energy itself, inside the grid and on its faces, edges and corners, where
// voxels have fewer neighbours than their neighbours do.
TEST_P(MRFEnergyGradient, MatchesCentralDifferencesOfTheEnergy)
{
  const GradientCase& c = GetParam();
  const std::vector<double> measured = uniformValues(kGridVoxels, -1, 1, 1);
  const std::vector<double> weights = uniformValues(kGridVoxels, 0, 1, 2);
  std::vector<double> field = uniformValues(kGridVoxels, -1, 1, 3);
  kelvora::ScopedOutputCapture quiet;
  CMRFCostFunction cost(kGrid, measured.data(), weights.data(), 0.7, c.prior);

  vnl_vector<double> u(field.data(), kGridVoxels);
  vnl_vector<double> g(kGridVoxels, 0.0);
  cost.gradf(u, g);

  const int v = linearIndex(c.x, c.y, c.z);
  constexpr double step = 1e-5;
  vnl_vector<double> up = u, down = u;
  up[v] += step;
  down[v] -= step;
  const double central = (cost.f(up) - cost.f(down)) / (2 * step);
  EXPECT_NEAR(g[v], central, 1e-4 * (1 + std::fabs(central))) << c.name;
  EXPECT_GT(std::fabs(central), 1e-3) << "the case should probe a non-trivial slope";
}

INSTANTIATE_TEST_SUITE_P(Voxels, MRFEnergyGradient,
  testing::Values(
    // membrane
    GradientCase{ "membrane interior", kMembrane, 3, 3, 2 },
    GradientCase{ "membrane next to a face", kMembrane, 1, 3, 2 },
    GradientCase{ "membrane face", kMembrane, 0, 2, 2 },
    GradientCase{ "membrane edge", kMembrane, 6, 0, 2 },
    GradientCase{ "membrane corner", kMembrane, 0, 0, 0 },
    GradientCase{ "membrane far corner", kMembrane, 6, 5, 4 },
    // spline
    GradientCase{ "spline interior", kSpline, 3, 3, 2 },
    GradientCase{ "spline next to a face", kSpline, 1, 3, 2 },
    GradientCase{ "spline face", kSpline, 0, 2, 2 },
    GradientCase{ "spline edge", kSpline, 6, 0, 2 },
    GradientCase{ "spline corner", kSpline, 0, 0, 0 },
    GradientCase{ "spline far corner", kSpline, 6, 5, 4 }),
  gradientCaseName);

TEST(MRFEnergy, ConstantFieldEqualToItsMeasurementHasNoEnergyAndNoMembraneGradient)
{
  const std::vector<double> measured(kGridVoxels, 2.5);
  const std::vector<double> weights = uniformValues(kGridVoxels, 0, 1, 4);
  kelvora::ScopedOutputCapture quiet;
  CMRFEnergyComputer energy;
  energy.SetDimensions(kGrid);
  energy.SetMeasuredData(measured.data());
  energy.SetWeightData(weights.data());
  energy.SetGlobalWeight(0.6);
  const vnl_vector<double> u(measured.data(), kGridVoxels);
  EXPECT_DOUBLE_EQ(energy.MembraneEnergy(u), 0.0);
  EXPECT_DOUBLE_EQ(energy.SplineEnergy(u), 0.0);
  vnl_vector<double> g(kGridVoxels, 1.0);
  energy.MembraneGradient(u, g);
  EXPECT_DOUBLE_EQ(g.inf_norm(), 0.0);
}

// With every data factor 1 only the data terms remain: both energies are sum (u - d)^2.
TEST(MRFEnergy, FullDataWeightLeavesTheSquaredDistanceToTheMeasurement)
{
  const std::vector<double> measured = uniformValues(kGridVoxels, -1, 1, 5);
  const std::vector<double> field = uniformValues(kGridVoxels, -1, 1, 6);
  double expected = 0;
  for (std::size_t i = 0; i < kGridVoxels; ++i)
  {
    expected += (field[i] - measured[i]) * (field[i] - measured[i]);
  }
  vtkNew<vtkDoubleArray> d, u;
  d->SetArray(const_cast<double*>(measured.data()), kGridVoxels, 1);
  u->SetArray(const_cast<double*>(field.data()), kGridVoxels, 1);
  kelvora::ScopedOutputCapture quiet;
  CMRFEnergyComputer energy(kGrid, d, nullptr, 1.0);
  EXPECT_NEAR(energy.MembraneEnergy(u), expected, 1e-12 * expected);
  EXPECT_NEAR(energy.SplineEnergy(u), expected, 1e-12 * expected);
}

// The cost function is the chosen energy: membrane for prior 1, spline otherwise.
TEST(MRFEnergy, CostFunctionEvaluatesTheEnergyOfItsPrior)
{
  const std::vector<double> measured = uniformValues(kGridVoxels, -1, 1, 7);
  const std::vector<double> weights = uniformValues(kGridVoxels, 0, 1, 8);
  const std::vector<double> field = uniformValues(kGridVoxels, -1, 1, 9);
  const vnl_vector<double> u(field.data(), kGridVoxels);
  kelvora::ScopedOutputCapture quiet;
  CMRFEnergyComputer energy;
  energy.SetDimensions(kGrid);
  energy.SetMeasuredData(measured.data());
  energy.SetWeightData(weights.data());
  energy.SetGlobalWeight(0.4);
  vnl_vector<double> expected(kGridVoxels), g(kGridVoxels);
  for (int prior : { kSpline, kMembrane, 2 })
  {
    CMRFCostFunction cost(kGrid, measured.data(), weights.data(), 0.4, prior);
    EXPECT_EQ(cost.get_number_of_unknowns(), static_cast<int>(kGridVoxels));
    const bool membrane = prior == kMembrane;
    EXPECT_DOUBLE_EQ(cost.f(u), membrane ? energy.MembraneEnergy(u) : energy.SplineEnergy(u));
    cost.gradf(u, g);
    if (membrane)
    {
      energy.MembraneGradient(u, expected);
    }
    else
    {
      energy.SplineGradient(u, expected);
    }
    EXPECT_DOUBLE_EQ((g - expected).inf_norm(), 0.0) << "prior " << prior;
    EXPECT_DOUBLE_EQ(cost.reported_error(3.5), 3.5);
  }
  EXPECT_NE(energy.MembraneEnergy(u), energy.SplineEnergy(u));
}

TEST(MRFEnergy, FieldOfTheWrongLengthIsRefused)
{
  const std::vector<double> measured(kGridVoxels, 0.0);
  kelvora::ScopedOutputCapture capture;
  CMRFEnergyComputer energy;
  energy.SetDimensions(kGrid);
  energy.SetMeasuredData(measured.data());
  const vnl_vector<double> shortField(kGridVoxels - 1, 0.0);
  EXPECT_TRUE(std::isnan(energy.MembraneEnergy(shortField)));
  EXPECT_TRUE(std::isnan(energy.SplineEnergy(shortField)));
  vnl_vector<double> g(kGridVoxels - 1, 7.0);
  energy.SplineGradient(shortField, g);
  EXPECT_DOUBLE_EQ(g[0], 7.0);
  EXPECT_NE(capture.errorText().find("Something weird with dimensions"), std::string::npos);
}

} // namespace
