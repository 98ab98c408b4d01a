// The compare command as users run it, end to end in a child process: kelvora-cli compare of one
// million scan points (a binary PLY cloud scattered 5 % about a unit sphere) against a sphere of
// 3,696 triangles or a bumpy sphere of 55,776 triangles, without -o, with -o to .vtp and to .vtk.
// Reports the wall time and the peak memory of the child, and its --timings stages (reading,
// locator build, queries, statistics, writing) as counters in seconds. The data set is written
// once into the temporary folder. Run e.g.
//   build/bin/kelvoraBenchmarks --benchmark_filter=CompareCommand
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPLYWriter.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataNormals.h>
#include <vtkSphereSource.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr int kQueryPoints = 1000000;
constexpr double kScatter = 0.05;
constexpr unsigned kSeed = 20261218;

std::filesystem::path dataFolder()
{
  static const std::filesystem::path folder = []
  {
    auto path = std::filesystem::temp_directory_path() / "kelvora-bench-compare";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

void writePLY(vtkPolyData* polyData, const std::filesystem::path& path)
{
  vtkNew<vtkPLYWriter> writer;
  writer->SetInputData(polyData);
  writer->SetFileTypeToBinary();
  writer->SetFileName(path.string().c_str());
  writer->Write();
}

/// The query cloud, single-precision points as a scanner writes them.
std::string queryFile()
{
  const auto path = dataFolder() / "query-1M.ply";
  if (!std::filesystem::exists(path))
  {
    std::mt19937 generator(kSeed);
    std::normal_distribution<double> direction(0.0, 1.0);
    std::uniform_real_distribution<double> radius(1.0 - kScatter, 1.0 + kScatter);
    vtkNew<vtkPoints> points;
    points->SetNumberOfPoints(kQueryPoints);
    for (vtkIdType i = 0; i < kQueryPoints; ++i)
    {
      double p[3] = { direction(generator), direction(generator), direction(generator) };
      const double scale = radius(generator) / std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      points->SetPoint(i, scale * p[0], scale * p[1], scale * p[2]);
    }
    vtkNew<vtkPolyData> cloud;
    cloud->SetPoints(points);
    writePLY(cloud, path);
  }
  return path.string();
}

/// 0: a sphere of 3,696 triangles; 1: a bumpy sphere of 55,776 triangles, with point normals.
std::string targetFile(int target)
{
  const auto path = dataFolder() / (target == 0 ? "sphere-3.7k.ply" : "bumpy-55k.ply");
  if (!std::filesystem::exists(path))
  {
    vtkNew<vtkSphereSource> sphere;
    const int resolution = target == 0 ? 44 : 168;
    sphere->SetThetaResolution(resolution);
    sphere->SetPhiResolution(resolution);
    sphere->SetRadius(1.0);
    sphere->Update();
    vtkNew<vtkPolyData> surface;
    surface->DeepCopy(sphere->GetOutput());
    if (target == 1)
    {
      vtkPoints* points = surface->GetPoints();
      for (vtkIdType i = 0; i < points->GetNumberOfPoints(); ++i)
      {
        double p[3];
        points->GetPoint(i, p);
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        const double bump = 1.0 + 0.04 * std::sin(7 * p[0] / r) * std::sin(5 * p[1] / r + 1);
        points->SetPoint(i, p[0] * bump, p[1] * bump, p[2] * bump);
      }
      vtkNew<vtkPolyDataNormals> normals;
      normals->SetInputData(surface);
      normals->SplittingOff();
      normals->Update();
      surface->DeepCopy(normals->GetOutput());
    }
    writePLY(surface, path);
  }
  return path.string();
}

std::string programPath()
{
  return (std::filesystem::canonical("/proc/self/exe").parent_path() / "kelvora-cli").string();
}

struct ChildRun
{
  bool ok = false;
  double seconds = 0;
  double peakMB = 0;
  std::string errors;
};

/// Runs the program with `arguments`, standard output and error into files of the data folder.
ChildRun runChild(const std::vector<std::string>& arguments)
{
  const std::string out = (dataFolder() / "stdout.txt").string();
  const std::string err = (dataFolder() / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
  {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  ChildRun run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
  {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream errors(err);
  std::stringstream text;
  text << errors.rdbuf();
  run.errors = text.str();
  return run;
}

/// The --timings table: stage name to total seconds.
std::map<std::string, double> stageTimes(const std::string& errors)
{
  std::map<std::string, double> stages;
  std::istringstream lines(errors);
  std::string line;
  bool inTable = false;
  while (std::getline(lines, line))
  {
    if (line.rfind("Stage ", 0) == 0)
    {
      inTable = true;
      continue;
    }
    const std::size_t last = line.find_last_of(' ');
    const std::size_t countEnd = line.find_last_not_of(' ', last);
    const std::size_t countStart = line.find_last_of(' ', countEnd);
    if (!inTable || last == std::string::npos || countStart == std::string::npos)
    {
      continue;
    }
    const std::string name = line.substr(0, line.find_last_not_of(' ', countStart) + 1);
    stages[name] = std::atof(line.c_str() + last + 1);
  }
  return stages;
}

/// Arguments: target (0: 3.7k, 1: 55k triangles), output (0: none, 1: .vtp, 2: .vtk).
void BM_CompareCommand(benchmark::State& state)
{
  const std::string query = queryFile();
  const std::string target = targetFile(static_cast<int>(state.range(0)));
  static const char* const extensions[] = { "", "vtp", "vtk" };
  const std::string extension = extensions[state.range(1)];
  std::vector<std::string> arguments = { programPath(), "compare", query, target, "--timings" };
  if (!extension.empty())
  {
    arguments.push_back("-o");
    arguments.push_back((dataFolder() / ("compared." + extension)).string());
  }
  ChildRun run;
  std::vector<double> peaks;
  for (auto _ : state)
  {
    run = runChild(arguments);
    if (!run.ok)
    {
      state.SkipWithError(("kelvora-cli compare failed: " + run.errors).c_str());
      return;
    }
    state.SetIterationTime(run.seconds);
    peaks.push_back(run.peakMB);
  }
  state.SetLabel(std::string(state.range(0) == 0 ? "3.7k" : "55k") + " triangles" +
    (extension.empty() ? "" : ", -o ." + extension));
  state.counters["peak_MB"] = *std::max_element(peaks.begin(), peaks.end());
  for (const auto& [stage, seconds] : stageTimes(run.errors))
  {
    std::string key;
    for (const char c : stage)
    {
      key += c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    state.counters[key] = seconds;
  }
}

BENCHMARK(BM_CompareCommand)
  ->ArgsProduct({ { 0, 1 }, { 0, 1, 2 } })
  ->Unit(benchmark::kMillisecond)
  ->UseManualTime()
  ->Iterations(1)
  ->Repetitions(3)
  ->ReportAggregatesOnly(true);
} // namespace
