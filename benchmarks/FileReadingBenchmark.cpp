// Cost of reading surface files in a child process (the scene's way) against reading them in
// the calling process with the bare toolkit reader.
#include "ConsoleOutput.h"
#include "SurfaceFileIO.h"

#include <vtkNew.h>
#include <vtkPolyData.h>
#include <vtkPolyDataReader.h>
#include <vtkPolyDataWriter.h>
#include <vtkSphereSource.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <string>

namespace
{
// Sphere resolutions: about 10k, 100k and 1M points.
constexpr int kSmallResolution = 100;
constexpr int kMediumResolution = 316;
constexpr int kLargeResolution = 1000;

// A binary legacy file of a sphere with the given resolution, written once per resolution.
const std::string& sphereFile(int resolution)
{
  static std::map<int, std::string> files;
  auto found = files.find(resolution);
  if (found != files.end())
  {
    return found->second;
  }
  vtkNew<vtkSphereSource> sphere;
  sphere->SetThetaResolution(resolution);
  sphere->SetPhiResolution(resolution);
  const std::string path = (std::filesystem::temp_directory_path() /
    ("kelvora-bench-sphere-" + std::to_string(resolution) + ".vtk"))
                             .string();
  vtkNew<vtkPolyDataWriter> writer;
  writer->SetInputConnection(sphere->GetOutputPort());
  writer->SetFileTypeToBinary();
  writer->SetFileName(path.c_str());
  writer->Write();
  return files.emplace(resolution, path).first->second;
}

void BM_ReadIsolated(benchmark::State& state)
{
  const std::string& path = sphereFile(static_cast<int>(state.range(0)));
  vtkSmartPointer<vtkPolyData> check = ReadPolyData(path); // warm-up and answer check
  if (!check || check->GetNumberOfPoints() == 0)
  {
    state.SkipWithError("reading the sphere failed");
    return;
  }
  for (auto _ : state)
  {
    benchmark::DoNotOptimize(ReadPolyData(path));
  }
  state.counters["points"] = static_cast<double>(check->GetNumberOfPoints());
}

void BM_ReadInProcess(benchmark::State& state)
{
  const std::string& path = sphereFile(static_cast<int>(state.range(0)));
  for (auto _ : state)
  {
    vtkNew<vtkPolyDataReader> reader;
    reader->SetFileName(path.c_str());
    reader->Update();
    benchmark::DoNotOptimize(reader->GetOutput()->GetNumberOfPoints());
  }
}

BENCHMARK(BM_ReadIsolated)
  ->Arg(kSmallResolution)
  ->Arg(kMediumResolution)
  ->Arg(kLargeResolution)
  ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadInProcess)
  ->Arg(kSmallResolution)
  ->Arg(kMediumResolution)
  ->Arg(kLargeResolution)
  ->Unit(benchmark::kMillisecond);
} // namespace
