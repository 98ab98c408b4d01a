// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
/**
 * @class   vtkDistanceFieldMRFRegularisation
 * @brief   Smooths a noisy signed distance volume into a field with a smooth zero level by
 *          minimising a Markov-random-field energy.
 *
 * The energy has a data term that keeps each voxel near its measured distance d, weighted by
 * t = w * GlobalWeight (w = the voxel's weight from the weight volume, or 1 without one), and a
 * smoothness prior on the field u:
 *  - Prior 0, double Laplacian ("Spline"): u should equal the double-Laplacian prediction
 *    s = sum k u over a 5x5x5 kernel (the 7-point Laplacian applied twice, divided by -42);
 *  - Prior 1, voxel difference ("Membrane"): u should equal the mean m of its 6 face neighbours;
 *  - Prior 2, uniform gradient: u should have unit gradient length (as a true distance), i.e.
 *    (u - a)^2 + (u - b)^2 + (u - c)^2 = h^2 with a, b, c the backward neighbours and h the
 * spacing. The minimisation is iterated conditional modes (ICM): each voxel in turn is set to (1 -
 * t) * prediction + t * d (t is clamped to 1 for the membrane and gradient priors). Three variants
 * exist: plain ICM in a shuffled order of all voxels (or, with SwappedVisitOrder, of the interior
 * voxels within 6 voxels of the zero level); ICM with memory, whose visit list shrinks to the
 * voxels whose neighbourhood still changes; and a simultaneous (convolution) ICM over slices on
 * NumberOfThreads asynchronous tasks. Optimiser 1 minimises the energy of CMRFEnergyComputer by
 * vnl's conjugate gradients instead (membrane energy for the membrane prior, spline energy
 * otherwise); the spline prior always uses ICM. Optimiser 2 (a sparse direct solver) is not
 * available: the filter says so and passes the input through.
 *
 * Iterations stop after MaxIterations, or when the root mean square of one iteration's per-voxel
 * changes falls below RMSThreshold. The filter writes its progress, the energies before and after
 * ("Starting energy membrane ", "Final energy membrane ") and its stop reason to the standard
 * output; FinalSplineEnergy holds the spline energy of the result.
 *
 * Weights come from SetWeightVolume (double scalars in [0, 1], one per voxel) or, when both
 * ReferenceVolume (int scalars: the id of each voxel's closest reference point) and
 * ReferencePolyData are set, from the reference: by distance to that point (DistanceWeights on:
 * 1 at the point, 0 from WeightMaxDistance on) or from the point's scalar normalised between its
 * 5 % and 95 % fractiles.
 *
 * Input and output: vtkImageData with one double scalar component; the output has the input's
 * structure. Defaults: MaxIterations 1, SwappedVisitOrder off, UseVisitMemory off, GlobalWeight
 * 0.5, RMSThreshold 1e-6, ConjugateGradientTolerance 10, WeightMaxDistance 3, DistanceWeights 0,
 * Prior 0, Optimiser 0, RandomSeed 1, NumberOfThreads 0 (usable cores - 1 at the first run).
 *
 * @warning The visit orders are shuffled by a generator of the filter's own, seeded with
 * RandomSeed at every execution, so a result does not depend on other code drawing random
 * numbers. The convolution ICM gives the same result for every thread count.
 * @warning Progress is reported per iteration (the fraction of MaxIterations; for the conjugate
 * gradients, per energy evaluation of at most 1000). Once AbortExecute is set or
 * kelvora::interruptRequested() is true, every optimiser stops at its next iteration (the
 * conjugate gradients at the next evaluation): the output is then empty, without an error.
 * @warning Volumes beyond kMaxVoxels voxels, an empty volume, a weight volume of another size,
 * non-finite values or parameters are refused with an error and an empty output.
 * @sa CMRFEnergyComputer CMRFCostFunction
 */
#pragma once

#include <vtkSimpleImageToImageFilter.h>
#include <vtkSmartPointer.h> // weight and reference members

#include <cstdint>
#include <vector>

class vtkDoubleArray;
class vtkPolyData;

class vtkDistanceFieldMRFRegularisation : public vtkSimpleImageToImageFilter
{
public:
  static vtkDistanceFieldMRFRegularisation* New();
  vtkTypeMacro(vtkDistanceFieldMRFRegularisation, vtkSimpleImageToImageFilter)
  void PrintSelf(ostream& os, vtkIndent indent) override;

  /// The largest volume the filter accepts: about 1.6 GB of working memory at 40 bytes a voxel.
  static constexpr std::int64_t kMaxVoxels = 40000000;

  /// Prior numbers.
  enum PriorType
  {
    SplinePrior = 0,
    MembranePrior = 1,
    UniformGradientPrior = 2
  };
  /// Optimiser numbers.
  enum OptimiserType
  {
    ICMOptimiser = 0,
    ConjugateGradientOptimiser = 1,
    SparseDirectOptimiser = 2
  };

  ///@{
  /// Iteration limit of every optimiser's loop. Default 1; at least 0.
  vtkGetMacro(MaxIterations, int);
  vtkSetClampMacro(MaxIterations, int, 0, VTK_INT_MAX);
  ///@}

  ///@{
  /// Visit only the interior voxels (two voxels from every face) whose measured distance lies
  /// within 6 voxel spacings of the zero level. Default off.
  vtkSetClampMacro(SwappedVisitOrder, int, 0, 1);
  vtkGetMacro(SwappedVisitOrder, int);
  vtkBooleanMacro(SwappedVisitOrder, int);
  ///@}

  ///@{
  /// ICM with a visit list that shrinks to the voxels near changes. Default off.
  vtkSetClampMacro(UseVisitMemory, int, 0, 1);
  vtkGetMacro(UseVisitMemory, int);
  vtkBooleanMacro(UseVisitMemory, int);
  ///@}

