// Kelvora: the MRF regularisation of the reconstruction's distance fields.
#include "RegularisationStage.h"

#include "CMultiTimer.h"
#include "ConsoleOutput.h"
#include "FileReplacement.h"
#include "FilterProgress.h"
#include "StageFiles.h"
#include "TextFunctions.h"
#include "WorkerPool.h"
#include "vtkDistanceFieldMRFRegularisation.h"

#include <vtkCallbackCommand.h>
#include <vtkCommand.h>
#include <vtkExecutive.h>
#include <vtkImageData.h>
#include <vtkNew.h>

#include <algorithm>
#include <thread>

namespace
{
// Runs one distance field filter over the initial field and over each refinement level.
// RunInitialRegularisation and RunLevelRegularisation differ in their schedule, console text,
// timer name and diagnostics number; both pass their schedule to RegulariseDistanceField, which
// sets up the filter, listens for its errors, updates it and judges the outcome. A result carries
// either a field or a message, so callers test the field, and the energy is written out only when
// there is one.
constexpr int kInitialIterations = 1000;
constexpr double kInitialGradientTolerance = 2.0;
constexpr double kLevelRMSThreshold = 1e-6;
/// Level schedule: W is divided by kIterationDivisor while it is at least kSmallestDividedLimit;
/// X is multiplied by kToleranceFactor while it is above kSmallestReducedTolerance.
constexpr int kIterationDivisor = 4;
// Compared with the limit before the division, so the result may fall below it: 62 still becomes
// 15, and 15 then stays.
constexpr int kSmallestDividedLimit = 26;
constexpr double kFirstLevelTolerance = 1.0;
constexpr double kToleranceFactor = 0.25;
constexpr double kSmallestReducedTolerance = 0.1;
/// Swapped visit order from this level on.
constexpr int kFirstSwappedLevel = 2;
/// The filter's own default (usable cores - 1) picks its slow sequential ICM on a two-core
/// machine; the convolution ICM needs at least two workers and gives the same result for any
/// count, so the stage asks for every usable core and never fewer than two.
constexpr int kMinRegularisationThreads = 2;

// A machine with one usable core still gets 2 threads. The cast gives std::max two arguments of
// the same type.
int regularisationThreads()
{
  return std::max(kMinRegularisationThreads, static_cast<int>(kelvora::usableCores()));
}

/// Keeps the first error a filter or its executive reports, without the toolkit's location prefix.
class ErrorCapture
{
public:
  // Listens on the executive as well, because pipeline errors such as a missing input are reported
  // there and not by the filter. It must exist before Update() runs, or the errors of that run are
  // missed.
  explicit ErrorCapture(vtkAlgorithm* algorithm)
    : Algorithm(algorithm)
  {
    this->Callback->SetCallback(&ErrorCapture::Record);
    this->Callback->SetClientData(this);
    this->FilterTag = algorithm->AddObserver(vtkCommand::ErrorEvent, this->Callback);
    this->ExecutiveTag =
      algorithm->GetExecutive()->AddObserver(vtkCommand::ErrorEvent, this->Callback);
  }
  // Both observers hold a raw pointer to this object, so they are removed before it goes. The
  // algorithm must still be alive here, which holds when the capture is declared after it.
  ~ErrorCapture()
  {
    this->Algorithm->RemoveObserver(this->FilterTag);
    this->Algorithm->GetExecutive()->RemoveObserver(this->ExecutiveTag);
  }
  // A copy would remove the same observer tags a second time, while the callback went on pointing
  // at the original.
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  const std::string& Reason() const { return this->First; }

private:
  // Static because VTK takes a plain function pointer; the object comes back through the client
  // data.
  static void Record(vtkObject*, unsigned long, void* clientData, void* callData)
  {
    auto* self = static_cast<ErrorCapture*>(clientData);
    // Later errors are often consequences of the first, so once a text is stored the rest are
    // ignored.
    if (!self->First.empty() || !callData)
    {
      return;
    }
    std::string text = static_cast<const char*>(callData);
    // "ERROR: In file, line N\nvtkClass (0x...): reason" -> "reason"
    const std::size_t colon = text.rfind("): ");
    // The last match counts and 3 is the length of the mark. A text without the mark is kept
    // whole.
    if (colon != std::string::npos)
    {
      text = text.substr(colon + 3);
    }
    self->First = kelvora::trimmed(text);
  }

  vtkAlgorithm* Algorithm;
  vtkNew<vtkCallbackCommand> Callback;
  unsigned long FilterTag = 0;
  unsigned long ExecutiveTag = 0;
  std::string First;
};

// Level 0 stands for the initial field. The outcome of the write is not passed on, so a
// diagnostics file that cannot be written leaves the regularisation successful.
void writeDiagnostics(const CMRFReconstructionParameters& parameters, int level, double energy)
{
  if (parameters.DiagnosticsLevel <= 2)
  {
    return;
  }
  auto text = kelvora::classicStream();
  text << "Final SplineEnergy: " << energy << "\n";
  WriteTextStageFile(
    text.str(), parameters.StageFileName("_Diagnostics_it" + std::to_string(level) + ".txt"));
}
} // namespace

