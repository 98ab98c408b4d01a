// Kelvora: the commands of kelvora-cli.
#include "CliCommands.h"

#include "C3DScene.h"
#include "CMRFReconstructionParameters.h"
#include "ConsoleOutput.h"
#include "ConsoleProgress.h"
#include "DistanceFieldStage.h"
#include "FileReplacement.h"
#include "ModeAnimation.h"
#include "OperationCommands.h"
#include "PathFunctions.h"
#include "RegularisationStage.h"
#include "SurfaceFileWriting.h"
#include "SurfaceStatistics.h"
#include "TextFunctions.h"
#include "UserMessage.h"
#include "ViewOutputs.h"

#include <vtkActor.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkPointData.h>
#include <vtkRenderWindow.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kelvora::cli
{
namespace
{
//------------------------------------------------------------------------------
// Loads `path` into the scene, or reports "Could not read file PATH: REASON" and returns false.
bool loadOrReport(C3DScene& scene, const std::string& path)
{
  if (scene.LoadFile(path))
  {
    return true;
  }
  // The reason is held by the scene, so it is fetched right after the failed load, before another
  // file is tried.
  showError(fileFailure(kReadFailure, path, scene.GetLastFileError()));
  return false;
}

//------------------------------------------------------------------------------
int runInfo(const Arguments& arguments)
{
  C3DScene scene;
  int result = kSuccess;
  for (const std::string& path : arguments.positional)
  {
    // One file may add several surfaces. The count before loading marks where this file's surfaces
    // begin, so the loop below reports those and not the ones of earlier files.
    const int first = scene.GetNumberOfSurfaces();
    if (!loadOrReport(scene, path))
    {
      // An unreadable file does not stop the run: the remaining files are still reported, and the
      // exit code tells that at least one failed. With three files of which the second is missing,
      // two files are reported and the result is kFailure.
      result = kFailure;
      continue;
    }
    for (int index = first; index < scene.GetNumberOfSurfaces(); ++index)
    {
      writeResult("Surface: " + scene.GetSurfaceName(index) + " (" + path + ")\n");
      writeResult(SurfaceStatisticsText(scene.GetPolyData(index), "\n", "") + "\n");
    }
  }
  return result;
}

//------------------------------------------------------------------------------
int runConvert(const Arguments& arguments)
{
  const std::string& input = arguments.positional[0];
  const std::string& output = arguments.positional[1];
  // Settled before anything is loaded, so a contradiction in the options costs no reading time and
  // leaves OUT untouched.
  if (arguments.has("--ascii") && arguments.has("--compressed"))
  {
    writeError("kelvora-cli: convert: --ascii and --compressed are two forms of PCD; give one of "
               "them.\n");
    return kUsage;
  }
  // Options the chosen format does not use are said, not passed over.
  const std::string extension = kelvora::fileExtension(output);
  // One row per option, with the format it belongs to and whether OUT has that format. A new
  // format option needs a row here as well as a flag in commands() and a field in
  // SurfaceWriteOptions.
  const struct
  {
    const char* option;
    const char* format;
    bool applies;
  } formatOptions[] = {
    { "--binary", ".stl", extension == "stl" },
    { "--ascii", ".pcd", extension == "pcd" },
    { "--compressed", ".pcd", extension == "pcd" },
    { "--write-normals", ".txt", extension == "txt" },
    { "--write-scalars", ".txt", extension == "txt" },
  };
  for (const auto& formatOption : formatOptions)
  {
    // A mismatch is a warning and not an error. For example, --binary with an output named
    // part.ply prints the warning and the conversion goes on.
    if (arguments.has(formatOption.option) && !formatOption.applies)
    {
      writeError(std::string("Warning: ") + formatOption.option + " applies to " +
        formatOption.format + " files only and is ignored for " + output + "\n");
    }
  }
  C3DScene scene;
  if (!loadOrReport(scene, input))
  {
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  constexpr bool kApplyActorTransform = true;
  SurfaceWriteOptions options;
  options.binarySTL = arguments.has("--binary");
  options.asciiPCD = arguments.has("--ascii");
  options.compressedPCD = arguments.has("--compressed");
  options.writeNormals = arguments.has("--write-normals");
  options.writeScalars = arguments.has("--write-scalars");
  // Surface 0 alone is saved, so when IN yields several surfaces the others are not written. The
  // reason for a failure is taken from the scene, as it is after a failed load.
  if (!scene.SaveSurface(kFirstSurface, output, kApplyActorTransform, options))
  {
    showError(fileFailure(kWriteFailure, output, scene.GetLastFileError()));
    return kFailure;
  }
  return kSuccess;
}

//------------------------------------------------------------------------------
int runAverageEdgeLength(const Arguments& arguments)
{
  const std::string& input = arguments.positional[0];
  C3DScene scene;
  if (!loadOrReport(scene, input))
  {
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  double length = 0;
  if (!scene.EstimateAverageEdgeLength(kFirstSurface, length))
  {
    return kFailure;
  }
  // The shortest text that reads back as the same number, so that it can be passed on to
  // "remesh --edge-length" unchanged.
  char text[64];
  // std::to_chars writes no terminating zero, so the string is built from the start of the buffer
  // up to written.ptr. The shortest form of a double takes at most 24 characters, which fits in
  // the 64 given. A length of 0.1 comes out as 0.1 and not as 0.10000000000000001.
  const auto written = std::to_chars(std::begin(text), std::end(text), length);
  writeResult(std::string(text, written.ptr) + "\n");
  return kSuccess;
}

//------------------------------------------------------------------------------
int runEstimatePCAParameters(const Arguments& arguments)
{
  constexpr double kDefaultRadiusFactor = 2.5;
  double radiusFactor = kDefaultRadiusFactor;
  // The map has an entry only when the option was given, so otherwise the default factor stays in
  // force.
  if (const auto given = arguments.values.find("--radius-factor"); given != arguments.values.end())
  {
    const std::string& text = given->second;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), radiusFactor);
    // Each test catches a different mistake. The error code catches text that is no number or is
    // out of range, the end pointer catches trailing characters such as the x in "2.5x", and
    // isfinite catches "inf" and "nan", which from_chars accepts. Because from_chars ignores the
    // locale, "2,5" stops at the comma and is refused everywhere.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
      !std::isfinite(radiusFactor) || radiusFactor <= 0)
    {
      writeError("kelvora-cli: --radius-factor " + text +
        ": please enter a number greater than 0.\nUsage: kelvora-cli estimate-pca-parameters "
        "FILE [--radius-factor F]\n");
      return kUsage;
    }
  }
  const std::string& input = arguments.positional[0];
  C3DScene scene;
  if (!loadOrReport(scene, input))
  {
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  double searchRadius = 0;
  double planeDistance = 0;
  int componentSize = 0;
  double neighbourDistance = 0;
  // The four results are output parameters and are printed only after success, so the zeros they
  // start with do not reach the standard output as if they were measurements.
  if (!scene.EstimatePCAParameters(
        kFirstSurface, radiusFactor, searchRadius, planeDistance, componentSize, neighbourDistance))
  {
    return kFailure;
  }
  // Each line names the pca-normals option the value is for, with the shortest text that reads
  // back as the same number.
  const auto line = [](const char* option, double value)
  {
    char text[64];
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(option) + " " + std::string(text, written.ptr) + "\n";
  };
  // The component size is a count, so it goes through std::to_string, while the three lengths go
  // through the round-trip formatting of the lambda.
  writeResult(line("search-radius", searchRadius) + line("max-plane-distance", planeDistance) +
    "min-component-size " + std::to_string(componentSize) + "\n" +
    line("max-neighbour-distance", neighbourDistance));
  return kSuccess;
}

//------------------------------------------------------------------------------
// The regularisation choices of distance-field, in the order of the filter's numbers.
constexpr const char* kPriorNames[] = { "spline", "membrane", "gradient" };
// A position in this table is the value stored in parameters.Optimiser, so "cg" selects 1.
// Reordering the names, or inserting one before the end, changes which optimiser an option
// selects.
constexpr const char* kOptimiserNames[] = { "icm", "cg" };
// This and kICMOptimiser must stay the positions of "spline" and "icm" in the two name tables.
// runDistanceField uses them both as defaults and to recognise what the user chose.
constexpr int kSplinePrior = 0;
constexpr int kICMOptimiser = 0;
/// The data weight of the surface reconstruction command's regularisation.
constexpr double kReconstructionGlobalWeight = 0.9;

/// The position of `text` (any letter case) in `names`, or -1.
template <std::size_t N>
int choiceIndex(const char* const (&names)[N], const std::string& text)
{
  // Only the given text is lowered, so the names in a table must themselves be lower case to be
  // found. "Membrane" becomes "membrane" and gives 1; an empty text matches no name and gives -1.
  const std::string lower = lowerCase(text);
  const auto found = std::find(std::begin(names), std::end(names), lower);
  return found == std::end(names) ? -1 : static_cast<int>(found - std::begin(names));
}

// Goes from checks to work: all options and the output name are examined first, then the cloud is
// loaded, its field computed, smoothed on request and written. A usage mistake is therefore
// reported without the cost of loading or computing.
int runDistanceField(const Arguments& arguments)
{
  const std::string usage =
    "Usage: kelvora-cli distance-field CLOUD [--cell-size S] [--regularise] "
    "[--prior spline|membrane|gradient] [--optimiser icm|cg] -o FIELD.vti\n";
  double cellSize = 0;
  if (const auto given = arguments.values.find("--cell-size"); given != arguments.values.end())
  {
    const std::string& text = given->second;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), cellSize);
    // Unlike the radius factor of estimate-pca-parameters, zero is accepted here, because it asks
    // for the adaptive cell size. It is also the value used when the option is absent.
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() ||
      !std::isfinite(cellSize) || cellSize < 0)
    {
      writeError("kelvora-cli: --cell-size " + text +
        ": please enter 0 (adaptive) or a number greater than 0.\n" + usage);
      return kUsage;
    }
  }
  // The regularisation runs as the surface reconstruction command runs it on its initial field:
  // data weight 0.9 (times each voxel's weight), the command's default prior (spline) and ICM,
  // unless another prior or optimiser is given.
  CMRFReconstructionParameters parameters;
  parameters.GlobalWeight = kReconstructionGlobalWeight;
  parameters.Prior = kSplinePrior;
  parameters.Optimiser = kICMOptimiser;
  const bool regularise = arguments.has("--regularise");
  if (arguments.has("--prior"))
  {
    // at() finds its entry because runCommand stores the value of an option before it lists the
    // option in flags, and has() looks in flags.
    const std::string& text = arguments.values.at("--prior");
    const int prior = choiceIndex(kPriorNames, text);
    if (prior < 0)
    {
      writeError(
        "kelvora-cli: --prior " + text + ": please give spline, membrane or gradient.\n" + usage);
      return kUsage;
    }
    parameters.Prior = prior;
  }
  if (arguments.has("--optimiser"))
  {
    const std::string& text = arguments.values.at("--optimiser");
    const int optimiser = choiceIndex(kOptimiserNames, text);
    if (optimiser < 0)
    {
      writeError("kelvora-cli: --optimiser " + text + ": please give icm or cg.\n" + usage);
      return kUsage;
    }
    parameters.Optimiser = optimiser;
  }
  // Refused instead of ignored, since the output would otherwise be the unsmoothed field although
  // a smoothing choice was given. A misspelt prior or optimiser is reported before this, as its
  // name was checked above.
  if (!regularise && (arguments.has("--prior") || arguments.has("--optimiser")))
  {
    writeError("kelvora-cli: --prior and --optimiser choose how the field is regularised; add "
               "--regularise.\n" +
      usage);
    return kUsage;
  }
  const auto outputGiven = arguments.values.find("-o");
  // A missing -o and an empty name, as in -o "", are treated alike.
  if (outputGiven == arguments.values.end() || outputGiven->second.empty())
  {
    writeError("kelvora-cli: distance-field needs an output file: -o FIELD.vti\n" + usage);
    return kUsage;
  }
  const std::string& output = outputGiven->second;
  if (fileExtension(output) != "vti")
  {
    writeError("kelvora-cli: " + output +
      ": the field is written as XML image data, so the file name must end in .vti\n" + usage);
    return kUsage;
  }
  // This is a notice and the run continues. The at() below finds its entry, since the optimiser
  // can differ from ICM only when --optimiser was given. A user who writes --optimiser icm with
  // the spline prior sees no message.
  if (regularise && parameters.Prior == kSplinePrior && parameters.Optimiser != kICMOptimiser)
  {
    writeError("kelvora-cli: the spline prior is always optimised by icm; --optimiser " +
      arguments.values.at("--optimiser") + " is not used.\n");
  }

  const std::string& input = arguments.positional[0];
  C3DScene scene;
  if (!loadOrReport(scene, input))
  {
    return kFailure;
  }
  constexpr int kFirstSurface = 0;
  // No stage files: the field is the only thing written.
  parameters.DiagnosticsLevel = 0;
  parameters.CacheTag.clear();
  DistanceField field;
  std::string message;
  if (!ComputeDistanceFieldOfCloud(parameters, scene.GetPolyData(kFirstSurface), cellSize, field,
        message, "--cell-size", progressCallback()))
  {
    showError("Could not compute the distance field of " + input + ": " + message);
    return kFailure;
  }
  if (regularise)
  {
    // Takes the measured distances together with their weights and returns a separate image. A
    // null field in the result signals failure, with the reason in its message.
    const RegularisationResult regularised =
      RunInitialRegularisation(parameters, field.distances, field.weights, progressCallback());
    if (!regularised.field)
    {
      showError("Could not regularise the distance field of " + input + ": " + regularised.message);
      return kFailure;
    }
    // The regularised values keep the measured field's array name, so that a viewer shows the
    // same name for both.
    vtkDataArray* values = regularised.field->GetPointData()->GetScalars();
    vtkDataArray* measured = field.distances->GetPointData()->GetScalars();
    // Either image may lack scalars and the measured array may have no name; the regularised array
    // then keeps the name it has. This must come before field.distances is replaced, because that
    // assignment may release the measured array whose name is copied here.
    if (values && measured && measured->GetName())
    {
      values->SetName(measured->GetName());
    }
    // Only the distances are exchanged. The weights stay those of the measured field, so the file
    // pairs smoothed distances with the original weights.
    field.distances = regularised.field;
  }
  std::string reason;
  if (!WriteDistanceFieldFile(field, output, reason))
  {
    showError(fileFailure(kWriteFailure, output, reason));
    return kFailure;
  }
  // Printed after the file has been written, so a script reading the standard output gets a name
  // only when the command succeeded.
  writeResult(output + "\n");
  return kSuccess;
}