  ///@{
  /// lambda, the factor of the data term (with local weights it multiplies each voxel's weight).
  /// Default 0.5; must be finite.
  vtkGetMacro(GlobalWeight, double);
  vtkSetMacro(GlobalWeight, double);
  ///@}

  ///@{
  /// Stop when the RMS of one iteration's per-voxel changes falls below this. Default 1e-6.
  vtkGetMacro(RMSThreshold, double);
  vtkSetMacro(RMSThreshold, double);
  ///@}

  ///@{
  /// f and gradient tolerance of the conjugate-gradient minimiser. Default 10.
  vtkGetMacro(ConjugateGradientTolerance, double);
  vtkSetMacro(ConjugateGradientTolerance, double);
  ///@}

  /// Spline energy of the last result. 0 before the first execution.
  vtkGetMacro(FinalSplineEnergy, double);

  ///@{
  /// Distance from the reference point at which reference-distance weights reach 0. Default 3;
  /// must be > 0 when those weights are used.
  vtkGetMacro(WeightMaxDistance, double);
  vtkSetMacro(WeightMaxDistance, double);
  ///@}

  ///@{
  /// Per voxel (int scalars) the id of the closest point of ReferencePolyData. Default none.
  void SetReferenceVolume(vtkImageData* volume);
  vtkImageData* GetReferenceVolume();
  ///@}

  ///@{
  /// The reference points (with double scalars when DistanceWeights is off). Default none.
  vtkPolyData* GetReferencePolyData();
  void SetReferencePolyData(vtkPolyData* polyData);
  ///@}

  ///@{
  /// Weights from the reference: 1 = by distance to the closest reference point, 0 = from the
  /// reference point scalars. Default 0.
  vtkSetClampMacro(DistanceWeights, int, 0, 1);
  vtkGetMacro(DistanceWeights, int);
  vtkBooleanMacro(DistanceWeights, int);
  ///@}

  ///@{
  /// 0 double Laplacian (Spline), 1 voxel difference (Membrane), 2 uniform gradient. Default 0.
  vtkSetClampMacro(Prior, int, SplinePrior, UniformGradientPrior);
  vtkGetMacro(Prior, int);
  ///@}

  ///@{
  /// 0 ICM family, 1 conjugate gradient, 2 sparse direct solver (not available). Default 0.
  vtkSetClampMacro(Optimiser, int, ICMOptimiser, SparseDirectOptimiser);
  vtkGetMacro(Optimiser, int);
  ///@}

  ///@{
  /// Per-voxel weights in [0, 1] (double scalars, one per input voxel); switches the local
  /// weights on (off again with null). Default none.
  void SetWeightVolume(vtkImageData* volume);
  vtkImageData* GetWeightVolume();
  ///@}

  ///@{
  /// Seed of the generator that shuffles the visit lists, used afresh at every execution.
  /// Default 1.
  vtkGetMacro(RandomSeed, unsigned int);
  vtkSetMacro(RandomSeed, unsigned int);
  ///@}

  ///@{
  /// Number of asynchronous tasks of the convolution ICM, which the ICM optimiser uses when it
  /// is more than 1 (and UseVisitMemory is off). 0 takes the usable core count - 1 at the
  /// first execution. Default 0; at most 64.
  vtkGetMacro(NumberOfThreads, int);
  vtkSetClampMacro(NumberOfThreads, int, 0, 64);
  ///@}

  ///@{
  /// Use the convolution ICM even with a single task (comparisons between thread counts).
  /// Default off.
  vtkSetClampMacro(ForceConvolution, int, 0, 1);
  vtkGetMacro(ForceConvolution, int);
  vtkBooleanMacro(ForceConvolution, int);
  ///@}

  /// The centre voxel's value at the start of every plain ICM iteration, over all executions.
  const std::vector<double>& GetCentreTrace() const { return this->CentreTrace; }

protected:
  vtkDistanceFieldMRFRegularisation();
  ~vtkDistanceFieldMRFRegularisation() override;

  /// Validates the input, the weights and the parameters before any allocation.
  int RequestData(vtkInformation*, vtkInformationVector**, vtkInformationVector*) override;
  void SimpleExecute(vtkImageData* input, vtkImageData* output) override;

  int MaxIterations = 1;
  int SwappedVisitOrder = 0;
  int UseVisitMemory = 0;
  double GlobalWeight = 0.5;
  double RMSThreshold = 1e-6;
  double ConjugateGradientTolerance = 10.0;
  double FinalSplineEnergy = 0;
  double WeightMaxDistance = 3.0;
  int DistanceWeights = 0;
  int Prior = SplinePrior;
  int Optimiser = ICMOptimiser;
  unsigned int RandomSeed = 1;
  int NumberOfThreads = 0;
  int ForceConvolution = 0;
  bool Stopped = false; ///< the last execution was stopped on request
  vtkSmartPointer<vtkImageData> WeightVolume;
  vtkSmartPointer<vtkImageData> ReferenceVolume;
  vtkSmartPointer<vtkPolyData> ReferencePolyData;
  std::vector<double> CentreTrace;

private:
  vtkDistanceFieldMRFRegularisation(const vtkDistanceFieldMRFRegularisation&) = delete;
  void operator=(const vtkDistanceFieldMRFRegularisation&) = delete;

  /// Checks everything SimpleExecute relies on; false (with an error) when it cannot run.
  bool ValidateRequest(vtkImageData* input);
  /// Weights from the reference volume and points; false (with the message) when impossible.
  bool ComputeReferenceWeights(vtkImageData* input);
};