//------------------------------------------------------------------------------
RegularisationSchedule InitialRegularisationSchedule()
{
  RegularisationSchedule schedule;
  // The RMS threshold is not set here and keeps the default of the struct, 1e-6, the same value
  // the levels use.
  schedule.maxIterations = kInitialIterations;
  schedule.gradientTolerance = kInitialGradientTolerance;
  schedule.swappedVisitOrder = false;
  return schedule;
}

//------------------------------------------------------------------------------
RegularisationSchedule LevelRegularisationSchedule(
  const CMRFReconstructionParameters& parameters, int level)
{
  RegularisationSchedule schedule;
  schedule.maxIterations = kInitialIterations;
  schedule.gradientTolerance = kFirstLevelTolerance;
  // Runs level - 1 times, so level 1 keeps the starting values. Each limit stops on its own: level
  // 3 gives 62 iterations and tolerance 0.0625, and at level 4 only the iterations still drop, to
  // 15.
  for (int k = 1; k < level; ++k)
  {
    if (schedule.maxIterations >= kSmallestDividedLimit)
    {
      schedule.maxIterations /= kIterationDivisor;
    }
    if (schedule.gradientTolerance > kSmallestReducedTolerance)
    {
      schedule.gradientTolerance *= kToleranceFactor;
    }
  }
  schedule.rmsThreshold = kLevelRMSThreshold;
  schedule.swappedVisitOrder = level >= kFirstSwappedLevel && parameters.SwappedVisitOrderOnLevels;
  return schedule;
}

//------------------------------------------------------------------------------
RegularisationResult RegulariseDistanceField(const CMRFReconstructionParameters& parameters,
  vtkImageData* distances, vtkImageData* weights, const RegularisationSchedule& schedule,
  const kelvora::ProgressCallback& progress)
{
  RegularisationResult result;
  // Only the distances are required; null weights are a valid input and go to the filter as they
  // are.
  if (!distances)
  {
    result.message = "There is no distance field to regularise";
    return result;
  }
  vtkNew<vtkDistanceFieldMRFRegularisation> filter;
  filter->SetInputData(distances);
  filter->SetWeightVolume(weights);
  filter->SetMaxIterations(schedule.maxIterations);
  filter->SetGlobalWeight(parameters.GlobalWeight);
  filter->SetDistanceWeights(parameters.DistanceWeights ? 1 : 0);
  filter->SetWeightMaxDistance(parameters.LocalWeightMaxDist);
  filter->SetPrior(parameters.Prior);
  filter->SetOptimiser(parameters.Optimiser);
  filter->SetRMSThreshold(schedule.rmsThreshold);
  filter->SetConjugateGradientTolerance(schedule.gradientTolerance);
  filter->SetSwappedVisitOrder(schedule.swappedVisitOrder ? 1 : 0);
  filter->SetNumberOfThreads(regularisationThreads());
  // Declared after the filter so that it is destroyed first, while the filter can still give up
  // its observers.
  ErrorCapture errors(filter);
  const kelvora::FilterProgress watch(filter, progress);
  filter->Update();
  vtkImageData* output = filter->GetOutput();
  // Tested before the errors, so an interrupted run reports the stop as its reason, and whatever
  // output it left is dropped.
  if (kelvora::interruptRequested())
  {
    result.message = kelvora::kStoppedReason;
    return result;
  }
  // An empty input needs its own test, since 0 output points would match 0 input points and pass
  // as success.
  if (!errors.Reason().empty() || output->GetNumberOfPoints() != distances->GetNumberOfPoints() ||
    distances->GetNumberOfPoints() == 0)
  {
    result.message =
      errors.Reason().empty() ? "The distance field could not be regularised" : errors.Reason();
    return result;
  }
  // The filter ends with this function, so the caller gets its own image object, which shares the
  // voxel arrays by reference count instead of copying them.
  result.field = vtkSmartPointer<vtkImageData>::New();
  result.field->ShallowCopy(output);
  result.finalSplineEnergy = filter->GetFinalSplineEnergy();
  return result;
}

//------------------------------------------------------------------------------
RegularisationResult RunInitialRegularisation(const CMRFReconstructionParameters& parameters,
  vtkImageData* distances, vtkImageData* weights, const kelvora::ProgressCallback& progress)
{
  kelvora::writeOutput("Initial MRF regularisation\n");
  RegularisationResult result;
  {
    // The inner block ends the timing before the diagnostics are written.
    CMultiTimer::ScopedStage timer("Initial MRF Regularisation");
    result = RegulariseDistanceField(
      parameters, distances, weights, InitialRegularisationSchedule(), progress);
  }
  if (result.field)
  {
    writeDiagnostics(parameters, 0, result.finalSplineEnergy);
  }
  return result;
}

//------------------------------------------------------------------------------
RegularisationResult RunLevelRegularisation(const CMRFReconstructionParameters& parameters,
  vtkImageData* distances, vtkImageData* weights, int level,
  const kelvora::ProgressCallback& progress)
{
  kelvora::writeOutput("Regularisation\n");
  RegularisationResult result;
  {
    CMultiTimer::ScopedStage timer("Regularisation");
    result = RegulariseDistanceField(parameters, distances, weights,
      LevelRegularisationSchedule(parameters, std::max(level, 1)), progress);
  }
  if (result.field)
  {
    // The same clamp as for the schedule; without it a level of 0 would write to the file name of
    // the initial field.
    writeDiagnostics(parameters, std::max(level, 1), result.finalSplineEnergy);
  }
  return result;
}