//------------------------------------------------------------------------------
std::string usageText()
{
  // The text is assembled from the command table, the operation catalogue and the common options,
  // so an entry added to one of them appears here without further work.
  std::string text = "Usage: kelvora-cli COMMAND [ARGUMENTS...]\n\nCommands:\n";
  for (const Command& command : commands())
  {
    text += "  " + command.usage + "\n      " + command.summary + "\n";
  }
  text +=
    "\nProcessing commands (input files become surfaces 0, 1, ...; options default to the\n"
    "desktop program's dialog values; the names of added or replaced surfaces are printed):\n";
  for (const OperationDescription& operation : operationCatalogue())
  {
    text += "  " + operationUsage(operation) + "\n      " + operation.summary + "\n";
  }
  text += std::string("\nOptions of every command:\n") + commonOptionsHelp() +
    "\nkelvora-cli --help shows this text; kelvora-cli COMMAND --help shows the options of a\n"
    "command with their defaults and ranges. Results go to standard output, messages to\n"
    "standard error.\n" +
    kExitCodes + "\n";
  return text;
}

//------------------------------------------------------------------------------
int usageError(const std::string& problem)
{
  // Used where no command could be identified, hence the full command list. Once a command is
  // known, commandUsageError prints its single usage line instead, which keeps the problem itself
  // in sight.
  writeError("kelvora-cli: " + problem + "\n\n" + usageText());
  return kUsage;
}

