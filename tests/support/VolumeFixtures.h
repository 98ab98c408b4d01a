// Voxel grids with known distance fields, built in code for the regularisation tests.
#pragma once

#include <vtkDoubleArray.h>
#include <vtkImageData.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkSmartPointer.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace fixtures
{

/// An n by n by n image whose double point scalars are `values` (x varying fastest).
inline vtkSmartPointer<vtkImageData> volume(int n, const std::vector<double>& values)
{
  auto image = vtkSmartPointer<vtkImageData>::New();
  image->SetDimensions(n, n, n);
  vtkNew<vtkDoubleArray> scalars;
  scalars->SetNumberOfValues(static_cast<vtkIdType>(values.size()));
  std::copy(values.begin(), values.end(), scalars->GetPointer(0));
  image->GetPointData()->SetScalars(scalars);
  return image;
}

/// The signed distance (in voxels) of a sphere around (centre, centre, centre) on an n by n by n
/// grid, plus Gaussian noise of standard deviation `noise`, with weights that fall from 1 at the
/// surface to 0 at the distance `weightFallOff`.
struct NoisySphereField
{
  std::vector<double> truth, noisy, weights;
  vtkSmartPointer<vtkImageData> field, weightVolume;

  NoisySphereField(
    int n, double centre, double radius, double noise, double weightFallOff, unsigned seed)
  {
    std::mt19937 generator(seed);
    std::normal_distribution<double> gauss(0, noise);
    for (int z = 0; z < n; ++z)
    {
      for (int y = 0; y < n; ++y)
      {
        for (int x = 0; x < n; ++x)
        {
          const double dx = x - centre, dy = y - centre, dz = z - centre;
          const double d = std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
          truth.push_back(d);
          noisy.push_back(d + gauss(generator));
          weights.push_back(1.0 - std::min(std::fabs(d) / weightFallOff, 1.0));
        }
      }
    }
    field = volume(n, noisy);
    weightVolume = volume(n, weights);
  }

  /// RMS of (u - true distance) over the voxels within one voxel of the surface.
  double zeroLevelError(const double* u) const
  {
    double sum = 0;
    int count = 0;
    for (std::size_t v = 0; v < truth.size(); ++v)
    {
      if (std::fabs(truth[v]) < 1.0)
      {
        sum += (u[v] - truth[v]) * (u[v] - truth[v]);
        ++count;
      }
    }
    return std::sqrt(sum / count);
  }
};

} // namespace fixtures
