// Kelvora: one description per processing command, shared by the dialogs and the command line.
#include "OperationCatalogue.h"

#include "C3DScene.h"
#include "CMRFReconstructionParameters.h"
#include "UserMessage.h"
#include "ViewOutputs.h"

#include <vtkCamera.h>
#include <vtkPolyData.h>
#include <vtkRenderer.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <new>
#include <sstream>

namespace kelvora
{
namespace
{
/// Maximum distances below this are raised to it before closest points are searched.
constexpr double kSmallestMaximumDistance = 1e-8;
// The limits are kept as doubles because a field stores its bounds as doubles whatever its type; a
// 32-bit integer fits a double exactly. rangeText reads these values as "no bound", so a field
// that uses them gets no limit in its messages.
constexpr double kIntegerMaximum = std::numeric_limits<int>::max();
constexpr double kIntegerMinimum = std::numeric_limits<int>::min();
constexpr double kRealMaximum = std::numeric_limits<double>::max();
/// The cylinder source makes at least 3 and at most this many sides (it clamps other values).
constexpr double kLargestCylinderResolution = 512;
/// The sphere source needs at least 3 points around each direction.
constexpr double kSmallestSphereResolution = 3;

// The preselected value is a position in the list of surfaces counted from 0: kSource takes 0 and
// kTarget takes 1, so two-surface commands start with the first surface against the second. The
// option is the key under which the run functions read the chosen index.
OperationField surface(const std::string& label, const std::string& option, int preselected)
{
  OperationField field;
  field.type = FieldType::Surface;
  field.label = label;
  field.option = option;
  field.defaultValue = preselected;
  return field;
}

// A tick box is stored as a number like the other values, 1 for on and 0 for off, which lets
// defaultValues treat it the same way as an integer or a real.
OperationField check(const std::string& label, const std::string& option, bool on)
{
  OperationField field;
  field.type = FieldType::Check;
  field.label = label;
  field.option = option;
  field.defaultValue = on ? 1 : 0;
  return field;
}

// The labels and the names are parallel lists: entry i of one belongs to entry i of the other, and
// the stored value is that position. The run functions pass the position on as a number, so
// reordering the entries changes what a command does. No label is set here;
// reconstructionInputType adds its own afterwards.
OperationField choice(const std::string& option, std::vector<std::string> labels,
  std::vector<std::string> names, int selected)
{
  OperationField field;
  field.type = FieldType::Choice;
  field.option = option;
  field.choices = std::move(labels);
  field.choiceNames = std::move(names);
  field.defaultValue = selected;
  return field;
}

// Without explicit bounds the field takes the whole range of int. checkFieldValue enforces the
// bounds and also refuses fractions, so a value that passed it can be converted to int without
// loss.
OperationField integer(const std::string& label, const std::string& option, int value,
  double minimum = kIntegerMinimum, double maximum = kIntegerMaximum)
{
  OperationField field;
  field.type = FieldType::Integer;
  field.label = label;
  field.option = option;
  field.defaultValue = value;
  field.minimum = minimum;
  field.maximum = maximum;
  return field;
}

// Both bounds are inclusive unless a wrapper such as positive changes that. The defaults are the
// extreme finite doubles, which rangeText treats as no bound, while checkFieldValue still refuses
// infinities and NaN.
OperationField real(const std::string& label, const std::string& option, double value,
  double minimum = std::numeric_limits<double>::lowest(),
  double maximum = std::numeric_limits<double>::max())
{
  OperationField field;
  field.type = FieldType::Real;
  field.label = label;
  field.option = option;
  field.defaultValue = value;
  field.minimum = minimum;
  field.maximum = maximum;
  return field;
}

/// A length or radius: any number greater than 0 (0 or less gives a flat or collapsed shape).
OperationField positive(const std::string& label, const std::string& option, double value)
{
  // The minimum of 0 becomes exclusive on the next line: 0 itself is refused and 0.001 is
  // accepted. The preselected value is not tested here, which compareCommandLine uses to start its
  // tolerance at 0.
  OperationField field = real(label, option, value, 0, kRealMaximum);
  field.exclusiveMinimum = true;
  return field;
}

/// A count of points to produce: at least one.
OperationField pointCount(const std::string& label, const std::string& option, int value)
{
  return integer(label, option, value, 1, kIntegerMaximum);
}

// Takes the field by value and returns the changed copy, as excluding and direction do, so the
// wrappers can be nested around a field and leave shared ones such as kOneSurface untouched.
OperationField withHelp(OperationField field, std::string help)
{
  field.help = std::move(help);
  return field;
}

// Refuses a single value inside an otherwise valid range. The reconstruction's point limit uses
// it: -1 stands for all points and counts from 1 up are limits, which leaves 0 without a meaning.
OperationField excluding(OperationField field, double refused)
{
  field.excludedValue = refused;
  return field;
}

// Marks a point field whose three numbers are a direction and not a position; cut and mirror use
// it for the plane's normal.
OperationField direction(OperationField field)
{
  field.direction = true;
  return field;
}

// Without a default value the option stays unset: defaultValues stores nothing for it and
// OperationValues::point returns null. That is how a run function tells "not given" from the point
// (0, 0, 0).
OperationField point(
  const std::string& label, const std::string& option, std::optional<std::array<double, 3>> value)
{
  OperationField field;
  field.type = FieldType::Point;
  field.label = label;
  field.option = option;
  field.defaultPoint = value;
  return field;
}

// These shared fields are copied into the rows by buildCatalogue. They are initialised at program
// start, so operationCatalogue must not be called from another file's static initialiser, which
// might run before them.
const OperationField kReplace = check("Replace source surface with result", "replace", false);
const OperationField kOneSurface = surface("Surface", "surface", 0);
const OperationField kSource = surface("Source", "source", 0);
const OperationField kTarget = surface("Target", "target", 1);

/// The ICP dialog's third list; on the command line the third input file, when there is one.
OperationField otherSurface()
{
  OperationField field = surface("Other surface:", "other", 0);
  // File positions count from 0, so 2 is the third input file, after the source and the target.
  field.commandLineFile = 2;
  return field;
}

/// The remeshing's uniform target: 0 stands for the surface's own average edge length, which the
/// dialog's button fills in.
OperationField targetEdgeLength()
{
  OperationField field =
    withHelp(real("Uniform target edge length:", "edge-length", 0, 0, kRealMaximum),
      "0 means the surface's own average edge length (see average-edge-length). Ignored with "
      "--use-scalars.");
  field.estimateLabel = "Estimate Average Length";
  // The estimate reads the surface chosen in the same set of values, so the field works in a
  // command that has an option named "surface". The result goes into value, and the returned bool
  // tells whether there is one.
  field.estimate = [](const C3DScene& scene, const OperationValues& values, double& value)
  { return scene.EstimateAverageEdgeLength(values.surface("surface"), value); };
  return field;
}

/// The PCA normals' manual search radius, with the button that measures the selected cloud.
OperationField pcaSearchRadius()
{
  OperationField field = withHelp(
    positive("Search radius", "search-radius", 2), "Manual: the radius of the PCA neighbourhood.");
  field.estimateLabel = "Estimate";
  // The scene measures several lengths at once. The first output, the search radius, goes to the
  // field, and the other three land in locals that are dropped. The estimate depends on the
  // command's "surface" and "radius-factor" options, so both must keep these names.
  field.estimate = [](const C3DScene& scene, const OperationValues& values, double& value)
  {
    double planeDistance = 0;
    int componentSize = 0;
    double neighbourDistance = 0;
    return scene.EstimatePCAParameters(values.surface("surface"), values.real("radius-factor"),
      value, planeDistance, componentSize, neighbourDistance);
  };
  return field;
}

/// The reconstruction's input type. The dialog starts at points with approximate normals; the
/// command line picks the type from the data unless it is given (see reconstructionCommandLine).
OperationField reconstructionInputType()
{
  // The order of the entries has to follow the ReconstructionInputType enumeration, because
  // enumerators are cast to list positions here, in ReconstructionInputTypeFromData and in the
  // command line's choice of defaults.
  OperationField field = withHelp(
    choice("input-type",
      { "Points with no normals", "Points with approximate normals", "Points with good normals",
        "Mesh with no normals", "Mesh with approximate normals", "Mesh with good normals" },
      { "points-no-normals", "points-approximate-normals", "points-good-normals", "mesh-no-normals",
        "mesh-approximate-normals", "mesh-good-normals" },
      static_cast<int>(ReconstructionInputType::PointsWithApproximateNormals)),
    "Types with normals need point normals in the file; good normals are used as they are "
    "(reversed when they point out of the object).");
  field.label = "Input type";
  field.commandLineDefault = "from the data: points-no-normals for a cloud without normals, "
                             "mesh-no-normals for a mesh without normals, otherwise "
                             "points-approximate-normals";
  return field;
}

/// One of the two normal steps that the input type switches as the dialog's buttons do: off for
/// good normals, on for the others, unless the command line gives it.
OperationField normalStep(OperationField field, const std::string& help)
{
  // This text describes what chooseDefaults in reconstructionCommandLine does; the two have to be
  // changed together. It is built before the field is moved on the next line, since it reads the
  // option's name from it.
  field.commandLineDefault =
    "on; off for points-good-normals and mesh-good-normals; --" + field.option + " turns it on";
  return withHelp(std::move(field), help);
}

} // namespace

//------------------------------------------------------------------------------
int ReconstructionInputTypeFromData(const C3DScene& scene, int index, int dialogDefault)
{
  // The index is tested before the scene is asked about normals or data. Data with normals keeps
  // the caller's default, because the presence of normals does not tell whether they are good or
  // approximate.
  if (!scene.IsValidIndex(index) || scene.HasNormals(index))
  {
    return dialogDefault;
  }
  vtkPolyData* polyData = scene.GetPolyData(index);
  // Polygons or strips make it a mesh. A data set with just vertices or lines counts as points, so
  // a cloud of 500 vertices without normals gives PointsWithoutNormals.
  const bool mesh = polyData->GetNumberOfPolys() + polyData->GetNumberOfStrips() > 0;
  return static_cast<int>(mesh ? ReconstructionInputType::MeshWithoutNormals
                               : ReconstructionInputType::PointsWithoutNormals);
}

namespace
{

/// Writes the inspection report of the comparison just run into the folder of --report; false
/// after showing why it failed.
bool writeComparisonReport(C3DScene& scene, const OperationValues& values)
{
  // The last entry of the results is the compared surface. The list must not be empty here, so
  // this runs after CompareSurfaces has succeeded and before another operation changes the
  // results.
  const InspectionReportRequest request =
    ComparisonReportRequest(scene, values, scene.GetLastResults().back());
  std::string reason;
  if (!WriteInspectionReport(scene, request, reason))
  {
    showError(std::string(kImageWriteFailure) + " " + request.folder + ": " + reason);
    return false;
  }
  showUserMessage(MessageSeverity::Info,
    "Wrote the inspection report " +
      (std::filesystem::path(request.folder) / kReportPageFile).string());
  return true;
}

/// compare's report: the folder, its tolerance and its views.
CommandLineExtras compareCommandLine()
{
  CommandLineExtras extras;
  // The default of 0 lies outside the field's own range and stands for "not given":
  // ComparisonReportRequest passes a tolerance on when it is above 0. A value that is checked by
  // checkFieldValue has to be greater than 0.
  OperationField tolerance =
    withHelp(positive("Tolerance of the inspection report", "tolerance", 0),
      "With --report: the share of points within +-X, above +X and below -X, and the colour range "
      "of the deviation maps (without it they span +-3 x the RMS of the distances).");
  tolerance.commandLineDefault = "none";
  extras.fields = { tolerance };
  TextOption report;
  report.option = "report";
  report.valueName = "DIR";
  report.help = "write an inspection report into the folder DIR: report.html, histogram.png, "
                "heatmap_VIEW.png, distances.csv and summary.json (the folder that holds DIR must "
                "exist; DIR is replaced only once the whole report is written)";
  report.writeProblem = [](const std::string& folder) { return ReportFolderProblem(folder); };
  TextOption views;
  views.option = "views";
  views.valueName = "LIST";
  views.help = "the deviation maps of the report, camera presets separated by commas (default "
               "front,left,top,isometric)";
  // Adapts the parser to the convention of these checks, where an empty text means no problem. The
  // parsed list is thrown away here; ComparisonReportRequest parses the text again when the report
  // is made.
  views.usageProblem = [](const std::string& list)
  {
    std::vector<std::string> parsed;
    std::string problem;
    return ParseReportViews(list, parsed, problem) ? std::string() : problem;
  };
  extras.texts = { report, views };
  // Checks options against one another, which the checks of single values cannot do. It asks which
  // options were given instead of looking at their values, so a tolerance without a report is
  // refused whatever number it has. The first offending option is named, so with both present the
  // message is about --tolerance.
  extras.usageProblem = [](const std::function<bool(const std::string&)>& given)
  {
    for (const char* option : { "tolerance", "views" })
    {
      if (given(option) && !given("report"))
      {
        return "--" + std::string(option) + " belongs to the report: give --report DIR too";
      }
    }
    return std::string();
  };
  return extras;
}

/// The reconstruction's stage files, its input type from the data, and -o FILE for the cropped
/// surface.
CommandLineExtras reconstructionCommandLine()
{
  constexpr int kLevelWithAFolder = 2;
  CommandLineExtras extras;
  // The preselected level is 0, so a caller that starts from defaultValues and changes nothing
  // asks for no stage files. The level of 2 that goes with a folder is put in later by
  // chooseDefaults.
  OperationField level = withHelp(integer("Diagnostics level", "diagnostics-level", 0, 0, 3),
    "The stage files written to the output folder, named after the surface: 0 none, 1 the "
    "cropped surfaces, 2 also the oriented cloud, the statistics, the distance field and the "
    "whole surface, 3 every intermediate result.");
  level.commandLineDefault = "0, or 2 with --output-folder";
  extras.fields = { level };
  extras.texts = { { "output-folder", "DIR",
    "the folder the stage files go to; it must exist and be writable (default: the working "
    "folder, used only with --diagnostics-level)",
    true, {}, {} } };
  // Fills in defaults that depend on the data or on other options. Each change is made after
  // asking whether the user gave the option, so an explicit choice is kept. The input type has to
  // be settled first, because the two normal steps are derived from it.
  extras.chooseDefaults = [](const C3DScene& scene, OperationValues& values,
                            const std::function<bool(const std::string&)>& given)
  {
    if (!given("input-type"))
    {
      // The value still stored under "input-type" is the dialog's default, and it is passed along
      // as the answer for data that has normals or for an index that is not valid.
      values.set("input-type",
        ReconstructionInputTypeFromData(
          scene, values.surface("surface"), values.choice("input-type")));
    }
    // As the dialog's input-type buttons do: good normals need neither step.
    const int type = values.choice("input-type");
    const bool goodNormals =
      type == static_cast<int>(ReconstructionInputType::PointsWithGoodNormals) ||
      type == static_cast<int>(ReconstructionInputType::MeshWithGoodNormals);
    for (const char* step : { "recompute-normals", "consistent-normals" })
    {
      // A step can be given in a positive or a negative form, so both are looked up:
      // --no-recompute-normals counts as given and must not be switched back on. With
      // points-good-normals and neither form present, the step becomes 0; with points-no-normals
      // it becomes 1.
      if (!given(step) && !given(std::string("no-") + step))
      {
        values.set(step, goodNormals ? 0 : 1);
      }
    }
    // Naming a folder is taken as a wish for stage files, so the level rises from 0 to 2. An
    // explicit --diagnostics-level 0 together with a folder stays 0.
    if (given("output-folder") && !given("diagnostics-level"))
    {
      values.set("diagnostics-level", kLevelWithAFolder);
    }
  };
  extras.fileResult = [](const C3DScene& scene)
  {
    // The cropped surface: the second of the four results, or the source it replaced.
    const std::vector<int>& results = scene.GetLastResults();
    // With four results this gives the second entry. A single result is returned as it is, and an
    // empty list gives -1, so the caller has to expect an index that names no surface.
    return results.size() > 1 ? results[1] : results.empty() ? -1 : results[0];
  };
  extras.outputHelp =
    "save the results: a file in the format of its extension (.vtk, .vtp, .stl, .ply, .obj, "
    ".aranz, .txt, .pcd, .xyz) gets the cropped surface; an existing folder, or a path ending in "
    "'/' or "
    "without an extension, gets every result as NAME.vtk (legacy VTK keeps normals and scalars). "
    "The paths written are printed instead of the names";
  return extras;
}

/// Sets the fixed cut plane of the command line when both parts are given.
void useGivenPlane(C3DScene& scene, const OperationValues& values)
{
  // Both pointers are null when the options were not given, since neither field has a default. A
  // lone origin or a lone normal does not define a plane, so in that case the scene's plane is
  // left as it is.
  const double* origin = values.point("origin");
  const double* normal = values.point("normal");
  if (origin && normal)
  {
    scene.SetFixedCutPlane(origin, normal);
  }
}

/// Places the renderer's camera at the command line's camera position when it is given.
void useGivenCamera(C3DScene& scene, const OperationValues& values)
{
  // CreateNormalsFromCamera reads the position of the active camera, so this has to run before it.
  // The change is made to the scene's own camera and is not undone afterwards.
  if (const double* position = values.point("camera-position"))
  {
    scene.GetRenderer()->GetActiveCamera()->SetPosition(position[0], position[1], position[2]);
  }
}

// Builds the table row by row. A row is filled in the order in which the members are declared, and
// trailing members that are left out keep their defaults. The run functions read values by option
// name; a missing name yields 0, an empty text or a null point instead of an error, so a renamed
// option has to be changed in its field and in its run function.
std::vector<OperationDescription> buildCatalogue()
{
  using V = OperationValues;
  std::vector<OperationDescription> table;

  // The pattern of a simple row: the fields declare x, y and z, and the run function reads the
  // same names back. Since the fields are made by positive, 0 and negative lengths are refused by
  // checkFieldValue, which must happen before run; the function itself does not check.
  table.push_back({ "create-cube", "Create Cube", "Adds a box of the given side lengths.", "",
    { positive("X length", "x", 10), positive("Y Length", "y", 10), positive("Z Length", "z", 10) },
    [](C3DScene& s, const V& v) { return s.CreateCube(v.real("x"), v.real("y"), v.real("z")); } });
  // The range of 3 to 512 sides repeats the limits of the cylinder source, so a number outside it
  // is refused with a message instead of being clamped silently.
  table.push_back({ "create-cylinder", "Create Cylinder", "Adds a cylinder around the y axis.", "",
    { positive("Radius", "radius", 10), positive("Height", "height", 40),
      withHelp(integer("Resolution", "resolution", 50, 3, kLargestCylinderResolution),
        "The number of sides."),
      check("Capping", "capping", false) },
    [](C3DScene& s, const V& v)
    {
      return s.CreateCylinder(
        v.real("radius"), v.real("height"), v.integer("resolution"), v.check("capping"));
    } });
  table.push_back({ "create-sphere", "Create Sphere", "Adds a sphere (or a part of one).", "",
    { positive("Radius", "radius", 1),
      real("Starting longitude angle (start theta)", "start-theta", 0, 0, 360),
      real("Ending longitude angle (end theta)", "end-theta", 360, 0, 360),
      real("Starting latitude angle (start phi)", "start-phi", 0, 0, 180),
      real("Ending latitude angle (end phi)", "end-phi", 180, 0, 180),
      integer("Number of points in the longitude direction  (theta resolution)", "theta-resolution",
        20, kSmallestSphereResolution, kIntegerMaximum),
      integer("Number of points in the latitude direction (phi resolution)", "phi-resolution", 20,
        kSmallestSphereResolution, kIntegerMaximum),
      point("Center", "center", std::array<double, 3>{ 0, 0, 0 }) },
    [](C3DScene& s, const V& v)
    {
      // The centre has a default, so the pointer passed here is set for values that come from
      // defaultValues. It points into v and is valid for the duration of the call.
      return s.CreateSphere(v.real("radius"), v.real("start-theta"), v.real("end-theta"),
        v.real("start-phi"), v.real("end-phi"), v.integer("theta-resolution"),
        v.integer("phi-resolution"), v.point("center"));
    } });
  table.push_back({ "create-trapezoid", "Create Trapezoid",
    "Adds a prism whose side faces lean by the angles alpha and beta.", "",
    { positive("X length", "x", 10), positive("Y Length", "y", 10), positive("Z Length", "z", 10),
      real("Alpha", "alpha", 90), real("Beta", "beta", 90), check("Capping", "capping", true) },
    [](C3DScene& s, const V& v)
    {
      return s.CreateTrapezoid(
        v.real("x"), v.real("y"), v.real("z"), v.real("alpha"), v.real("beta"), v.check("capping"));
    } });
  table.push_back({ "subdivide", "Subdivision", "Subdivides the triangles of a surface.",
    "A pure triangulation is performed when zero subdivisions are specified",
    { kOneSurface, check("Replace source with results", "replace", false),
      choice("method", { "Linear", "Butterfly", "Loop" }, { "linear", "butterfly", "loop" }, 0),
      withHelp(integer("Number of subdivisions", "subdivisions", 1, 0, kIntegerMaximum),
        "Each one splits every triangle into four; 0 only triangulates.") },
    [](C3DScene& s, const V& v)
    {
      // The method is passed as the position in the choice above: 0 linear, 1 butterfly, 2 loop.
      // The work grows fast with the last argument, as the triangles multiply by four each time:
      // 1000 triangles and 3 subdivisions give 64000.
      return s.SubdivideSurface(
        v.surface("surface"), v.check("replace"), v.choice("method"), v.integer("subdivisions"));
    } });
  table.push_back({ "decimate", "Decimate", "Removes a fraction of the triangles of a surface.", "",
    { kOneSurface, check("Replace source with results", "replace", false),
      choice("method", { "DecimatePro", "QuadraticDecimation" }, { "pro", "quadric" }, 1),
      check("Preserve topology", "preserve-topology", true),
      real(
        "Decimation factor (fraction of the triangles to remove, 0 to 1)", "factor", 0.9, 0, 1) },
    [](C3DScene& s, const V& v)
    {
      // The factor is the share to remove, not the share to keep: 0.9 on 1000 triangles asks for
      // about 100 to remain. The order of the arguments differs from that of the fields, with the
      // topology flag last.
      return s.DecimateSurface(v.surface("surface"), v.check("replace"), v.choice("method"),
        static_cast<float>(v.real("factor")), v.check("preserve-topology"));
    } });
  table.push_back({ "smooth", "Smooth", "Smooths a surface (Laplacian or windowed sinc).", "",
    { kOneSurface, check("Replace source with results", "replace", false),
      choice("method", { "Laplacian", "Sinc" }, { "laplacian", "sinc" }, 1),
      integer("Number of Iterations", "iterations", 20, 0, 1000000),
      real("Relaxation Factor/Pass Band", "relaxation", 0.01),
      check("Boundary Smoothing", "boundary-smoothing", false),
      check("Featureedge Smoothing", "feature-edge-smoothing", false),
      real("Feature Angle:", "feature-angle", 30, 0, 360),
      check("Generate Error Scalars", "error-scalars", false) },
    [](C3DScene& s, const V& v)
    {
      // One number serves both methods: by its label it is the relaxation factor for the Laplacian
      // and the pass band for the sinc. The field carries no range, so checkFieldValue accepts a
      // finite number of either sign.
      return s.SmoothSurface(v.surface("surface"), v.check("replace"), v.choice("method"),
        v.integer("iterations"), v.real("relaxation"), v.check("boundary-smoothing"),
        v.check("feature-edge-smoothing"), v.real("feature-angle"), v.check("error-scalars"));
    } });
  table.push_back({ "compare", "Compare",
    "Colours the source by its distance to the target surface and reports the statistics.", "",
    { kSource, kTarget, kReplace, check("Signed comparison", "signed", false),
      check("Exclude edge points (target must be a triangulated surface)", "exclude-edge-points",
        false) },
    [](C3DScene& s, const V& v)
    {
      // A failed comparison returns at once, before the report looks for a last result that might
      // not be there.
      if (!s.CompareSurfaces(v.surface("source"), v.surface("target"), v.check("replace"),
            v.check("signed"), v.check("exclude-edge-points")))
      {
        return false;
      }
      // Without a report folder, which is how it stands when nothing sets the text option, the
      // comparison alone decides the outcome. When writing the report fails the operation returns
      // false, although the compared surface is already in the scene.
      return v.text("report").empty() || writeComparisonReport(s, v);
    },
    true });
  // This addresses the row just added, so it has to stay directly behind its push_back; a row
  // inserted between them would receive these options instead.
  table.back().commandLine = compareCommandLine();
  table.push_back({ "flip-object", "Annotate and Manipulate",
    "Mirrors a surface through the world plane x = 0 (always replaces it).", "",
    { surface("Select object to annotate or manipulate", "surface", 0) },
    [](C3DScene& s, const V& v) { return s.FlipObject(v.surface("surface")); } });
  // Normals
  table.push_back({ "calculate-normals", "Calculate Normals",
    "Computes point normals of a polygon surface with a consistent orientation.", "",
    { kOneSurface, check("Replace source with results", "replace", true),
      check("Split sharp edges", "split-sharp-edges", false),
      withHelp(real("Sharp edge angle:", "feature-angle", 30, 0, 360),
        "Edges sharper than this (degrees) are split when --split-sharp-edges is given."),
      check("Flip normals", "flip", false) },
    [](C3DScene& s, const V& v)
    {
      // The flip flag comes before the split flag here, unlike in the field list. Both are bools,
      // so exchanging them would compile and silently swap the two options.
      return s.CalculateNormals(v.surface("surface"), v.check("replace"), v.check("flip"),
        v.check("split-sharp-edges"), v.real("feature-angle"));
    } });
  table.push_back({ "visualise-normals", "Visualise Normals",
    "Adds the point normals as short lines (1 % of the bounding-box diagonal).", "",
    { kOneSurface,
      withHelp(check("Visualise normals where two adjacent faces have flipped normals",
                 "show-flipped-faces", false),
        "Also adds lines on adjacent faces whose normals are 120 degrees or more apart.") },
    [](C3DScene& s, const V& v)
    { return s.VisualiseNormals(v.surface("surface"), v.check("show-flipped-faces")); } });
  table.push_back({ "normals-from-camera", "Create normals from camera",
    "Sets the point normals to the unit directions from every point to the camera.", "",
    { kOneSurface,
      withHelp(point("Camera position", "camera-position", std::nullopt),
        "The desktop program takes the position of its view's camera.") },
    [](C3DScene& s, const V& v)
    {
      // The camera is placed first because the normals are computed from its position. When the
      // option is absent the camera stays where it is.
      useGivenCamera(s, v);
      return s.CreateNormalsFromCamera(v.surface("surface"));
    } });

  table.push_back({ "pca-normals", "PCA Normals",
    "Estimates point normals of a cloud by PCA of each neighbourhood and orients them by voting; "
    "noise that fits no plane and small components are removed. Adaptive lengths that do not "
    "suit the cloud (noise as large as the spacing, thin parts) give way to neighbourhoods sized "
    "to its noise. Normals of a closed object point inwards; those of an open single-view scan "
    "face the sensor, taken to be at the origin of the coordinates.",
    "",
    { kOneSurface, check("Replace source with results", "replace", false),
      check("Keep only largest clique", "keep-largest-clique", true),
      check("Connected Component Analysis (consistency)", "consistent-normals", true),
      withHelp(check("Use original normals in voting scheme", "use-input-normals", false),
        "The surface's own normals decide the sign of each component (the dialog ticks this when "
        "the chosen surface has normals)."),
      check("Visualise normals after computing", "visualise", false),
      withHelp(choice("parameters", { "Adaptive parameters", "Manual parameters" },
                 { "adaptive", "manual" }, 0),
        "adaptive measures the lengths on the cloud; manual uses the four lengths below."),
      withHelp(positive("Radius factor", "radius-factor", 2.5),
        "Adaptive: the search radius is the mean neighbour distance times this."),
      withHelp(
        integer("Points per normal (adaptive)", "points-per-normal", -1, -1, kIntegerMaximum),
        "Adaptive: above 0, the PCA uses this many nearest neighbours instead of a radius."),
      pcaSearchRadius(),
      withHelp(
        integer("Points per normal (manual)", "manual-points-per-normal", -1, -1, kIntegerMaximum),
        "Manual: above 0, the PCA uses this many nearest neighbours instead of a radius."),
      withHelp(positive("Max plane distance", "max-plane-distance", 1),
        "Manual: the largest distance of a point from its neighbourhood's plane."),
      withHelp(integer("Minimum component size", "min-component-size", 500, 0, kIntegerMaximum),
        "Manual: components of at most this many points are removed."),
      withHelp(positive("Max neighbour distance", "max-neighbour-distance", 2.5),
        "Manual: how far the orientation looks for neighbours.") },
    [](C3DScene& s, const V& v)
    {
      // Position 1 of the "parameters" choice is manual. The flag is handed to the scene along
      // with both groups of values, so the lengths of the unused group are passed as well.
      const bool manual = v.choice("parameters") == 1;
      return s.PCANormals(v.surface("surface"), v.check("replace"), v.check("consistent-normals"),
        v.check("keep-largest-clique"), v.check("use-input-normals"), v.check("visualise"), manual,
        v.real("radius-factor"),
        manual ? v.real("manual-points-per-normal") : v.real("points-per-normal"),
        v.real("search-radius"), v.real("max-plane-distance"), v.integer("min-component-size"),
        v.real("max-neighbour-distance"));
    } });

  table.push_back({ "scalar-threshold", "Scalar Threshold",
    "Keeps the part of a surface whose scalars lie between low and high.",
    "Points with a scalar value within the given range will be kept, the rest will be removed",
    { kOneSurface, check("Replace source with results", "replace", false),
      real("low value:", "low", 0), real("high value:", "high", 0) },
    [](C3DScene& s, const V& v)
    {
      // The bounds go on as entered: nothing here orders them, so low has to be the smaller one.
      // Both start at 0, so with the defaults the range consists of the single value 0.
      return s.ScalarThreshold(
        v.surface("surface"), v.check("replace"), v.real("low"), v.real("high"));
    },
    false, true });
  table.push_back({ "scalar-filter", "Scalar Filtering",
    "Averages the scalars of every point over a sphere around it.", "",
    { kOneSurface, check("Replace source with results", "replace", false),
      real("Radius of smoothing sphere", "radius", 1.0, 0, kRealMaximum) },
    [](C3DScene& s, const V& v)
    { return s.ScalarFilter(v.surface("surface"), v.check("replace"), v.real("radius")); } });
  table.push_back({ "feature-edges", "Feature Edges", "Extracts one kind of edge as lines.", "",
    { kOneSurface,
      choice("edge-type", { "Boundary", "Non-Manifold", "Manifold", "Sharp" },
        { "boundary", "non-manifold", "manifold", "sharp" }, 0),
      real("Feature angle (sharp edge)", "feature-angle", 30) },
    [](C3DScene& s, const V& v)
    {
      return s.ExtractFeatureEdges(
        v.surface("surface"), v.choice("edge-type"), v.real("feature-angle"));
    } });
  table.push_back({ "connectivity", "Connectivity",
    "Splits a surface into its connected regions, or keeps the largest or the outer one.", "",
    { kOneSurface,
      choice("mode", { "All regions", "Largest region", "Outer region" },
        { "all", "largest", "outer" }, 0),
      check("Replace source with results (not valid for all regions mode)", "replace", true) },
    [](C3DScene& s, const V& v) {
      return s.ExtractConnectivity(v.surface("surface"), v.check("replace"), v.choice("mode"));
    } });
  // The result naming depends on the chosen mode, so it is a function of the values. Position 0 is
  // "all", the mode that adds one surface per region; the other two modes get an empty text,
  // meaning a single result. Like the options of compare, it must directly follow its own row.
  table.back().commandLine.severalResults = [](const V& v)
  {
    return v.choice("mode") == 0
      ? std::string("one surface per connected region, NAME_connect0, NAME_connect1, ...")
      : std::string();
  };
  table.push_back(
    { "close-holes", "Close Holes", "Closes the boundary loops of a surface with triangles.", "",
      { kOneSurface, check("Replace source with results", "replace", false) },
      [](C3DScene& s, const V& v)
      { return s.CloseHoles(v.surface("surface"), v.check("replace")); } });
  table.push_back({ "find-closest-points", "Find Closest Points",
    "Keeps the source points that are closest to some target point within the distance.", "",
    { kSource, kTarget, kReplace,
      real("Maximum Distance:", "maximum-distance", kSmallestMaximumDistance) },
    [](C3DScene& s, const V& v)
    {
      // The field has no minimum, so 0 or a negative distance passes the check and is raised to
      // 1e-8 here. A distance of 0.5 is passed unchanged.
      return s.FindClosestPoints(v.surface("source"), v.surface("target"), v.check("replace"),
        std::max(v.real("maximum-distance"), kSmallestMaximumDistance));
    } });
  table.push_back(
    { "merge-points", "Merge Points", "Pours the points of two surfaces into one point cloud.",
      "Only the points are kept (with their normals when both have them); polygons, lines, "
      "scalars and other values are discarded.",
      { surface("Point cloud / surface 1", "surface1", 0),
        surface("Point cloud / surface 2", "surface2", 1) },
      [](C3DScene& s, const V& v)
      { return s.MergePoints(v.surface("surface1"), v.surface("surface2")); } });
  table.push_back({ "project", "Project one surface on another",
    "Moves every source point onto the closest point of the target.", "",
    { kSource, kTarget, kReplace, check("Create displacement object", "displacement", false) },
    [](C3DScene& s, const V& v)
    {
      // The displacement flag goes before the replace flag, the reverse of the field order; both
      // are bools, so a mix-up would not be caught by the compiler.
      return s.ProjectSurface(
        v.surface("source"), v.surface("target"), v.check("displacement"), v.check("replace"));
    } });
  table.push_back({ "reconstruct", "Markov Random Field Surface Reconstruction",
    "Reconstructs a closed surface from a point cloud or a mesh through a regularised signed "
    "distance field, and crops it to the region the points cover; adds the whole surface, the "
    "cropped surface, an aggressive crop and the oriented cloud (only the cropped one is shown).",
    "",
    { kOneSurface, check("Replace source with results", "replace", false),
      normalStep(check("Recompute normals and clean noise", "recompute-normals", true),
        "PCA normals of the points, dropping those that fit no plane."),
      withHelp(choice("prior", { "Difference of Laplacians", "Membrane" },
                 { "laplacians", "membrane" }, 0),
        "The smoothness of the distance field: laplacians (smooth curvature) or membrane."),
      reconstructionInputType(),
      withHelp(check("Largest Component Only", "largest-component", false),
        "Keep only the largest connected part of the points (small noise clusters are dropped "
        "in any case)."),
      check("Marching cubes (not Bloomenthal)", "marching-cubes", true),
      normalStep(check("Connected Component Analysis (consistent normal directions)",
                   "consistent-normals", true),
        "Normals made to point the same way over each connected part of the points."),
      withHelp(check("Use scalars as target edge lengths", "use-scalars", false),
        "The point scalars of the oriented cloud set the local triangle size."),
      withHelp(excluding(integer("Max number of points to use (-1 all points)", "max-points", -1,
                           -1, kIntegerMaximum),
                 0),
        "A random choice of this many points (a mesh is sampled anew); 0 is refused."),
      withHelp(integer("Points per normal (-1 adaptive radius)", "points-per-normal", -1, -1,
                 kIntegerMaximum),
        "Above 0, each normal comes from this many nearest points instead of an adaptive radius."),
      integer(
        "Points per distance estimate in a voxel", "points-per-distance", 5, 1, kIntegerMaximum),
      positive("Triangle size factor (>1 smaller triangles)", "triangle-size-factor", 1.0) },
    [](C3DScene& s, const V& v)
    {
      // The two stage-file options come from the command line's extras and are not among the row's
      // fields. From a dialog they hold an empty folder and level 0, so the same run function
      // serves both callers.
      C3DScene::ReconstructionStageFiles stageFiles;
      stageFiles.outputFolder = v.text("output-folder");
      stageFiles.diagnosticsLevel = v.integer("diagnostics-level");
      return s.MRFSurfaceReconstruction(v.surface("surface"), v.check("replace"),
        v.check("recompute-normals"), v.choice("prior"), v.check("largest-component"),
        v.check("marching-cubes"), v.check("consistent-normals"), v.choice("input-type"),
        v.integer("max-points"), v.integer("points-per-normal"), v.integer("points-per-distance"),
        v.real("triangle-size-factor"), v.check("use-scalars"), stageFiles);
    },
    false, false, {}, false, reconstructionCommandLine() });
  table.push_back(
    { "random-resample", "Random Resample", "Draws random points on a triangle surface.", "",
      { kOneSurface, kReplace, pointCount("Number of points to use in resampling", "points", 1000),
        check("Copy normals", "copy-normals", true) },
      [](C3DScene& s, const V& v)
      {
        // The point count is at least 1 because its field is made by pointCount; a count of 0 is
        // refused before the operation is run.
        return s.RandomResample(
          v.surface("surface"), v.check("replace"), v.integer("points"), v.check("copy-normals"));
      } });
  table.push_back({ "subsample", "Subsample point cloud",
    "Thins a point set to the given number of points at an even stride.", "",
    { kOneSurface, kReplace,
      pointCount("Number of points to use in resampling", "points", 1000000) },
    [](C3DScene& s, const V& v) {
      return s.SubsamplePointCloud(v.surface("surface"), v.check("replace"), v.integer("points"));
    } });
  table.push_back({ "icp", "ICP",
    "Aligns the source rigidly to the target and applies the transform to the source, a copy "
    "of it or another surface; prints the 4x4 matrix.",
    "",
    { surface("Source object:", "source", 0), surface("Target object:", "target", 1),
      choice("apply", { "Source Surface", "Copy of Source Surface", "Other surface:" },
        { "source", "copy", "other" }, 1),
      otherSurface(), check("Signed comparison", "signed", false),
      check("Start by matching centroids", "match-centroids", false),
      integer("Maximum number of landmarks", "landmarks", 1000, 1, 1000000),
      integer("Maximum number of iterations", "iterations", 100, 0, kIntegerMaximum),
      withHelp(real("Maximum mean error", "max-mean-error", 0.001, 0, kRealMaximum),
        "The registration stops once the sampled source points move less than this in one "
        "iteration (root mean square, in model units); lower it for a tighter fit."),
      check(
        "Exclude edge points (target must be a polygonised surface)", "exclude-edge-points", false),
      check(
        "Calculate registration errors (overwrite transformed surface scalars)", "errors", true) },
    [](C3DScene& s, const V& v)
    {
      // The settings are copied into named members, which keeps the several bools and integers
      // from being mixed up as they could be in a long argument list.
      C3DScene::ICPParameters parameters;
      parameters.sourceIndex = v.surface("source");
      parameters.targetIndex = v.surface("target");
      // Filled whatever "apply" says. With the field's default it is 0, the first surface, so it
      // carries meaning just when the transform goes to the other surface.
      parameters.otherIndex = v.surface("other");
      // The position in the choice above: 0 the source itself, 1 a copy, which is the default, and
      // 2 the other surface.
      parameters.applyMode = v.choice("apply");
      parameters.signedComparison = v.check("signed");
      parameters.startByMatchingCentroids = v.check("match-centroids");
      parameters.maximumNumberOfLandmarks = v.integer("landmarks");
      parameters.maximumNumberOfIterations = v.integer("iterations");
      parameters.maximumMeanError = v.real("max-mean-error");
      parameters.excludeEdgePoints = v.check("exclude-edge-points");
      parameters.calculateRegistrationErrors = v.check("errors");
      return s.IterativeClosestPoint(parameters);
    },
    true, false,
    [](const C3DScene& s)
    {
      // Enough digits to read every element back exactly.
      std::ostringstream text;
      // The default of six significant digits would change the matrix when it is read back and
      // applied again; 17 digits bring back the same double.
      text.precision(std::numeric_limits<double>::max_digits10);
      text << "Matrix:\n";
      for (int row = 0; row < 4; ++row)
      {
        for (int column = 0; column < 4; ++column)
        {
          // The matrix is stored row by row, so row 1 and column 3 is element 4 * 1 + 3 = 7. The
          // separator goes before each column but the first, which leaves no blank at the end of a
          // row.
          text << (column ? " " : "")
               << s.GetLastICPMatrix()[static_cast<std::size_t>(4 * row + column)];
        }
        text << "\n";
      }
      return text.str();
    } });
  // This command works on the whole scene, so it has no fields and its run function ignores the
  // values.
  table.push_back({ "merge-all-sets", "", "Pours the points of every surface into one cloud.", "",
    {}, [](C3DScene& s, const V&) { return s.MergeAllSets(); }, false, false, {}, true });
  table.push_back({ "remesh", "Remeshing",
    "Remeshes a triangle surface isotropically onto itself (ten iterations of splits, collapses, "
    "flips and smoothing).",
    "",
    { kOneSurface, check("Replace source with results", "replace", false),
      check("Use scalars as local target edge lengths", "use-scalars", false), targetEdgeLength() },
    [](C3DScene& s, const V& v)
    {
      // Both the switch and the length are passed on. An edge length of 0 is a valid entry here,
      // since the field's minimum is inclusive, and stands for the surface's own average.
      return s.RemeshSurface(
        v.surface("surface"), v.check("replace"), v.check("use-scalars"), v.real("edge-length"));
    } });
  table.push_back(
    { "cut", "", "Cuts a surface with the plane; the side the normal points to stays.", "",
      { kOneSurface, point("Origin", "origin", std::nullopt),
        direction(point("Normal", "normal", std::nullopt)) },
      [](C3DScene& s, const V& v)
      {
        // The plane has to be set before the cut that uses it. Unless both origin and normal are
        // given, this call changes nothing and the cut works with the plane the scene already has.
        useGivenPlane(s, v);
        return s.CutWithPlane(v.surface("surface"));
      } });
  table.push_back({ "mirror", "", "Adds the mirror image of a surface in the plane.", "",
    { kOneSurface, point("Origin", "origin", std::nullopt),
      direction(point("Normal", "normal", std::nullopt)) },
    [](C3DScene& s, const V& v)
    {
      // Same order as for the cut: first the plane, when it was given in full, and then the
      // mirroring in it.
      useGivenPlane(s, v);
      return s.MirrorInPlane(v.surface("surface"));
    } });
  return table;
}

} // namespace

//------------------------------------------------------------------------------
std::string formatNumber(double value)
{
  // Integral values in full ("1000000", not "1e+06").
  constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53
  // Up to 2^53 a whole double converts to long long without loss. NaN fails the first comparison
  // and an infinity the second, so neither reaches the cast, which would be undefined for them.
  if (value == std::floor(value) && std::abs(value) <= kLargestExactInteger)
  {
    return std::to_string(static_cast<long long>(value));
  }
  std::ostringstream stream;
  // Other values get the stream's default of six significant digits: 0.01 stays "0.01" and 1e20
  // becomes "1e+20". The text is meant for reading, not for getting the exact number back.
  stream << value;
  return stream.str();
}

//------------------------------------------------------------------------------
std::string SurfaceLabel(int index, const std::string& name)
{
  // Indices count from 0 inside the program and from 1 for the user: index 0 with the name "cube"
  // gives "1 : cube".
  return std::to_string(index + 1) + " : " + name;
}

//------------------------------------------------------------------------------
const double* OperationValues::point(const std::string& option) const
{
  const auto found = points_.find(option);
  // The pointer refers to the three numbers held in the map, so it is valid as long as these
  // values exist and the entry is not removed. Null means the option has no point.
  return found == points_.end() ? nullptr : found->second.data();
}

//------------------------------------------------------------------------------
InspectionReportRequest ComparisonReportRequest(
  const C3DScene& scene, const OperationValues& values, int comparedIndex)
{
  const auto yesNo = [](bool on) { return std::string(on ? "yes" : "no"); };
  InspectionReportRequest request;
  request.comparedIndex = comparedIndex;
  request.sourceIndex = values.surface("source");
  request.targetIndex = values.surface("target");
  request.folder = values.text("report");
  // Only a positive tolerance is copied; 0, the value for "not given", leaves the request's own
  // setting in place.
  if (values.real("tolerance") > 0)
  {
    request.tolerance = values.real("tolerance");
  }
  std::vector<std::string> views;
  std::string problem;
  // An empty list, or one that does not parse, leaves the request's own views as they are. The
  // parse problem is dropped here because the option's usageProblem reports it on the command
  // line.
  if (!values.text("views").empty() && ParseReportViews(values.text("views"), views, problem))
  {
    request.views = views;
  }
  request.signedDistance = values.check("signed");
  request.comparisonOptions = { { "Signed comparison", yesNo(values.check("signed")) },
    { "Exclude edge points", yesNo(values.check("exclude-edge-points")) } };
  request.progress = scene.GetProgressCallback();
  return request;
}

//------------------------------------------------------------------------------
std::string OperationValues::text(const std::string& option) const
{
  const auto found = texts_.find(option);
  // An option that was not given and one given as an empty text look the same to the caller; the
  // compare command relies on this to skip its report.
  return found == texts_.end() ? std::string() : found->second;
}

//------------------------------------------------------------------------------
double OperationValues::number(const std::string& option) const
{
  const auto found = numbers_.find(option);
  // A missing option reads as 0, which for a tick box is off and for a choice or a surface is the
  // first entry. Code that must tell "missing" from 0 cannot do it through this method.
  return found == numbers_.end() ? 0.0 : found->second;
}

//------------------------------------------------------------------------------
const std::vector<OperationDescription>& operationCatalogue()
{
  // Built on the first call and kept until the program ends. The table is const, so references to
  // it and the pointers that findOperation returns stay valid.
  static const std::vector<OperationDescription> table = buildCatalogue();
  return table;
}

//------------------------------------------------------------------------------
const OperationDescription* findOperation(const std::string& name)
{
  const auto& table = operationCatalogue();
  // The name has to match exactly, including upper and lower case. With a duplicate name the row
  // added first would win.
  const auto found = std::find_if(table.begin(), table.end(),
    [&name](const OperationDescription& description) { return description.name == name; });
  return found == table.end() ? nullptr : &*found;
}

//------------------------------------------------------------------------------
OperationValues defaultValues(const OperationDescription& description)
{
  OperationValues values;
  std::vector<OperationField> fields = description.fields;
  // The command line's extra fields are added to the row's own, so options such as "tolerance" and
  // "diagnostics-level" have a stored value for dialogs too. Text options are not covered; they
  // read as empty until they are set.
  fields.insert(
    fields.end(), description.commandLine.fields.begin(), description.commandLine.fields.end());
  for (const OperationField& field : fields)
  {
    if (field.type == FieldType::Point)
    {
      // A point without a default is deliberately left out of the values, so that point() returns
      // null for it and useGivenPlane and useGivenCamera can see that it was not given.
      if (field.defaultPoint)
      {
        values.setPoint(field.option, *field.defaultPoint);
      }
      continue;
    }
    // The stored defaults are not checked against the field's range; the tolerance of 0 would fail
    // it.
    values.set(field.option, field.defaultValue);
  }
  return values;
}

//------------------------------------------------------------------------------
std::string rangeText(const OperationField& field)
{
  // A bound counts when it is tighter than the widest value of its type. An integer field from 1
  // to the largest int therefore has a minimum but no maximum, and its text is "at least 1"
  // instead of one with a ten-digit upper limit.
  const bool hasMinimum = field.type == FieldType::Integer
    ? field.minimum > kIntegerMinimum
    : field.minimum > std::numeric_limits<double>::lowest();
  const bool hasMaximum = field.type == FieldType::Integer ? field.maximum < kIntegerMaximum
                                                           : field.maximum < kRealMaximum;
  const std::string minimum = formatNumber(field.minimum);
  const std::string maximum = formatNumber(field.maximum);
  // Describes the field without the excluded value first and then appends it. The copy has the
  // value removed, so the recursion ends after one level. For the reconstruction's point limit the
  // result is "at least -1, not 0".
  if (field.excludedValue)
  {
    OperationField whole = field;
    whole.excludedValue.reset();
    return rangeText(whole) + ", not " + formatNumber(*field.excludedValue);
  }
  // Tested before the inclusive forms, since "at least 0" or "0 to 5" would wrongly admit the
  // minimum. A field made by positive gives "greater than 0".
  if (field.exclusiveMinimum)
  {
    return "greater than " + minimum + (hasMaximum ? " and at most " + maximum : "");
  }
  if (hasMinimum && hasMaximum)
  {
    return minimum + " to " + maximum;
  }
  if (hasMinimum)
  {
    return "at least " + minimum;
  }
  return hasMaximum ? "at most " + maximum : std::string();
}

//------------------------------------------------------------------------------
std::string checkFieldValue(const OperationField& field, double value)
{
  // Surfaces, tick boxes, choices and points have no range to test here, so an empty text means
  // "no objection" for them and not that the value was verified.
  if (field.type != FieldType::Integer && field.type != FieldType::Real)
  {
    return {};
  }
  const bool integral = field.type == FieldType::Integer;
  // NaN and infinities fail first. For an integer field 2.5 fails because its floor is 2. For the
  // point limit -1 and 100 fit, while 0 lies inside the range and is refused as the excluded
  // value; for a positive length 0 fails the strict comparison.
  const bool fits = std::isfinite(value) && (!integral || value == std::floor(value)) &&
    (field.exclusiveMinimum ? value > field.minimum : value >= field.minimum) &&
    value <= field.maximum && !(field.excludedValue && value == *field.excludedValue);
  if (fits)
  {
    return {};
  }
  const std::string kind = integral ? "an integer" : "a number";
  const std::string range = rangeText(field);
  if (range.empty())
  {
    return "Please enter " + kind + ".";
  }
  // The words " to " occur in rangeText's answer when both bounds are set and inclusive, so this
  // picks the "between" wording: 1.5 for the decimation factor gives "Please enter a number
  // between 0 and 1." It depends on rangeText's wording, so the two must change together.
  if (range.find(" to ") != std::string::npos && !field.excludedValue)
  {
    return "Please enter " + kind + " between " + formatNumber(field.minimum) + " and " +
      formatNumber(field.maximum) + ".";
  }
  // "greater than 0" follows the noun directly, while the remaining forms need an "of" before
  // them.
  if (field.exclusiveMinimum)
  {
    return "Please enter " + kind + " " + range + ".";
  }
  // Reached by one-sided ranges and by those with an excluded value: "Please enter an integer of
  // at least -1, not 0."
  return "Please enter " + kind + " of " + range + ".";
}

//------------------------------------------------------------------------------
bool runOperationCatchingFailures(const OperationDescription& description, C3DScene& scene,
  const OperationValues& values, std::string& failure)
{
  // Cleared first, so after a false result the text tells the two cases apart: empty when the
  // operation itself returned false, filled when an exception was caught.
  failure.clear();
  try
  {
    return description.run(scene, values);
  }
  catch (const std::bad_alloc&)
  {
    // bad_alloc derives from std::exception, so its handler has to come first or the general one
    // would take it and show the library's own text.
    failure = "there is not enough memory";
  }
  catch (const std::exception& error)
  {
    failure = error.what();
  }
  catch (...)
  {
    failure = "an unexpected error occurred";
  }
  // Reached after an exception was caught. Nothing is rolled back here: whatever the operation
  // changed in the scene before it threw stays changed.
  return false;
}

} // namespace kelvora