//------------------------------------------------------------------------------
int commandUsageError(const Command& command, const std::string& problem)
{
  writeError("kelvora-cli: " + problem + "\nUsage: kelvora-cli " + command.usage + "\n");
  return kUsage;
}

//------------------------------------------------------------------------------
std::string commandHelp(const Command& command)
{
  std::string text = "Usage: kelvora-cli " + command.usage + "\n  " + command.summary + "\n";
  text += "\nOptions:\n";
  for (const Flag& flag : command.flags)
  {
    // Options that take a value are shown as, for example, "--steps VALUE", and switches by their
    // name alone. A command without flags of its own still has something under the heading, since
    // the common options follow.
    text += "  " + flag.name + (flag.takesValue ? " VALUE" : "") + "\n      " + flag.help + "\n";
  }
  text += commonOptionsHelp() + "\n" + kExitCodes + "\n";
  return text;
}

//------------------------------------------------------------------------------
// The commands that draw the scene: screenshot, export-scene and animate.

// The image size of screenshots and movies (pixels) and its range.
constexpr int kDefaultWidth = 1024;
// The default size and the two side limits below are also spelled out in the help of kSizeFlag and
// in the message of parseViewOptions, so a change here has to be made there too.
constexpr int kDefaultHeight = 768;
constexpr int kMinimumImageSide = 16;
constexpr int kMaximumImageSide = 4096;
// The longest animation cycle the command records (frames).
constexpr int kMaximumSteps = 10000;
// The position of a name is the behaviour number handed to the animation. The array length comes
// from CAnimationFunctions: too many names would not compile, but too few would leave null
// entries, which the string comparison in runAnimate cannot take. A new behaviour therefore needs
// its name here, in the matching position.
constexpr const char* kBehaviourNames[CAnimationFunctions::kNumberOfBehaviours] = { "linear",
  "positive-linear", "triangle", "sine", "positive-triangle", "positive-sine" };

