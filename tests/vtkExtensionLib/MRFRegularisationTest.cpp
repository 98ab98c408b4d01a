// The MRF energies and their gradients, and the regularisation of a noisy distance field.
#include "CMRFCostFunction.h"
#include "CMRFEnergyComputer.h"
#include "ConsoleOutput.h"
#include "VolumeFixtures.h"
#include "vtkDistanceFieldMRFRegularisation.h"

#include <vtkCallbackCommand.h>
#include <vtkDoubleArray.h>
#include <vtkExecutive.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkSmartPointer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace
{
// The three sizes differ so that code which mixes up two axes lands on other voxels and changes
// the results. The valid indices are x 0 to 6, y 0 to 5 and z 0 to 4.
constexpr int kGrid[3] = { 7, 6, 5 };
// Must stay the product of the kGrid sizes, here 210: the tests use it as the length of the arrays
// that go with kGrid.
constexpr std::size_t kGridVoxels = 7 * 6 * 5;
// The prior numbers handed to CMRFCostFunction. The tests also pass 2, which has to evaluate the
// same energy as kSpline.
constexpr int kMembrane = 1;
constexpr int kSpline = 0;

// Draws n values from a generator seeded by the caller, so a test sees the same numbers on each
// run. Measurement, weights and field need different seeds: with equal seeds and ranges the field
// would equal the measurement and the data term would drop out.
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

// x runs fastest, then y, then z, which is the order of VTK image scalars. For example (3, 3, 2)
// gives 3 + 7 * (3 + 6 * 2) = 108, and the far corner (6, 5, 4) gives 209, the last voxel.
int linearIndex(int x, int y, int z)
{
  return x + kGrid[0] * (y + kGrid[1] * z);
}

// ---------------------------------------------------------------------------------------------
// Energies and gradients

struct GradientCase
{
  // Serves twice: as text in a failure message and, after gradientCaseName, as part of the test's
  // name.
  const char* name;
  int prior;
  int x, y, z;
};

// Carries only the parameter. The body needs no shared set-up, since each test builds its own
// data.
class MRFEnergyGradient : public testing::TestWithParam<GradientCase>
{
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "membrane next
// to a face" becomes "membrane_next_to_a_face". Names must still differ after this replacement,
// because duplicates are rejected.
std::string gradientCaseName(const testing::TestParamInfo<GradientCase>& caseInfo)
{
  std::string name = caseInfo.param.name;
  for (char& ch : name)
  {
    // The cast matters because std::isalnum is undefined for negative values other than EOF, and a
    // plain char may be signed.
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
  // The gradient is taken once at u, before any voxel is moved; up and down are copies so that u
  // stays the point both methods refer to.
  cost.gradf(u, g);

  const int v = linearIndex(c.x, c.y, c.z);
  // A compromise: the truncation error of a central difference shrinks with the square of the
  // step, while the rounding error of subtracting two nearly equal energies grows as the step gets
  // smaller.
  constexpr double step = 1e-5;
  vnl_vector<double> up = u, down = u;
  up[v] += step;
  down[v] -= step;
  const double central = (cost.f(up) - cost.f(down)) / (2 * step);
  // The tolerance is absolute near zero and relative for steep slopes: a slope of 20 may be off by
  // 1e-4 * 21 = 0.0021.
  EXPECT_NEAR(g[v], central, 1e-4 * (1 + std::fabs(central))) << c.name;
  // Without this a case with a slope near zero would pass even if gradf left the zeros in g.
  EXPECT_GT(std::fabs(central), 1e-3) << "the case should probe a non-trivial slope";
}

// Both priors are probed at the same six positions. (3, 3, 2) has at least two voxels on each side
// along each axis, (1, 3, 2) has a neighbour on the face x = 0, and (6, 0, 2) lies on the last x
// face and the first y face at once. A change to kGrid means choosing these coordinates again.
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

// With u equal to the measurement the data term vanishes, and with all voxels equal the
// differences between neighbours vanish too, whatever the random weights are.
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
  // Starts at 1 rather than 0, so a gradient method that wrote nothing would be caught.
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
  // The last argument, 1, tells VTK not to free the memory, which still belongs to the
  // std::vector. SetArray takes a non-const pointer, hence the const_cast.
  d->SetArray(const_cast<double*>(measured.data()), kGridVoxels, 1);
  u->SetArray(const_cast<double*>(field.data()), kGridVoxels, 1);
  kelvora::ScopedOutputCapture quiet;
  // No local weights and a global weight of 1 make the data factor 1 in every voxel, which leaves
  // the neighbour terms with a factor of 0.
  CMRFEnergyComputer energy(kGrid, d, nullptr, 1.0);
  // The tolerance is relative to the sum, because the energy may add its 210 terms in another
  // order or form and so round differently.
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
  // A second computer with the same data, weights and global weight as the cost functions below
  // acts as the reference. The two 0.4 values must stay equal.
  CMRFEnergyComputer energy;
  energy.SetDimensions(kGrid);
  energy.SetMeasuredData(measured.data());
  energy.SetWeightData(weights.data());
  energy.SetGlobalWeight(0.4);
  vnl_vector<double> expected(kGridVoxels), g(kGridVoxels);
  // The value 2 is neither named prior and has to fall through to the spline energy and its
  // gradient.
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
    // The largest absolute difference is zero only if all components agree, so this one check
    // covers the whole gradient.
    EXPECT_DOUBLE_EQ((g - expected).inf_norm(), 0.0) << "prior " << prior;
    // The value 3.5 is arbitrary; what counts is that the cost function hands an error back
    // unscaled.
    EXPECT_DOUBLE_EQ(cost.reported_error(3.5), 3.5);
  }
  // If both energies gave the same number for this field, the checks above could not tell which
  // one the cost function had picked.
  EXPECT_NE(energy.MembraneEnergy(u), energy.SplineEnergy(u));
}

// A field one value shorter than the grid must not be indexed as if it were full. The energies
// answer NaN, while the gradient method returns nothing and so reports through the error text and
// leaves its output alone.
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
  // The filler 7 shows whether SplineGradient wrote to its output although it refused the field.
  vnl_vector<double> g(kGridVoxels - 1, 7.0);
  energy.SplineGradient(shortField, g);
  EXPECT_DOUBLE_EQ(g[0], 7.0);
  EXPECT_NE(capture.errorText().find("Something weird with dimensions"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Regularisation of a noisy sphere field

constexpr int kSphereGrid = 24;
// With the centre at 11.3 the surface spans 4.3 to 18.3 along an axis, well inside the indices 0
// to 23, so the outer faces of the grid do not cut the sphere.
constexpr double kSphereRadius = 7.0;
constexpr double kSphereCentre = 11.3; ///< off the voxel grid, so the zero level cuts voxels
constexpr double kNoise = 0.3;         ///< standard deviation of the added noise, voxels
constexpr double kWeightFallOff = 3.0; ///< weights fall from 1 at the surface to 0 here

using fixtures::volume;

/// The signed distance of a sphere plus Gaussian noise, and weights that are 1 at the surface.
struct NoisySphere : fixtures::NoisySphereField
{
  NoisySphere()
    : NoisySphereField(kSphereGrid, kSphereCentre, kSphereRadius, kNoise, kWeightFallOff, 11)
  {
  }
};

// Needs an image whose scalars are a vtkDoubleArray, since SafeDownCast gives null for other
// types. The pointer leads into the image's own array, so it is good only while that array lives;
// the run helpers copy the values before their filter goes away.
const double* scalarsOf(vtkImageData* image)
{
  return vtkDoubleArray::SafeDownCast(image->GetPointData()->GetScalars())->GetPointer(0);
}

// One filter set-up. With the ICM optimiser, threads and memory decide which variant runs, so a
// case has to set them together.
struct OptimiserCase
{
  const char* name;
  int prior;
  int optimiser;
  int threads;             ///< convolution when > 1
  bool memory;             ///< ICM with memory
  bool swapped;            ///< interior visit list
  bool weighted;           ///< local weights (else the global weight alone)
  double lambda;           ///< global weight
  int iterations;          ///< iteration limit
  // Cases that leave out the last initialiser get this value; only the conjugate-gradient spline
  // case overrides it.
  double tolerance = 1e-3; ///< conjugate-gradient tolerance
};

// An empty fixture again. Its separate name keeps these cases apart from the gradient cases, which
// have another parameter type.
class MRFRegularisationOptimiser : public testing::TestWithParam<OptimiserCase>
{
};

std::string optimiserCaseName(const testing::TestParamInfo<OptimiserCase>& caseInfo)
{
  std::string name = caseInfo.param.name;
  for (char& ch : name)
  {
    ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return name;
}

// Every optimiser and prior lowers the energy it works on and brings the field next to the surface
// closer to the true distance than the noisy measurement is.
TEST_P(MRFRegularisationOptimiser, LowersEnergyAndZeroLevelError)
{
  const OptimiserCase& c = GetParam();
  const NoisySphere sphere;
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(sphere.field);
  // Without a weight volume the filter works with the global weight alone. The reference energy
  // below then gets a null weight pointer, so that both measure the same quantity.
  if (c.weighted)
  {
    filter->SetWeightVolume(sphere.weightVolume);
  }
  filter->SetGlobalWeight(c.lambda);
  filter->SetPrior(c.prior);
  filter->SetOptimiser(c.optimiser);
  filter->SetNumberOfThreads(c.threads);
  filter->SetUseVisitMemory(c.memory);
  filter->SetSwappedVisitOrder(c.swapped);
  filter->SetMaxIterations(c.iterations);
  filter->SetConjugateGradientTolerance(c.tolerance);
  // Has to exist before Update, because the log line checked at the end is written while the
  // filter runs.
  kelvora::ScopedOutputCapture capture;
  filter->Update();
  const double* u = scalarsOf(filter->GetOutput());

  const int dims[3] = { kSphereGrid, kSphereGrid, kSphereGrid };
  // Computes the energies outside the filter from the same measurement, weights and lambda, so the
  // filter is not judged by its own numbers alone.
  CMRFEnergyComputer energy;
  energy.SetDimensions(dims);
  energy.SetMeasuredData(sphere.noisy.data());
  energy.SetWeightData(c.weighted ? sphere.weights.data() : nullptr);
  energy.SetGlobalWeight(c.lambda);
  const std::size_t n = sphere.noisy.size();
  if (c.prior == vtkDistanceFieldMRFRegularisation::MembranePrior)
  {
    // The noisy field is also the measurement, so its data term is zero and its energy is all
    // roughness. The result may pay some data term but must end at least 20 percent lower: from
    // 100 to below 80.
    EXPECT_LT(energy.MembraneEnergy(u, n), 0.8 * energy.MembraneEnergy(sphere.noisy.data(), n));
  }
  else
  {
    // The uniform-gradient prior is judged here too, by the spline energy, as the cost function
    // uses that energy for each prior other than the membrane.
    EXPECT_LT(energy.SplineEnergy(u, n), 0.8 * energy.SplineEnergy(sphere.noisy.data(), n));
    EXPECT_DOUBLE_EQ(filter->GetFinalSplineEnergy(), energy.SplineEnergy(u, n));
  }
  const double before = sphere.zeroLevelError(sphere.noisy.data());
  const double after = sphere.zeroLevelError(u);
  // A lower energy alone could also come from smoothing the sphere away, so the error against the
  // true distance near the surface must fall by 20 percent as well.
  EXPECT_LT(after, 0.8 * before) << "zero-level RMS error " << before << " -> " << after;
  EXPECT_NE(capture.standardText().find("Final energy membrane "), std::string::npos);
}

using Prior = vtkDistanceFieldMRFRegularisation::PriorType;
using Optimiser = vtkDistanceFieldMRFRegularisation::OptimiserType;

// One thread selects sequential ICM and two or more select the convolution. The conjugate-gradient
// spline case uses UniformGradientPrior because the filter runs ICM for SplinePrior whichever
// optimiser is set. Both conjugate-gradient cases must reach the required drop with an iteration
// limit of 1.
INSTANTIATE_TEST_SUITE_P(Variants, MRFRegularisationOptimiser,
  testing::Values(
    // sequential ICM in a shuffled order
    OptimiserCase{
      "ICM spline", Prior::SplinePrior, Optimiser::ICMOptimiser, 1, false, false, true, 0.3, 200 },
    OptimiserCase{ "ICM membrane", Prior::MembranePrior, Optimiser::ICMOptimiser, 1, false, false,
      true, 0.3, 200 },
    OptimiserCase{ "ICM spline interior list", Prior::SplinePrior, Optimiser::ICMOptimiser, 1,
      false, true, true, 0.3, 200 },
    OptimiserCase{ "ICM spline global weight", Prior::SplinePrior, Optimiser::ICMOptimiser, 1,
      false, false, false, 0.5, 200 },
    // ICM with memory
    OptimiserCase{ "memory ICM spline", Prior::SplinePrior, Optimiser::ICMOptimiser, 1, true, false,
      true, 0.3, 200 },
    OptimiserCase{ "memory ICM membrane", Prior::MembranePrior, Optimiser::ICMOptimiser, 1, true,
      false, true, 0.3, 200 },
    // simultaneous (convolution) ICM
    OptimiserCase{ "convolution ICM spline", Prior::SplinePrior, Optimiser::ICMOptimiser, 2, false,
      false, true, 0.3, 300 },
    OptimiserCase{ "convolution ICM spline global weight", Prior::SplinePrior,
      Optimiser::ICMOptimiser, 2, false, false, false, 0.5, 300 },
    OptimiserCase{ "convolution ICM membrane", Prior::MembranePrior, Optimiser::ICMOptimiser, 3,
      false, false, true, 0.3, 300 },
    // conjugate gradients (the spline energy's gradient is the costly one: a looser tolerance)
    OptimiserCase{ "CG membrane", Prior::MembranePrior, Optimiser::ConjugateGradientOptimiser, 1,
      false, false, true, 0.3, 1 },
    OptimiserCase{ "CG spline energy", Prior::UniformGradientPrior,
      Optimiser::ConjugateGradientOptimiser, 1, false, false, true, 0.3, 1, 1.0 }),
  optimiserCaseName);

// Forcing the convolution is what makes a run with one thread comparable, since one thread would
// otherwise select sequential ICM. The values are copied out because the filter and its output end
// with this function.
std::vector<double> runConvolution(const NoisySphere& sphere, int threads)
{
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(sphere.field);
  filter->SetWeightVolume(sphere.weightVolume);
  filter->SetNumberOfThreads(threads);
  filter->ForceConvolutionOn();
  filter->SetMaxIterations(40);
  kelvora::ScopedOutputCapture quiet;
  filter->Update();
  const double* u = scalarsOf(filter->GetOutput());
  return std::vector<double>(u, u + sphere.noisy.size());
}

TEST(MRFRegularisation, ConvolutionICMIsTheSameForEveryThreadCount)
{
  const NoisySphere sphere;
  const std::vector<double> one = runConvolution(sphere, 1);
  // Guards the comparison below: runs that all returned their input would agree as well.
  EXPECT_NE(one, sphere.noisy);
  for (int threads : { 2, 4, 7 })
  {
    // The comparison is exact, so splitting the work must not change even the rounding. The 24
    // slices cannot be shared out evenly among 7 threads.
    EXPECT_EQ(runConvolution(sphere, threads), one) << threads << " threads";
  }
}

// One simultaneous step is u + (ICM value - u) / 2, the ICM value (1 - t) times the double
// Laplacian prediction from the neighbours (coordinates clamped into the volume) plus t times
// the measurement: computed here voxel by voxel for boxes of several shapes, with every voxel
// near a side or a corner, and one box too thin for the fast paths.
TEST(MRFRegularisation, ConvolutionStepIsTheClampedDoubleLaplacianUpdate)
{
  constexpr double kWeight = 0.3;
  for (const std::array<int, 3> dims : { std::array<int, 3>{ 9, 7, 6 },
         std::array<int, 3>{ 5, 11, 8 }, std::array<int, 3>{ 4, 7, 6 } })
  {
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    // The values are plain noise without symmetry, so a coefficient applied to the wrong neighbour
    // changes the result.
    const std::vector<double> d =
      uniformValues(static_cast<std::size_t>(nx * ny * nz), -3.0, 3.0, 17);
    vtkNew<vtkImageData> field;
    field->SetDimensions(nx, ny, nz);
    vtkNew<vtkDoubleArray> values;
    values->SetNumberOfValues(static_cast<vtkIdType>(d.size()));
    std::copy(d.begin(), d.end(), values->GetPointer(0));
    field->GetPointData()->SetScalars(values);
    vtkNew<vtkDistanceFieldMRFRegularisation> filter;
    filter->SetInputData(field);
    filter->SetNumberOfThreads(2);
    filter->ForceConvolutionOn();
    filter->SetGlobalWeight(kWeight);
    // A single iteration, so that the output is exactly one step away from d and can be compared
    // with the formula.
    filter->SetMaxIterations(1);
    kelvora::ScopedOutputCapture quiet;
    filter->Update();
    const double* u = scalarsOf(filter->GetOutput());
    // Reads from the input d and not from u: in a simultaneous step each voxel is predicted from
    // the old values of its neighbours.
    const auto at = [&](int x, int y, int z)
    {
      // An index outside the volume takes the value on the nearest face: with n = 9, index -2
      // reads 0 and index 10 reads 8.
      const auto clamp = [](int i, int n) { return std::min(std::max(i, 0), n - 1); };
      return d[static_cast<std::size_t>(clamp(x, nx) + nx * (clamp(y, ny) + ny * clamp(z, nz)))];
    };
    for (int z = 0; z < nz; ++z)
    {
      for (int y = 0; y < ny; ++y)
      {
        for (int x = 0; x < nx; ++x)
        {
          double prediction = 0;
          for (int dz = -2; dz <= 2; ++dz)
          {
            for (int dy = -2; dy <= 2; ++dy)
            {
              for (int dx = -2; dx <= 2; ++dx)
              {
                const int manhattan = std::abs(dx) + std::abs(dy) + std::abs(dz);
                const int axes = (dx != 0) + (dy != 0) + (dz != 0);
                // The nonzero weights are 6 face neighbours at -12, 12 diagonal ones at 2 and 6 at
                // distance two along an axis at 1, which sum to -72 + 24 + 6 = -42. Dividing by
                // -42 makes them sum to 1, so a constant field predicts itself. The centre and all
                // farther voxels get 0.
                const double k = manhattan == 1 ? -12.0
                  : manhattan == 2              ? (axes == 2 ? 2.0 : 1.0)
                                                : 0.0;
                prediction += k / -42.0 * at(x + dx, y + dy, z + dz);
              }
            }
          }
          const double old = at(x, y, z);
          // Here old is both the current value and the measurement, as this is the first step.
          // With old = 1 and prediction = 2 the ICM value is 0.7 * 2 + 0.3 * 1 = 1.7, and half the
          // way there is 1.35.
          const double expected = old + 0.5 * ((1 - kWeight) * prediction + kWeight * old - old);
          // An assertion rather than an expectation, so that a wrong kernel stops the test at its
          // first voxel instead of reporting hundreds.
          ASSERT_NEAR(u[x + nx * (y + ny * z)], expected, 1e-12)
            << nx << "x" << ny << "x" << nz << " voxel " << x << " " << y << " " << z;
        }
      }
    }
  }
}

// One thread without forced convolution selects the sequential variant, where a voxel sees
// neighbours already updated in the same sweep, so the order shows in the result. Only three
// sweeps are run, and the comparison of two seeds relies on that order still being visible.
std::vector<double> runPlainICM(const NoisySphere& sphere, unsigned int seed)
{
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(sphere.field);
  filter->SetWeightVolume(sphere.weightVolume);
  filter->SetNumberOfThreads(1);
  filter->SetRandomSeed(seed);
  filter->SetMaxIterations(3);
  kelvora::ScopedOutputCapture quiet;
  filter->Update();
  const double* u = scalarsOf(filter->GetOutput());
  return std::vector<double>(u, u + sphere.noisy.size());
}

// The visit order comes from the seed alone: other draws from the C library's generator between
// two runs change nothing.
TEST(MRFRegularisation, SequentialICMIsReproducibleForItsSeed)
{
  const NoisySphere sphere;
  const std::vector<double> first = runPlainICM(sphere, 5);
  // Disturbs the global generator between the two runs; a visit order drawn from std::rand would
  // now come out differently.
  std::srand(99);
  for (int i = 0; i < 10; ++i)
  {
    (void)std::rand();
  }
  EXPECT_EQ(runPlainICM(sphere, 5), first);
  EXPECT_NE(runPlainICM(sphere, 6), first) << "the seed should decide the visit order";
}

// ---------------------------------------------------------------------------------------------
// Messages, pass-through and the edge cases that matter

TEST(MRFRegularisation, SparseDirectSolverIsUnavailableAndPassesTheInputThrough)
{
  // The test expects a build without the sparse solver. The request then has to report an error
  // and still deliver the measurement bit for bit, not an empty or half-processed volume.
  const NoisySphere sphere;
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(sphere.field);
  filter->SetPrior(vtkDistanceFieldMRFRegularisation::MembranePrior);
  filter->SetOptimiser(vtkDistanceFieldMRFRegularisation::SparseDirectOptimiser);
  kelvora::ScopedOutputCapture capture;
  filter->Update();
  const double* u = scalarsOf(filter->GetOutput());
  EXPECT_EQ(std::vector<double>(u, u + sphere.noisy.size()), sphere.noisy);
  EXPECT_NE(capture.errorText().find("CHOLMOD not included in this build"), std::string::npos);
}

// Sets neither prior nor global weight, so it also pins the defaults: the spline prior and a
// weight of 0.5. The conjugate-gradient request has to be overridden.
TEST(MRFRegularisation, SplinePriorAlwaysUsesICM)
{
  const NoisySphere sphere;
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(sphere.field);
  filter->SetNumberOfThreads(1);
  filter->SetOptimiser(vtkDistanceFieldMRFRegularisation::ConjugateGradientOptimiser);
  kelvora::ScopedOutputCapture capture;
  filter->Update();
  const std::string text = capture.standardText();
  EXPECT_NE(text.find("Starting ICM optimisation using the double Laplacian prior (Spline)"),
    std::string::npos)
    << text;
  EXPECT_EQ(text.find("Conjugate Gradient"), std::string::npos);
  // The 24 are the nonzero neighbour weights of the double Laplacian: 6 + 12 + 6.
  EXPECT_NE(text.find("Found 24 coefficients"), std::string::npos);
  EXPECT_NE(text.find("Filtering volume using a global weight of 0.5"), std::string::npos);
}

// With weight 1 and lambda >= 1 the membrane and gradient priors keep the measurement (the data
// factor is clamped to 1); the spline prior's is not clamped and extrapolates.
TEST(MRFRegularisation, FullDataFactorKeepsTheMeasurementUnderClampedPriors)
{
  const NoisySphere sphere;
  const std::vector<double> ones(sphere.noisy.size(), 1.0);
  for (int prior : { 1, 2, 0 })
  {
    vtkNew<vtkDistanceFieldMRFRegularisation> filter;
    filter->SetInputData(sphere.field);
    filter->SetWeightVolume(volume(kSphereGrid, ones));
    // With weights of 1 the data factor is 1.5 before clamping. Clamped to 1 it gives back the
    // measurement d; unclamped the value is -0.5 * prediction + 1.5 * d, so d = 2 with a
    // prediction of 1 becomes 2.5.
    filter->SetGlobalWeight(1.5);
    filter->SetPrior(prior);
    filter->SetNumberOfThreads(1);
    filter->SetMaxIterations(2);
    kelvora::ScopedOutputCapture quiet;
    filter->Update();
    const double* u = scalarsOf(filter->GetOutput());
    // Exact equality is intended: a kept measurement must not pick up rounding errors.
    const bool kept = std::vector<double>(u, u + sphere.noisy.size()) == sphere.noisy;
    EXPECT_EQ(kept, prior != 0) << "prior " << prior;
  }
}

// A voxel whose backward neighbours are all 0 (h = 1) has the unit-gradient values -+sqrt(12)/6 of
// equal magnitude; the + root is taken. A single voxel is its own clamped neighbour.
TEST(MRFRegularisation, UniformGradientTakesThePlusRootOnATie)
{
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(volume(1, { 0.0 }));
  // A weight of 0 takes the measurement out of the result, so the output is the value of the prior
  // alone.
  filter->SetWeightVolume(volume(1, { 0.0 }));
  filter->SetPrior(vtkDistanceFieldMRFRegularisation::UniformGradientPrior);
  filter->SetNumberOfThreads(1);
  kelvora::ScopedOutputCapture quiet;
  filter->Update();
  // Three backward differences to 0 with a gradient of length 1 give 3 * u * u = 1, so u is plus
  // or minus 0.577, which is sqrt(12) / 6.
  EXPECT_NEAR(scalarsOf(filter->GetOutput())[0], std::sqrt(12.0) / 6, 1e-12);
}

// In a constant field the membrane prediction and the measurement both equal the current value, so
// no voxel changes. The run has to end through its own stopping rules, long before the limit of
// 100 iterations.
TEST(MRFRegularisation, MemoryICMStopsAtOnceOnAFixedPoint)
{
  constexpr int n = 6;
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(volume(n, std::vector<double>(n * n * n, 1.25)));
  filter->SetPrior(vtkDistanceFieldMRFRegularisation::MembranePrior);
  filter->UseVisitMemoryOn();
  filter->SetMaxIterations(100);
  kelvora::ScopedOutputCapture capture;
  filter->Update();
  const std::string text = capture.standardText();
  EXPECT_NE(text.find("Stopping since RMS is less than RMS threshold of 1e-06"), std::string::npos);
  EXPECT_NE(text.find("Stopping since visitlist is empty"), std::string::npos);
  // The trailing space keeps the search from matching iteration 10 and later ones.
  EXPECT_EQ(text.find("Iteration: 1 "), std::string::npos) << text;
}

// Reference weights by distance: 1 at the reference point, 0 from WeightMaxDistance on.
TEST(MRFRegularisation, ReferenceDistanceWeightsFallToZeroAtTheMaximumDistance)
{
  constexpr int n = 8;
  vtkNew<vtkPolyData> reference;
  vtkNew<vtkPoints> points;
  points->InsertNextPoint(0, 0, 0);
  points->InsertNextPoint(7, 7, 7);
  reference->SetPoints(points);
  auto ids = vtkSmartPointer<vtkImageData>::New();
  ids->SetDimensions(n, n, n);
  vtkNew<vtkIntArray> closest;
  closest->SetNumberOfValues(n * n * n);
  for (int v = 0; v < n * n * n; ++v)
  {
    // Holds the id of the reference point for each voxel. The split at 256 gives the slices z = 0
    // to 3 to point 0 and z = 4 to 7 to point 1.
    closest->SetValue(v, v < n * n * n / 2 ? 0 : 1);
  }
  ids->GetPointData()->SetScalars(closest);
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(volume(n, std::vector<double>(n * n * n, 0.0)));
  filter->SetReferenceVolume(ids);
  filter->SetReferencePolyData(reference);
  filter->DistanceWeightsOn();
  filter->SetWeightMaxDistance(2.0);
  kelvora::ScopedOutputCapture capture;
  filter->Update();
  // No weight volume was set, so this one has to come from the filter. It is asserted because the
  // next line would dereference null.
  ASSERT_NE(filter->GetWeightVolume(), nullptr);
  const double* w = scalarsOf(filter->GetWeightVolume());
  // Image spacing and origin are the VTK defaults, 1 and 0, so indices are also positions. With a
  // maximum of 2 the distances 0 and 1 give 1 and 1 - 1/2 = 0.5. Index 255 is voxel (7, 7, 3),
  // about 10.3 from point 0, and index 511 lies on point 1.
  EXPECT_DOUBLE_EQ(w[0], 1.0);                 // at point 0
  EXPECT_DOUBLE_EQ(w[1], 0.5);                 // one unit from point 0
  EXPECT_DOUBLE_EQ(w[n * n * n / 2 - 1], 0.0); // far from point 0
  EXPECT_DOUBLE_EQ(w[n * n * n - 1], 1.0);     // at point 1
  EXPECT_NE(capture.standardText().find("Filtering volume using local weights"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Refused requests: an error and an empty output, never a crash

struct ErrorRecorder
{
  std::string text;
  // Has the signature vtkCallbackCommand calls for. For an ErrorEvent the call data is the message
  // as a C string. Messages are appended, so a later error does not hide the expected one.
  static void Record(vtkObject*, unsigned long, void* clientData, void* callData)
  {
    static_cast<ErrorRecorder*>(clientData)->text += static_cast<const char*>(callData);
  }
};

struct RefusedCase
{
  const char* name;
  const char* expected; ///< part of the error message
  // A plain function pointer, so the lambdas in the list must not capture anything.
  void (*setUp)(vtkDistanceFieldMRFRegularisation*);
};

class MRFRegularisationRefuses : public testing::TestWithParam<RefusedCase>
{
};

// Returns the name unchanged, so the names of these cases may hold only letters, digits and
// underscores.
std::string refusedCaseName(const testing::TestParamInfo<RefusedCase>& caseInfo)
{
  return caseInfo.param.name;
}

// A valid input of 5 x 5 x 5 voxels. A case replaces it or adds one bad setting to it, so that the
// refusal has a single cause.
vtkSmartPointer<vtkImageData> smallField()
{
  return volume(5, std::vector<double>(125, 0.5));
}

TEST_P(MRFRegularisationRefuses, WithAnErrorAndAnEmptyOutput)
{
  const RefusedCase& c = GetParam();
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(smallField());
  c.setUp(filter);
  ErrorRecorder recorder;
  vtkNew<vtkCallbackCommand> callback;
  callback->SetCallback(ErrorRecorder::Record);
  callback->SetClientData(&recorder);
  filter->AddObserver(vtkCommand::ErrorEvent, callback);
  // The executive is a VTK object of its own and raises its errors on itself, so an observer on
  // the filter alone would miss those from the pipeline.
  filter->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, callback);
  kelvora::ScopedOutputCapture quiet;
  filter->Update();
  EXPECT_NE(recorder.text.find(c.expected), std::string::npos) << recorder.text;
  EXPECT_EQ(filter->GetOutput()->GetNumberOfPoints(), 0);
}

// The expected text is a fragment of the message and ties each refusal to its cause; an empty
// output alone would not show which check fired. The weights of another size are 4 * 4 * 4 = 64
// values against 125 voxels.
INSTANTIATE_TEST_SUITE_P(Inputs, MRFRegularisationRefuses,
  testing::Values(RefusedCase{ "EmptyVolume", "empty",
                    [](vtkDistanceFieldMRFRegularisation* f)
                    {
                      auto image = vtkSmartPointer<vtkImageData>::New();
                      image->SetDimensions(0, 0, 0);
                      vtkNew<vtkDoubleArray> none;
                      // The scalars are present but hold no values, so the case tests emptiness
                      // and not missing scalars.
                      image->GetPointData()->SetScalars(none);
                      f->SetInputData(image);
                    } },
    RefusedCase{ "FloatScalars", "double scalars",
      [](vtkDistanceFieldMRFRegularisation* f)
      {
        auto image = vtkSmartPointer<vtkImageData>::New();
        image->SetDimensions(5, 5, 5);
        vtkNew<vtkFloatArray> values;
        values->SetNumberOfValues(125);
        values->Fill(0);
        image->GetPointData()->SetScalars(values);
        f->SetInputData(image);
      } },
    RefusedCase{ "BeyondTheVoxelLimit", "exceeds the limit",
      [](vtkDistanceFieldMRFRegularisation* f)
      {
        auto image = vtkSmartPointer<vtkImageData>::New();
        // 8e9 voxels, more than a 32-bit int can count. SetDimensions allocates nothing and only
        // one value is stored, so the filter has to refuse by the dimensions before it reads
        // scalars by voxel count.
        image->SetDimensions(2000, 2000, 2000);
        vtkNew<vtkDoubleArray> values;
        values->SetNumberOfValues(1);
        image->GetPointData()->SetScalars(values);
        f->SetInputData(image);
      } },
    RefusedCase{ "NonFiniteValue", "not a finite number",
      [](vtkDistanceFieldMRFRegularisation* f)
      {
        std::vector<double> values(125, 0.5);
        // A single NaN among 124 finite values, away from both ends, is found only by a check that
        // looks through the data.
        values[17] = std::nan("");
        f->SetInputData(volume(5, values));
      } },
    RefusedCase{ "WeightsWithoutScalars", "weight volume needs",
      [](vtkDistanceFieldMRFRegularisation* f)
      {
        auto weights = vtkSmartPointer<vtkImageData>::New();
        // The size matches the field, which leaves the missing scalars as the only fault.
        weights->SetDimensions(5, 5, 5);
        f->SetWeightVolume(weights);
      } },
    RefusedCase{ "WeightsOfAnotherSize", "64 weights",
      [](vtkDistanceFieldMRFRegularisation* f)
      { f->SetWeightVolume(volume(4, std::vector<double>(64, 1.0))); } },
    RefusedCase{ "InfiniteGlobalWeight", "GlobalWeight is not a finite number",
      [](vtkDistanceFieldMRFRegularisation* f) { f->SetGlobalWeight(HUGE_VAL); } },
    RefusedCase{ "NaNThreshold", "RMSThreshold is not a finite number",
      [](vtkDistanceFieldMRFRegularisation* f) { f->SetRMSThreshold(std::nan("")); } },
    RefusedCase{ "ReferenceIdOutOfRange", "refers to point 3",
      [](vtkDistanceFieldMRFRegularisation* f)
      {
        auto ids = vtkSmartPointer<vtkImageData>::New();
        ids->SetDimensions(5, 5, 5);
        vtkNew<vtkIntArray> closest;
        closest->SetNumberOfValues(125);
        closest->Fill(0);
        // The reference has one point, so 0 is the only valid id. Just one voxel in the middle
        // breaks the rule, so looking at the first or last id is not enough.
        closest->SetValue(60, 3);
        ids->GetPointData()->SetScalars(closest);
        auto reference = vtkSmartPointer<vtkPolyData>::New();
        vtkNew<vtkPoints> points;
        points->InsertNextPoint(0, 0, 0);
        reference->SetPoints(points);
        f->SetReferenceVolume(ids);
        f->SetReferencePolyData(reference);
      } }),
  refusedCaseName);

} // namespace