const char* const kNeedsXServer =
  " Draws off screen through an X server; on a machine without a display run it under xvfb-run "
  "(xvfb-run -a kelvora-cli ...).";

// These four flags are shared by the drawing commands and copied into their entries in commands(),
// so their help reads the same for each.
const Flag kOutputFlag{ "-o", "the file to write (required)", true };
const Flag kCameraFlag{ "--camera",
  "a camera file (.kvc) saved by the desktop program's View > Camera > Save (default: a view "
  "that frames every surface)",
  true };
const Flag kViewFlag{ "--view",
  "a camera preset: front, back, left, right, top, bottom or isometric (default: none; not "
  "together with --camera)",
  true };
const Flag kSizeFlag{ "--size",
  "image size WIDTHxHEIGHT in pixels (default 1024x768; each side 16 to 4096)", true };

/// A value given to a flag, or empty.
std::string flagValue(const Arguments& arguments, const std::string& flag)
{
  // Absent and empty cannot be told apart in the result. Callers that care ask has() first, while
  // requireOutput treats both as a missing name.
  const auto found = arguments.values.find(flag);
  return found == arguments.values.end() ? std::string() : found->second;
}

bool parseWhole(const std::string& text, int& value)
{
  // The whole text must be used up, so "60" passes while "60.5", "60 " and "+60" fail. With
  // trailing characters the number in front has already been stored in value, so callers must drop
  // it when this returns false.
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && !text.empty();
}

bool parseReal(const std::string& text, double& value)
{
  // Works like parseWhole for real numbers, including that value may be changed on failure, and
  // also refuses "inf" and "nan", which from_chars reads as valid.
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), value);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size() && !text.empty() &&
    std::isfinite(value);
}

/// How the view is set up before drawing.
struct ViewOptions
{
  // An empty name together with a null preset means that neither was asked for, and prepareView
  // then frames all surfaces.
  std::string camera;
  // A borrowed pointer to what FindCameraPreset found; nothing here frees it.
  const CameraPreset* preset = nullptr;
  int width = kDefaultWidth;
  int height = kDefaultHeight;
};

/// Reads --camera, --view and --size; false after reporting a usage mistake.
bool parseViewOptions(const Command& command, const Arguments& arguments, ViewOptions& options)
{
  // The name is only stored here. The camera file is opened later by prepareView, so an unreadable
  // one ends in kFailure and not in kUsage.
  options.camera = flagValue(arguments, "--camera");
  if (arguments.has("--view"))
  {
    const std::string view = lowerCase(flagValue(arguments, "--view"));
    // A null result means an unknown name. This is tested before the clash with --camera, so a
    // misspelt view is the first mistake reported when both are given.
    options.preset = FindCameraPreset(view);
    if (!options.preset)
    {
      commandUsageError(command,
        "--view " + view + ": please give front, back, left, right, top, bottom or isometric.");
      return false;
    }
    if (arguments.has("--camera"))
    {
      commandUsageError(command, "give either --camera or --view, not both.");
      return false;
    }
  }
  if (arguments.has("--size"))
  {
    const std::string size = flagValue(arguments, "--size");
    const std::size_t x = size.find_first_of("xX");
    // The order matters: the npos test guards the substrings that follow. For "800x600" the
    // separator is at 3, giving "800" and "600"; "800x" leaves an empty height, which parseWhole
    // refuses, and "800x600x2" fails on the second x. Both limits are inclusive, so 16x4096 passes
    // and 15x768 does not.
    if (x == std::string::npos || !parseWhole(size.substr(0, x), options.width) ||
      !parseWhole(size.substr(x + 1), options.height) || options.width < kMinimumImageSide ||
      options.height < kMinimumImageSide || options.width > kMaximumImageSide ||
      options.height > kMaximumImageSide)
    {
      commandUsageError(command,
        "--size " + size + ": please give WIDTHxHEIGHT, each side from 16 to 4096 pixels.");
      return false;
    }
  }
  return true;
}

/// The output named with -o; reports a usage mistake and returns false when it is missing.
bool requireOutput(const Command& command, const Arguments& arguments, std::string& output)
{
  output = flagValue(arguments, "-o");
  if (output.empty())
  {
    commandUsageError(command, command.name + " needs -o and the file to write.");
    return false;
  }
  return true;
}

/// A scene set up as the desktop program sets up its own: the colour cycle and the settings of
/// the program's folder.
std::unique_ptr<C3DScene> desktopScene()
{
  auto scene = std::make_unique<C3DScene>();
  // The settings are applied to the still empty scene; the drawing commands load their files into
  // it afterwards.
  ApplyViewSettings(*scene, ReadViewSettings(programFolder() + "Kelvora.ini"));
  return scene;
}

/// Loads every file; false (after reporting each failure) when any could not be read. `first`
/// gets the index of each file's first surface.
bool loadAll(C3DScene& scene, const std::vector<std::string>& paths, std::vector<int>& first)
{
  bool loaded = true;
  for (const std::string& path : paths)
  {
    // Recorded before loading and also for a file that fails, so that first[i] belongs to
    // paths[i]. If the first file yields three surfaces, the indices for two files are 0 and 3.
    first.push_back(scene.GetNumberOfSurfaces());
    // The load stands on the left of && so that it runs even after an earlier failure. With the
    // operands swapped, the first unreadable file would keep the later ones from being tried and
    // reported.
    loaded = loadOrReport(scene, path) && loaded;
  }
  return loaded;
}

/// Opens the off-screen view and points its camera as the options say; false after reporting.
bool prepareView(C3DScene& scene, OffScreenView& view, const ViewOptions& options)
{
  std::string reason;
  if (!view.Open(options.width, options.height, reason))
  {
    showError("Cannot draw: " + reason);
    return false;
  }
  // The preset is looked at first, then the camera file, then the default framing.
  // parseViewOptions has already refused a preset combined with a camera file, so this order hides
  // no choice of the user.
  if (options.preset)
  {
    ApplyCameraPreset(scene.GetRenderer(), options.preset->position, options.preset->viewUp);
  }
  else if (!options.camera.empty())
  {
    CameraState state;
    // The file is read into a separate state, and the active camera is changed only after the read
    // succeeded.
    if (!LoadCamera(options.camera, state, reason))
    {
      showError(fileFailure(kCameraLoadFailure, options.camera, reason));
      return false;
    }
    ApplyCameraState(scene.GetRenderer()->GetActiveCamera(), state);
  }
  else
  {
    // Every surface in view, not only the first file's.
    scene.GetRenderer()->ResetCamera();
  }
  // Draws once with the final camera, so that the callers save or export a window that already
  // shows this view.
  view.Render();
  return true;
}

//------------------------------------------------------------------------------
/// The table entry of a drawing command (for its usage messages).
const Command& commandNamed(const std::string& name)
{
  const auto& table = commands();
  // The result of the search is dereferenced without a test, so the name must be one in the table;
  // a command renamed there must be renamed in its run function too. The reference stays valid
  // because the table is static.
  return *std::find_if(
    table.begin(), table.end(), [&name](const Command& c) { return c.name == name; });
}

int runScreenshot(const Arguments& arguments)
{
  const Command& command = commandNamed("screenshot");
  ViewOptions options;
  std::string output;
  // requireOutput runs first and the || stops at the first failure, so a user sees one message at
  // a time. Both report for themselves, which is why nothing is printed here.
  if (!requireOutput(command, arguments, output) || !parseViewOptions(command, arguments, options))
  {
    return kUsage;
  }
  if (!IsImageExtension(fileExtension(output)))
  {
    commandUsageError(
      command, "-o " + output + ": screenshots are .png, .jpg, .bmp or .tif files.");
    return kUsage;
  }
  auto scene = desktopScene();
  std::vector<int> first;
  // Unlike info, a drawing command gives up when any file is unreadable, so no image with missing
  // surfaces is written. The other files have still been tried, and each failure reported. The
  // collected indices are not needed here.
  if (!loadAll(*scene, arguments.positional, first))
  {
    return kFailure;
  }
  scene->SetScalarBarVisible(arguments.has("--scalar-bar"));
  // Declared after the scene it refers to, so it is destroyed before it. Keep this order here and
  // in the other drawing commands.
  OffScreenView view(*scene);
  if (!prepareView(*scene, view, options))
  {
    return kFailure;
  }
  std::string reason;
  if (!SaveScreenshot(view.GetRenderWindow(), output, reason))
  {
    showError(fileFailure(kWriteFailure, output, reason));
    return kFailure;
  }
  return kSuccess;
}

int runExportScene(const Arguments& arguments)
{
  const Command& command = commandNamed("export-scene");
  std::string output;
  if (!requireOutput(command, arguments, output))
  {
    return kUsage;
  }
  const std::string extension = fileExtension(output);
  // Checked before the scene is built, so a wrong file type is refused without loading anything or
  // opening a view.
  if (extension != "obj" && extension != "wrl" && extension != "rib")
  {
    commandUsageError(command, "-o " + output + ": scenes are exported as .obj, .wrl or .rib.");
    return kUsage;
  }
  auto scene = desktopScene();
  std::vector<int> first;
  if (!loadAll(*scene, arguments.positional, first))
  {
    return kFailure;
  }
  OffScreenView view(*scene);
  // Left at its defaults because this command has no view options: the camera frames all surfaces
  // in a window of 1024 by 768.
  ViewOptions options;
  if (!prepareView(*scene, view, options))
  {
    return kFailure;
  }
  std::string reason;
  if (!ExportScene(view.GetRenderWindow(), output, reason))
  {
    showError(fileFailure(kExportFailure, output, reason));
    return kFailure;
  }
  return kSuccess;
}

// Checks every option before loading, then loads the two files, prepares the view, starts the
// animation, hides the other surfaces and records. The later steps build on the earlier ones, so
// their order should be kept.
int runAnimate(const Arguments& arguments)
{
  const Command& command = commandNamed("animate");
  ViewOptions options;
  std::string output;
  if (!requireOutput(command, arguments, output) || !parseViewOptions(command, arguments, options))
  {
    return kUsage;
  }
  ModeAnimationSettings settings;
  // The number is parsed straight into the settings, so without the option the default of
  // ModeAnimationSettings stays. Negative amplitudes and zero are accepted.
  if (arguments.has("--amplitude") &&
    !parseReal(flagValue(arguments, "--amplitude"), settings.amplitude))
  {
    commandUsageError(
      command, "--amplitude " + flagValue(arguments, "--amplitude") + ": please enter a number.");
    return kUsage;
  }
  // The range tests run only after a successful parse. Both ends are allowed, so 1 and 10000 pass
  // while 0 and 10001 are refused.
  if (arguments.has("--steps") &&
    (!parseWhole(flagValue(arguments, "--steps"), settings.steps) || settings.steps < 1 ||
      settings.steps > kMaximumSteps))
  {
    commandUsageError(command,
      "--steps " + flagValue(arguments, "--steps") + ": please enter a whole number from 1 to " +
        std::to_string(kMaximumSteps) + ".");
    return kUsage;
  }
  if (arguments.has("--behaviour"))
  {
    const std::string name = lowerCase(flagValue(arguments, "--behaviour"));
    const auto found = std::find(std::begin(kBehaviourNames), std::end(kBehaviourNames), name);
    if (found == std::end(kBehaviourNames))
    {
      commandUsageError(command,
        "--behaviour " + name +
          ": please give linear, positive-linear, triangle, sine, positive-triangle or "
          "positive-sine.");
      return kUsage;
    }
    // The position becomes the behaviour number: "sine" is the fourth name and gives 3.
    settings.behaviour = static_cast<int>(found - std::begin(kBehaviourNames));
  }
  // The recorder may choose another name than the one given, as for walk.avi, which becomes
  // walk.ogv. The extension test and all later steps use this name, while the usage message quotes
  // what the user typed.
  std::string movie = MovieRecorder::MovieFileName(output);
  const std::string extension = fileExtension(movie);
  if (extension != "ogv" && extension != "bmp")
  {
    commandUsageError(command,
      "-o " + output +
        ": movies are .ogv files, or a series of .bmp images numbered after the "
        "name.");
    return kUsage;
  }
  // Comes after the extension test, so the notice appears only for a movie name that has been
  // accepted.
  if (movie != output)
  {
    writeError("kelvora-cli: AVI movies cannot be written here; writing the Ogg Theora movie " +
      movie + " instead.\n");
  }

  auto scene = desktopScene();
  std::vector<int> first;
  if (!loadAll(*scene, arguments.positional, first))
  {
    return kFailure;
  }
  // The table demands exactly two files for this command, so first has two entries once loading
  // succeeded. These are surface indices and not file numbers: if SOURCE holds three surfaces, the
  // displacement is surface 3.
  settings.sourceIndex = first[0];
  settings.displacementIndex = first[1];
  const std::string problem =
    ModeAnimationProblem(*scene, settings.sourceIndex, settings.displacementIndex);
  // An empty text means that the two surfaces fit together. Asking before the view is opened
  // reports an unsuitable pair without needing a display.
  if (!problem.empty())
  {
    showError(problem);
    return kFailure;
  }
  scene->SetScalarBarVisible(false);
  OffScreenView view(*scene);
  // Runs before the animation starts and before other surfaces are hidden, so the default camera
  // frames the surfaces as loaded, including those that will not be drawn.
  if (!prepareView(*scene, view, options))
  {
    return kFailure;
  }
  ModeAnimation animation;
  if (!animation.Start(*scene, settings))
  {
    return kFailure;
  }
  if (!arguments.has("--show-others"))
  {
    // Must follow Start, which sets up the surface that GetAnimatedIndex names. Visibility is set
    // for each surface, so the animated one is switched on and the source and displacement
    // surfaces are hidden unless one of them is the animated one.
    for (int index = 0; index < scene->GetNumberOfSurfaces(); ++index)
    {
      scene->GetActor(index)->SetVisibility(index == animation.GetAnimatedIndex());
    }
  }
  MovieRecorder recorder;
  if (!RecordModeAnimation(*scene, view.GetRenderWindow(), animation, recorder, movie))
  {
    // The recorder names the file that failed when it knows it, such as one image of a series;
    // otherwise the movie name is reported. A failure without a reason is explained as the
    // surfaces having disappeared during recording.
    showError(fileFailure(kWriteFailure,
      recorder.GetFailedFile().empty() ? movie : recorder.GetFailedFile(),
      recorder.GetReason().empty() ? "the animated surfaces are gone" : recorder.GetReason()));
    return kFailure;
  }
  if (extension == "ogv")
  {
    writeResult(movie + "\n");
  }
  else
  {
    // Frame numbers start at 1, so three frames list the names numbered 1, 2 and 3. The names are
    // built from the recorder's own path, and each goes on its own line for use in scripts.
    for (int frame = 1; frame <= recorder.GetFramesWritten(); ++frame)
    {
      writeResult(MovieRecorder::SeriesFrameName(recorder.GetPath(), frame) + "\n");
    }
  }
  writeOutput(std::to_string(recorder.GetFramesWritten()) + " frames written\n");
  return kSuccess;
}

/// Sends diagnostic lines to the standard error while kelvora-cli runs, so that the standard
/// output holds only results.
class DiagnosticsToError
{
public:
  // Switches the destination on construction and keeps the previous setting, which the destructor
  // puts back. The redirection thus ends on any way out of the scope, and nested objects restore
  // the outer setting.
  DiagnosticsToError()
    : previous_(setDiagnosticsToError(true))
  {
  }
  ~DiagnosticsToError() { setDiagnosticsToError(previous_); }
  // Copying is ruled out because a copy would restore the setting a second time, at the end of its
  // own lifetime.
  DiagnosticsToError(const DiagnosticsToError&) = delete;
  DiagnosticsToError& operator=(const DiagnosticsToError&) = delete;

private:
  bool previous_;
};
} // namespace

//------------------------------------------------------------------------------
std::vector<Flag> commonFlags()
{
  // These serve the help texts only. The options themselves are recognised by runCli, so a flag
  // added here must be handled there as well, or runCommand will refuse it as unknown.
  return { { kProgressOption,
             "draw a progress bar with the current step on standard error when it is a terminal "
             "(default off)" },
    { kTimingsOption,
      "at the end, print the timed stages of the run on standard error: stage, count, total "
      "seconds (default off)" } };
}

//------------------------------------------------------------------------------
std::string commonOptionsHelp()
{
  std::string text;
  for (const Flag& flag : commonFlags())
  {
    // No VALUE is printed, unlike in commandHelp, because runCli treats the common options as
    // plain switches.
    text += "  " + flag.name + "\n      " + flag.help + "\n";
  }
  return text;
}

//------------------------------------------------------------------------------
bool Arguments::has(const std::string& flag) const
{
  // Options that take a value are listed in flags too, so this answers for both kinds.
  return std::find(flags.begin(), flags.end(), flag) != flags.end();
}

//------------------------------------------------------------------------------
const std::vector<Command>& commands()
{
  // Each entry holds the name, usage line, summary, own flags, smallest and largest number of
  // files, and the function to run. A largest number of 0 means no limit, so "1, 0" for info
  // accepts one file or more. The table is built on the first call and copies the shared flags
  // above, so that call must come after this file's constants are initialised.
  static const std::vector<Command> table = {
    { "info", "info FILE...",
      "Loads each file and prints its statistics report (counts, scalars, bounds, volume).", {}, 1,
      0, runInfo },
    { "convert",
      "convert IN OUT [--binary] [--ascii] [--compressed] [--write-normals] [--write-scalars]",
      "Loads IN and saves it as OUT in the format of OUT's extension (binary STL with --binary, "
      "text PCD with --ascii, compressed PCD with --compressed).",
      { { "--binary", "STL only: write binary STL (default off: ASCII)" },
        { "--ascii", "PCD only: write DATA ascii (default off: binary)" },
        { "--compressed", "PCD only: write DATA binary_compressed (default off: binary)" },
        { "--write-normals", "point tables (.txt) only: add the point normals (default off)" },
        { "--write-scalars", "point tables (.txt) only: add the point scalars (default off)" } },
      2, 2, runConvert },
    { "average-edge-length", "average-edge-length FILE",
      "Prints the average edge length of the surface in FILE (what remesh --edge-length 0 uses).",
      {}, 1, 1, runAverageEdgeLength },
    { "estimate-pca-parameters", "estimate-pca-parameters FILE [--radius-factor F]",
      "Prints the four manual lengths of pca-normals measured on the cloud in FILE, one per line "
      "after the option name they are for.",
      { { "--radius-factor",
        "the search radius is the mean neighbour distance times VALUE (default "
        "2.5, greater than 0)",
        true } },
      1, 1, runEstimatePCAParameters },
    { "distance-field",
      "distance-field CLOUD [--cell-size S] [--regularise] [--prior spline|membrane|gradient] "
      "[--optimiser icm|cg] -o FIELD.vti",
      "Computes the signed distance field of the point cloud in CLOUD (its own normals, or normals "
      "estimated and oriented when it has none; positive outside for inward normals), smooths it "
      "as the surface reconstruction does with --regularise, and writes it with its weights as "
      "XML image data; prints FIELD.vti.",
      { { "--cell-size",
          "voxel spacing, at most VALUE (default 0: the adaptive smallest cell size, twice the "
          "mean neighbour distance; 0 or greater)",
          true },
        { "--regularise",
          "write the regularised field: the measured field smoothed by a Markov random field "
          "as the surface reconstruction does (up to 1000 iterations, data weight 0.9 times each "
          "voxel's weight) (default off: the measured field)" },
        { "--prior",
          "the smoothness prior of --regularise: spline (double Laplacian), membrane (voxel "
          "difference) or gradient (unit gradient length) (default spline)",
          true },
        { "--optimiser",
          "the optimiser of --regularise: icm (iterated conditional modes) or cg (conjugate "
          "gradients, for the membrane and gradient priors; the spline prior always uses icm) "
          "(default icm)",
          true },
        { "-o", "the .vti file to write (required)", true } },
      1, 1, runDistanceField },
    { "screenshot",
      "screenshot FILE... [--camera FILE.kvc] [--view front|back|left|right|top|bottom|isometric] "
      "[--size WxH] [--scalar-bar] -o IMAGE.(png|jpg|bmp|tif)",
      std::string("Loads the files and saves the view the desktop program would show (its colours, "
                  "lights and settings file) as an image.") +
        kNeedsXServer,
      { kOutputFlag, kCameraFlag, kViewFlag, kSizeFlag,
        { "--scalar-bar", "draw the scalar bar of the colour table (default off)" } },
      1, 0, runScreenshot },
    { "export-scene", "export-scene FILE... -o SCENE.(obj|wrl|rib)",
      std::string("Loads the files and exports the scene as the desktop program's File > Export "
                  "Scene does (OBJ with a .mtl beside it, VRML or RenderMan).") +
        kNeedsXServer,
      { kOutputFlag }, 1, 0, runExportScene },
    { "animate",
      "animate SOURCE DISPLACEMENT [--amplitude A] [--behaviour B] [--steps N] [--show-others] "
      "[--camera FILE.kvc] [--view V] [--size WxH] -o MOVIE.ogv|FRAME.bmp",
      std::string("Animates SOURCE along DISPLACEMENT (whose points are one vector per source "
                  "point) for one cycle and records it frame by frame as an Ogg Theora movie or "
                  "as FRAME00000001.bmp, FRAME00000002.bmp, ... (the tick that completes "
                  "the cycle ends the recording: N steps give N frames); prints the files "
                  "written.") +
        kNeedsXServer,
      { { "-o",
          "the movie (.ogv; a name ending in .avi gets .ogv) or the first name of the BMP series "
          "(required)",
          true },
        { "--amplitude",
          "the displacement is scaled by the function times VALUE (default 1, any number)", true },
        { "--behaviour",
          "the function over a cycle: linear, positive-linear, triangle, sine, positive-triangle "
          "or positive-sine (default triangle)",
          true },
        { "--steps", "frames per cycle (default 60, 1 to 10000)", true },
        { "--show-others",
          "keep the other surfaces visible (default off: only the animated surface is drawn)" },
        kCameraFlag, kViewFlag, kSizeFlag },
      2, 2, runAnimate },
  };
  return table;
}

//------------------------------------------------------------------------------
int runCli(const std::vector<std::string>& given)
{
  // Created first and destroyed last, so that the redirection covers the command, the progress bar
  // and the closing messages.
  const DiagnosticsToError diagnostics;
  // The options every command takes are taken out first, wherever they stand before "--".
  std::vector<std::string> arguments;
  bool timings = false;
  bool progress = false;
  bool optionsEnded = false;
  for (const std::string& argument : given)
  {
    // The "--" itself falls through to the last branch and is passed on, because runCommand needs
    // it to end its own options. "--timings info -- --progress" turns timings on and leaves "info
    // -- --progress", where the last word is a file name.
    optionsEnded = optionsEnded || argument == "--";
    if (!optionsEnded && argument == kTimingsOption)
    {
      timings = true;
    }
    else if (!optionsEnded && argument == kProgressOption)
    {
      progress = true;
    }
    else
    {
      arguments.push_back(argument);
    }
  }
  int result = kSuccess;
  {
    // The inner scope ends the bar's lifetime before the interruption message and the timings go
    // to standard error, so they do not mix with it.
    const ProgressBar bar(progress);
    result = runCommand(arguments);
  }
  // An interruption overrides whatever the command returned, so a caller can tell it from an
  // ordinary failure.
  if (interruptRequested())
  {
    writeError("kelvora-cli: interrupted; no output file was written or changed\n");
    result = kInterrupted;
  }
  if (timings)
  {
    // Printed after failures and interruptions as well, since nothing above returns early.
    writeError(timingsReport());
  }
  return result;
}

//------------------------------------------------------------------------------
int runCommand(const std::vector<std::string>& arguments)
{
  if (arguments.empty())
  {
    return usageError("no command given");
  }
  const std::string& name = arguments[0];
  if (name == "--help" || name == "-h" || name == "help")
  {
    writeResult(usageText());
    return kSuccess;
  }
  // Operations are looked up before the command table, so an operation with the same name as a
  // table command would hide it. They parse their own arguments: the rest is handed over
  // unchanged, without the name.
  if (const OperationDescription* operation = findOperation(name))
  {
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Help is searched for among all remaining words before anything is parsed, so it is shown
    // even when other options are wrong. For table commands the words are read in order instead,
    // and an unknown option before --help is reported first.
    if (std::find(rest.begin(), rest.end(), "--help") != rest.end() ||
      std::find(rest.begin(), rest.end(), "-h") != rest.end())
    {
      writeResult(operationHelp(*operation));
      return kSuccess;
    }
    return runOperation(*operation, rest);
  }
  const auto& table = commands();
  const auto command =
    std::find_if(table.begin(), table.end(), [&name](const Command& c) { return c.name == name; });
  if (command == table.end())
  {
    return usageError("unknown command '" + name + "'");
  }

  Arguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < arguments.size(); ++i)
  {
    const std::string& argument = arguments[i];
    // The first "--" is dropped and turns all later words into file names, which allows names
    // beginning with a dash. A second one is itself taken as a file name.
    if (!optionsEnded && argument == "--")
    {
      optionsEnded = true;
    }
    else if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
    {
      // Reached for words of at least two characters that start with a dash, so a single "-"
      // counts as a file name.
      if (argument == "--help" || argument == "-h")
      {
        writeResult(commandHelp(*command));
        return kSuccess;
      }
      const auto flag = std::find_if(command->flags.begin(), command->flags.end(),
        [&argument](const Flag& f) { return f.name == argument; });
      if (flag == command->flags.end())
      {
        return commandUsageError(*command, "unknown option '" + argument + "' for " + name);
      }
      if (flag->takesValue)
      {
        if (i + 1 >= arguments.size())
        {
          return commandUsageError(*command, argument + " needs a value");
        }
        // The next word is taken as it stands and skipped by the loop, even if it starts with a
        // dash, so "--amplitude -2" gives -2. When an option is repeated, the last value wins.
        parsed.values[argument] = arguments[++i];
      }
      parsed.flags.push_back(argument);
    }
    else
    {
      parsed.positional.push_back(argument);
    }
  }
  const std::size_t count = parsed.positional.size();
  // The run functions index positional directly, so they rely on this check. A command that reads
  // positional[1] needs a minimum of at least 2 in its table entry.
  if (count < command->minimumPositional ||
    (command->maximumPositional != 0 && count > command->maximumPositional))
  {
    return commandUsageError(*command,
      count < command->minimumPositional ? "too few arguments for " + name
                                         : "too many arguments for " + name);
  }
  return command->run(parsed);
}

} // namespace kelvora::cli
