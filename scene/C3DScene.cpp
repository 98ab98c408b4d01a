// Kelvora: the scene, which owns every surface and the rendering objects they share.
#include "C3DScene.h"

#include "CMultiTimer.h"
#include "CSurfaceObject.h"
#include "PathFunctions.h"
#include "SurfaceFileIO.h"
#include "SurfaceFileWriting.h"
#include "SurfaceStatistics.h"
#include "UserMessage.h"

#include <vtkActor.h>
#include <vtkActor2D.h>
#include <vtkAxesActor.h>
#include <vtkCamera.h>
#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkCommand.h>
#include <vtkCoordinate.h>
#include <vtkDataArray.h>
#include <vtkDoubleArray.h>
#include <vtkIdList.h>
#include <vtkImageData.h>
#include <vtkLookupTable.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPlaneWidget.h>
#include <vtkPointData.h>
#include <vtkPointLocator.h>
#include <vtkPointPicker.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkPolyDataMapper2D.h>
#include <vtkProperty.h>
#include <vtkProperty2D.h>
#include <vtkRenderer.h>
#include <vtkScalarBarActor.h>
#include <vtkSphereSource.h>
#include <vtkSphereWidget.h>
#include <vtkTextActor.h>
#include <vtkTextProperty.h>
#include <vtkTransform.h>
#include <vtkTransformPolyDataFilter.h>
#include <vtkUnsignedCharArray.h>

#include <algorithm>

namespace
{
constexpr const char* kInvalidSurfaceMessage = "Selected object not valid!";
constexpr const char* kColorFileName = "ColorManager.ini";

/// Hue, saturation and value ranges (low end of the scalar range first) of a lookup table preset.
struct ColorPreset
{
  double hue[2];
  double saturation[2];
  double value[2];
};

// Hues are fractions of the colour circle: blue is 240/360, golden yellow 50/360 and yellow
// 60/360.
constexpr double kTwoThirds = 2.0 / 3.0; // blue
constexpr double kGolden = 50.0 / 360.0; // golden yellow
constexpr double kOneSixth = 1.0 / 6.0;  // yellow

// ApplyColorPreset uses the position in this list as the preset's index. The size comes from the
// class, so an entry missing here would be filled with zeros and give a black table.
constexpr ColorPreset kColorPresets[C3DScene::kNumberOfColorPresets] = {
  { { kTwoThirds, 0 }, { 1, 1 }, { 1, 1 } },           // Rainbow
  { { kTwoThirds, 0 }, { 0.7, 0.3 }, { 1, 0.93 } },    // Blue-Skin
  { { 0.3, 0.6 }, { 0, 0.8 }, { 0.5, 0.8 } },          // Grey-Blue
  { { 0, kTwoThirds }, { 1, 1 }, { 1, 1 } },           // Inverse Rainbow
  { { kGolden, kGolden }, { 0, 0.85 }, { 0.5, 0.8 } }, // Dark Gray-Golden
  { { 0, kOneSixth }, { 1, 1 }, { 0.5, 1 } },          // Hot
  { { 0, 0 }, { 0, 0 }, { 0.2, 0.8 } },                // Bone
};

// Overlay text defaults.
constexpr int kInfoTextFontSize = 18;
// Scalar bar placement in normalised viewport coordinates.
constexpr double kScalarBarPosition[2] = { 0.01, 0.2 };
// Height of the bar as a fraction of the view. The toolkit's default (0.8) reaches the top edge
// from the bar's position, and the top label, centred on the bar's end, was cut in half; this
// leaves room above it.
constexpr double kScalarBarHeight = 0.7;
constexpr double kScalarBarTextGrey = 0.5;
constexpr int kScalarBarMaximumColors = 255;
// Picking.
constexpr double kPickerTolerance = 0.01;
constexpr int kPickMarkerResolution = 50;

vtkSmartPointer<vtkActor2D> makeGradientBackground()
{
  // A quad over the whole viewport, grey at the bottom and white at the top, drawn behind
  // everything else.
  vtkNew<vtkPoints> corners;
  corners->InsertNextPoint(0, 0, 0);
  corners->InsertNextPoint(1, 0, 0);
  corners->InsertNextPoint(1, 1, 0);
  corners->InsertNextPoint(0, 1, 0);
  vtkNew<vtkCellArray> quad;
  const vtkIdType ids[4] = { 0, 1, 2, 3 };
  quad->InsertNextCell(4, ids);
  vtkNew<vtkUnsignedCharArray> colors;
  colors->SetNumberOfComponents(4);
  const unsigned char lower[4] = { 128, 128, 128, 255 };
  const unsigned char upper[4] = { 255, 255, 255, 255 };
  // Colours go by point, in the order of the corners above: the first two are the lower edge, the
  // last two the upper, and the renderer blends between them.
  colors->InsertNextTypedTuple(lower);
  colors->InsertNextTypedTuple(lower);
  colors->InsertNextTypedTuple(upper);
  colors->InsertNextTypedTuple(upper);
  vtkNew<vtkPolyData> polyData;
  polyData->SetPoints(corners);
  polyData->SetPolys(quad);
  polyData->GetPointData()->SetScalars(colors);

  vtkNew<vtkCoordinate> normalisedDisplay;
  // Normalised coordinates run from 0 to 1 over the window, so the unit quad keeps filling it when
  // the window changes size.
  normalisedDisplay->SetCoordinateSystemToNormalizedDisplay();
  vtkNew<vtkPolyDataMapper2D> mapper;
  mapper->SetInputData(polyData);
  mapper->SetTransformCoordinate(normalisedDisplay);

  auto actor = vtkSmartPointer<vtkActor2D>::New();
  actor->SetMapper(mapper);
  // 2D actors are drawn over the 3D scene by default; without this the quad would cover every
  // surface.
  actor->GetProperty()->SetDisplayLocationToBackground();
  actor->VisibilityOff();
  return actor;
}
} // namespace

//------------------------------------------------------------------------------
C3DScene::C3DScene()
  : C3DScene(kelvora::programFolder())
{
}

//------------------------------------------------------------------------------
C3DScene::C3DScene(const std::string& colorFileFolder)
{
  LoadColorFile(colorFileFolder);
  SetUpDisplayObjects();
}

//------------------------------------------------------------------------------
C3DScene::C3DScene(WithoutColorFile)
{
  // MakeWorkingCopy comes this way: it assigns the source scene's colour manager afterwards, so
  // reading the file would be wasted.
  SetUpDisplayObjects();
}

//------------------------------------------------------------------------------
void C3DScene::SetUpDisplayObjects()
{
  // The order matters: the renderer must exist before anything is added to it, and the lookup
  // table before the preset is applied and the scalar bar gets it.
  renderer_ = vtkSmartPointer<vtkRenderer>::New();
  renderer_->SetBackground(0, 0, 0);

  lookupTable_ = vtkSmartPointer<vtkLookupTable>::New();
  ApplyColorPreset(0);

  axes_ = vtkSmartPointer<vtkAxesActor>::New();
  // Only made here; SetAxesVisible adds the axes to the renderer and takes them out.
  axes_->SetVisibility(axesVisible_);

  infoText_ = vtkSmartPointer<vtkTextActor>::New();
  infoText_->SetInput("Hello world!");
  infoText_->GetTextProperty()->SetFontSize(kInfoTextFontSize);
  infoText_->GetTextProperty()->SetFontFamilyToArial();
  infoText_->VisibilityOff();
  renderer_->AddActor2D(infoText_);

  gradientBackground_ = makeGradientBackground();
  renderer_->AddActor2D(gradientBackground_);

  scalarBar_ = vtkSmartPointer<vtkScalarBarActor>::New();
  scalarBar_->SetLookupTable(lookupTable_);
  scalarBar_->SetPosition(kScalarBarPosition[0], kScalarBarPosition[1]);
  scalarBar_->SetOrientationToVertical();
  scalarBar_->SetWidth(scalarBar_->GetWidth() / 2);
  scalarBar_->SetHeight(kScalarBarHeight);
  scalarBar_->GetLabelTextProperty()->SetColor(
    kScalarBarTextGrey, kScalarBarTextGrey, kScalarBarTextGrey);
  scalarBar_->GetTitleTextProperty()->SetColor(
    kScalarBarTextGrey, kScalarBarTextGrey, kScalarBarTextGrey);
  scalarBar_->SetVisibility(scalarBarVisible_);
  scalarBar_->SetMaximumNumberOfColors(kScalarBarMaximumColors);
  renderer_->AddActor2D(scalarBar_);
  // A table of the bar's own, so that UpdateScalarBar can set its range to cover several surfaces
  // without changing the table they are coloured with.
  scalarBarTable_ = vtkSmartPointer<vtkLookupTable>::New();
  // Every drawing starts with a bar that matches what is shown.
  scalarBarObserver_ =
    renderer_->AddObserver(vtkCommand::StartEvent, this, &C3DScene::UpdateScalarBar);

  picker_ = vtkSmartPointer<vtkPointPicker>::New();
  picker_->SetTolerance(kPickerTolerance);

  pickMarkerSource_ = vtkSmartPointer<vtkSphereSource>::New();
  pickMarkerSource_->SetThetaResolution(kPickMarkerResolution);
  pickMarkerSource_->SetPhiResolution(kPickMarkerResolution);
  pickMarkerMapper_ = vtkSmartPointer<vtkPolyDataMapper>::New();
  pickMarkerMapper_->SetInputConnection(pickMarkerSource_->GetOutputPort());
  pickMarkerActor_ = vtkSmartPointer<vtkActor>::New();
  pickMarkerActor_->SetMapper(pickMarkerMapper_);
  // Otherwise a pick could hit the marker left by the previous pick instead of the surface beneath
  // it.
  pickMarkerActor_->PickableOff();
  pickMarkerActor_->VisibilityOff();
  renderer_->AddActor(pickMarkerActor_);
}

//------------------------------------------------------------------------------
C3DScene::~C3DScene()
{
  // The observer calls back into this object. If someone else still holds the renderer, it could
  // go on drawing after the scene is gone and call a dead object.
  if (renderer_)
  {
    renderer_->RemoveObserver(scalarBarObserver_);
  }
  renderer_ = nullptr;
  scalarBar_ = nullptr;
  lookupTable_ = nullptr;
  planeWidget_ = nullptr;
  axes_ = nullptr;
  markerLocator_ = nullptr;
  infoText_ = nullptr;
  gradientBackground_ = nullptr;
  surfaces_.clear();
  picker_ = nullptr;
  pickMarkerSource_ = nullptr;
  pickMarkerMapper_ = nullptr;
  pickMarkerActor_ = nullptr;
  sphereWidget_ = nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::IsValidIndex(int index) const
{
  return index >= 0 && index < GetNumberOfSurfaces();
}

//------------------------------------------------------------------------------
bool C3DScene::CheckIndex(int index) const
{
  // Used where a bad index should be reported, as in saving and removing; the getters use
  // IsValidIndex and quietly return an empty result.
  if (IsValidIndex(index))
  {
    return true;
  }
  kelvora::showError(kInvalidSurfaceMessage);
  return false;
}

//------------------------------------------------------------------------------
int C3DScene::GetNumberOfSurfaces() const
{
  return static_cast<int>(surfaces_.size());
}

//------------------------------------------------------------------------------
void C3DScene::AddSurface(CSurfaceObject* surface)
{
  // Takes ownership even when it refuses the surface: a record without an actor is deleted here.
  // Null is ignored.
  if (!surface || !surface->GetActor())
  {
    delete surface;
    return;
  }
  surfaces_.emplace_back(surface);
  // Counts additions and removals. AdoptResults compares it with the number a working copy was
  // made at to find out that the surfaces changed meanwhile.
  ++structureVersion_;
  renderer_->AddActor(surface->GetActor());

  vtkDataArray* scalars = surface->GetPolyData()->GetPointData()->GetScalars();
  // One component per point means a value to look up in the colour table, which the bar can
  // explain. The bar is only switched on here; a surface without such scalars leaves it as it is.
  if (scalars && scalars->GetNumberOfComponents() == 1 && !scalarBarVisible_)
  {
    SetScalarBarVisible(true);
  }
  UpdateAxesLength();
}

//------------------------------------------------------------------------------
CSurfaceObject* C3DScene::CreateSurface(vtkPolyData* polyData, const std::string& name)
{
  auto surface = std::make_unique<CSurfaceObject>(lookupTable_, &colorManager_, pointSize_);
  surface->SetUpFromPolyData(polyData);
  surface->SetName(name);
  CSurfaceObject* added = surface.get();
  AddSurface(surface.release());
  return added;
}

//------------------------------------------------------------------------------
bool C3DScene::LoadFile(const std::string& path)
{
  const CMultiTimer::ScopedStage timer("Reading files");
  lastFileError_.clear();
  // OBJ files with several textured material groups load as one surface per group; when the
  // importer cannot read the file it is read as one surface below.
  if (kelvora::fileExtension(path) == "obj")
  {
    const std::vector<TexturedPart> parts = ImportMultiTextureOBJ(path);
    if (!parts.empty())
    {
      const std::string name = kelvora::baseName(path);
      for (std::size_t i = 0; i < parts.size(); ++i)
      {
        auto surface = std::make_unique<CSurfaceObject>(lookupTable_, &colorManager_, pointSize_);
        surface->SetUpFromPolyData(parts[i].surface);
        if (parts[i].texture)
        {
          surface->SetTexture(parts[i].texture);
        }
        surface->SetName(name + "_" + std::to_string(i));
        surface->SetFileName(path);
        AddSurface(surface.release());
      }
      // True only when the scene was empty before: three parts in an empty scene make 3 == 3; with
      // one surface already there, 4 != 3 and the current view is kept.
      if (GetNumberOfSurfaces() == static_cast<int>(parts.size()))
      {
        renderer_->ResetCamera();
      }
      return true;
    }
  }

  auto surface = std::make_unique<CSurfaceObject>(lookupTable_, &colorManager_, pointSize_);
  std::string reason;
  // On failure the unique_ptr frees the half-made surface, and the scene is as it was.
  if (!ReadSurfaceFile(*surface, path, reason))
  {
    lastFileError_ = reason.empty() ? "the file could not be read" : reason;
    return false;
  }
  AddSurface(surface.release());
  if (GetNumberOfSurfaces() == 1)
  {
    renderer_->ResetCamera();
  }
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::SaveSurface(int index, const std::string& path, bool applyActorTransform,
  bool binary, bool writeNormals, bool writeScalars, bool asciiPCD)
{
  // Maps the separate flags onto the options. `binary` concerns STL only; options not named here
  // keep their defaults.
  SurfaceWriteOptions options;
  options.writeNormals = writeNormals;
  options.writeScalars = writeScalars;
  options.binarySTL = binary;
  options.asciiPCD = asciiPCD;
  return SaveSurface(index, path, applyActorTransform, options);
}

//------------------------------------------------------------------------------
namespace
{
/// Whether moving `polyData` by `matrix` would give the same numbers: the matrix is the identity
/// and nothing but points is moved (normals, vectors and tensors would be made unit length or
/// otherwise recomputed). A million saved points then need no moved copy.
bool IsPlainCopyUnderIdentity(vtkPolyData* polyData, vtkMatrix4x4* matrix)
{
  // Compared exactly, without a tolerance: a matrix that is off by the smallest rounding counts as
  // a move and goes through the filter.
  for (int r = 0; r < 4; ++r)
  {
    for (int c = 0; c < 4; ++c)
    {
      if (matrix->GetElement(r, c) != (r == c ? 1.0 : 0.0))
      {
        return false;
      }
    }
  }
  for (vtkDataSetAttributes* data : { static_cast<vtkDataSetAttributes*>(polyData->GetPointData()),
         static_cast<vtkDataSetAttributes*>(polyData->GetCellData()) })
  {
    if (data->GetNormals() || data->GetVectors() || data->GetTensors())
    {
      return false;
    }
  }
  return true;
}
} // namespace

//------------------------------------------------------------------------------
bool C3DScene::SaveSurface(int index, const std::string& path, bool applyActorTransform,
  const SurfaceWriteOptions& requested)
{
  const CMultiTimer::ScopedStage timer("Writing files");
  lastFileError_.clear();
  if (!CheckIndex(index))
  {
    lastFileError_ = "no surface " + std::to_string(index);
    return false;
  }
  CSurfaceObject& surface = *surfaces_[index];
  surface.SetFileName(path);

  // A counted reference, because the filter in the block below is gone before the file is written;
  // this keeps its output alive. Without a move it is the surface's own data, not a copy.
  vtkSmartPointer<vtkPolyData> output = surface.GetPolyData();
  if (applyActorTransform && !IsPlainCopyUnderIdentity(output, surface.GetActor()->GetMatrix()))
  {
    vtkNew<vtkTransform> transform;
    transform->Identity();
    transform->Concatenate(surface.GetActor()->GetMatrix());
    vtkNew<vtkTransformPolyDataFilter> filter;
    filter->SetTransform(transform);
    filter->SetInputData(surface.GetPolyData());
    filter->Update();
    output = filter->GetOutput();
  }

  // STL is binary only for transformed output; everything goes through the general writer.
  SurfaceWriteOptions options = requested;
  options.binarySTL = requested.binarySTL && applyActorTransform;
  if (!WriteSurfaceFile(path, output, options, &lastFileError_))
  {
    return false;
  }
  // Reached only after a successful write, so a failed save leaves the surface's unsaved mark as
  // it was.
  surface.SetUnsaved(false);
  return true;
}

//------------------------------------------------------------------------------
std::vector<std::string> C3DScene::UnsavedSurfaceNames(const std::vector<int>& indices) const
{
  std::vector<std::string> names;
  for (int index : indices)
  {
    // Invalid indices are skipped without a message, so the list may hold indices of surfaces that
    // are gone.
    if (IsValidIndex(index) && surfaces_[index]->IsUnsaved())
    {
      names.push_back(surfaces_[index]->GetName());
    }
  }
  return names;
}

//------------------------------------------------------------------------------
std::vector<int> C3DScene::AllSurfaceIndices() const
{
  std::vector<int> indices(static_cast<std::size_t>(GetNumberOfSurfaces()));
  for (int i = 0; i < GetNumberOfSurfaces(); ++i)
  {
    indices[static_cast<std::size_t>(i)] = i;
  }
  return indices;
}

//------------------------------------------------------------------------------
void C3DScene::RemoveSurface(int index)
{
  if (!CheckIndex(index))
  {
    return;
  }
  // Must come before the erase, which destroys the record the actor is fetched from. All surfaces
  // after `index` move down by one, so indices held elsewhere are out of date.
  renderer_->RemoveActor(surfaces_[index]->GetActor());
  surfaces_.erase(surfaces_.begin() + index);
  ++structureVersion_;
  // The last mirror result keeps pointing at the same surface, or at none once it is gone.
  if (lastMirrorIndex_ == index)
  {
    lastMirrorIndex_ = -1;
  }
  else if (lastMirrorIndex_ > index)
  {
    // With the mirror result at 4, removing surface 2 makes it 3.
    --lastMirrorIndex_;
  }
  UpdateAxesLength();
}

//------------------------------------------------------------------------------
void C3DScene::RemoveAllSurfaces()
{
  for (const auto& surface : surfaces_)
  {
    // The renderer holds references of its own, so clearing the list alone would leave the actors
    // on screen.
    renderer_->RemoveActor(surface->GetActor());
  }
  surfaces_.clear();
  ++structureVersion_;
  lastMirrorIndex_ = -1;
  UpdateAxesLength();
}

//------------------------------------------------------------------------------
std::string C3DScene::GetSurfaceName(int index) const
{
  return IsValidIndex(index) ? surfaces_[index]->GetName() : std::string();
}

//------------------------------------------------------------------------------
std::string C3DScene::GetSurfaceFileName(int index) const
{
  return IsValidIndex(index) ? surfaces_[index]->GetFileName() : std::string();
}

//------------------------------------------------------------------------------
vtkActor* C3DScene::GetActor(int index) const
{
  return IsValidIndex(index) ? surfaces_[index]->GetActor() : nullptr;
}

//------------------------------------------------------------------------------
vtkMapper* C3DScene::GetMapper(int index) const
{
  return IsValidIndex(index) ? surfaces_[index]->GetMapper() : nullptr;
}

//------------------------------------------------------------------------------
vtkPolyData* C3DScene::GetPolyData(int index) const
{
  return IsValidIndex(index) ? surfaces_[index]->GetPolyData() : nullptr;
}

//------------------------------------------------------------------------------
CSurfaceObject* C3DScene::GetSurface(int index) const
{
  // The scene keeps ownership. The pointer holds until the surface is removed; AdoptResults keeps
  // existing records, so it survives that.
  return IsValidIndex(index) ? surfaces_[index].get() : nullptr;
}

//------------------------------------------------------------------------------
bool C3DScene::GetScalarRange(int index, double range[2]) const
{
  vtkPolyData* polyData = GetPolyData(index);
  vtkDataArray* scalars = polyData ? polyData->GetPointData()->GetScalars() : nullptr;
  if (!scalars)
  {
    return false;
  }
  scalars->GetRange(range);
  return true;
}

//------------------------------------------------------------------------------
bool C3DScene::GetDisplayRange(int index, double range[2]) const
{
  vtkPolyData* polyData = GetPolyData(index);
  if (!polyData || !polyData->GetPointData()->GetScalars())
  {
    return false;
  }
  surfaces_[index]->GetMapper()->GetScalarRange(range);
  return range[0] == range[1];
}

//------------------------------------------------------------------------------
void C3DScene::SetDisplayRange(int index, const double range[2])
{
  if (IsValidIndex(index))
  {
    // Changes which values get which colours, not the scalars. The scalar bar follows at the next
    // drawing, as UpdateScalarBar reads the mapper's range.
    surfaces_[index]->GetMapper()->SetScalarRange(range[0], range[1]);
  }
}

//------------------------------------------------------------------------------
bool C3DScene::HasNormals(int index) const
{
  vtkPolyData* polyData = GetPolyData(index);
  return polyData && polyData->GetPointData()->GetNormals();
}

//------------------------------------------------------------------------------
void C3DScene::RemoveNormals(int index)
{
  if (vtkPolyData* polyData = GetPolyData(index))
  {
    polyData->GetPointData()->SetNormals(nullptr);
    // The data in memory may now differ from the file, so UnsavedSurfaceNames lists the surface
    // until it is saved.
    surfaces_[index]->SetUnsaved(true);
  }
}

//------------------------------------------------------------------------------
void C3DScene::RemoveScalars(int index)
{
  if (vtkPolyData* polyData = GetPolyData(index))
  {
    polyData->GetPointData()->SetScalars(nullptr);
    surfaces_[index]->SetUnsaved(true);
    // Without scalars the range has no visible effect until new scalars set it again.
    surfaces_[index]->GetMapper()->SetScalarRange(0, 1);
  }
}

//------------------------------------------------------------------------------
void C3DScene::ResetActorTransform(int index)
{
  if (IsValidIndex(index))
  {
    ResetPose(index);
  }
}

//------------------------------------------------------------------------------
std::string C3DScene::GetStatisticsText(int index) const
{
  vtkPolyData* polyData = GetPolyData(index);
  if (!polyData)
  {
    return "Surface ID out of range";
  }
  return SurfaceStatisticsText(polyData, "\r\n", "");
}

//------------------------------------------------------------------------------
bool C3DScene::HasBackup(int index) const
{
  return IsValidIndex(index) && surfaces_[index]->HasBackup();
}

//------------------------------------------------------------------------------
void C3DScene::RestoreBackup(int index)
{
  if (CheckIndex(index))
  {
    surfaces_[index]->RestoreBackup();
  }
}

//------------------------------------------------------------------------------
vtkRenderer* C3DScene::GetRenderer() const
{
  return renderer_;
}

// Surfaces made by this scene are given this same table, so a change to it shows on all that still
// use it.
vtkLookupTable* C3DScene::GetLookupTable() const
{
  return lookupTable_;
}

// UpdateScalarBar sets this actor's visibility before each drawing, so a change made to it through
// this pointer does not last; SetScalarBarVisible is the way to switch the bar.
vtkScalarBarActor* C3DScene::GetScalarBar() const
{
  return scalarBar_;
}

vtkAxesActor* C3DScene::GetAxes() const
{
  return axes_;
}

vtkTextActor* C3DScene::GetInfoTextActor() const
{
  return infoText_;
}

vtkActor2D* C3DScene::GetGradientBackground() const
{
  return gradientBackground_;
}

vtkPointPicker* C3DScene::GetPicker() const
{
  return picker_;
}

vtkActor* C3DScene::GetPickMarker() const
{
  return pickMarkerActor_;
}

vtkSphereSource* C3DScene::GetPickMarkerSource() const
{
  return pickMarkerSource_;
}

//------------------------------------------------------------------------------
void C3DScene::SetScalarBarVisible(bool visible)
{
  // `scalarBarVisible_` holds what was asked for. What is drawn also depends on there being
  // something to describe, which UpdateScalarBar decides.
  if (visible == scalarBarVisible_)
  {
    return;
  }
  scalarBarVisible_ = visible;
  scalarBar_->SetVisibility(visible);
}

//------------------------------------------------------------------------------
void C3DScene::UpdateScalarBar()
{
  // Runs at the start of every drawing. It joins the ranges of the visible surfaces with
  // single-component scalars, picks the colour table they have in common, and hides the bar when
  // there is no such surface.
  double range[2] = { 0, 0 };
  bool any = false;
  // A surface shown in a colour map of its own (the deviation colours) gives the bar that map
  // when every surface the bar describes uses it.
  vtkScalarsToColors* ownTable = nullptr;
  bool sharedTable = false;
  for (const auto& surface : surfaces_)
  {
    vtkActor* actor = surface->GetActor();
    vtkPolyDataMapper* mapper = surface->GetMapper();
    vtkDataArray* scalars = surface->GetPolyData()->GetPointData()->GetScalars();
    // RGB colours stored as scalars have three or four components and are not values on a scale,
    // so they are left out like hidden surfaces.
    if (!actor || !mapper || !actor->GetVisibility() || !mapper->GetScalarVisibility() ||
      !scalars || scalars->GetNumberOfComponents() != 1)
    {
      continue;
    }
    vtkScalarsToColors* table = mapper->GetLookupTable();
    if (table == lookupTable_.GetPointer())
    {
      sharedTable = true;
    }
    else if (!ownTable || ownTable == table)
    {
      ownTable = table;
    }
    else
    {
      // A second map that differs from the first: one bar cannot show both, so it falls back to
      // the scene's own table, as if a surface used that.
      sharedTable = true;
    }
    const double* own = mapper->GetScalarRange();
    // The first surface sets the range outright; joining it with the initial 0, 0 would pull zero
    // in. Ranges 5 to 8 and 3 to 6 give 3 to 8.
    range[0] = any ? std::min(range[0], own[0]) : own[0];
    range[1] = any ? std::max(range[1], own[1]) : own[1];
    any = true;
  }
  if (any)
  {
    // Null when no surface has its own map, and also when that map is not a vtkLookupTable; both
    // cases use the shared table.
    auto* own = vtkLookupTable::SafeDownCast(ownTable);
    if (own && !sharedTable)
    {
      scalarBarTable_->DeepCopy(own);
      // A copied table counts as never filled in and would be rebuilt from its hue ranges before
      // drawing; colours set one by one are kept.
      for (vtkIdType i = 0; i < own->GetNumberOfTableValues(); ++i)
      {
        scalarBarTable_->SetTableValue(i, own->GetTableValue(i));
      }
    }
    else
    {
      scalarBarTable_->DeepCopy(lookupTable_);
    }
    scalarBarTable_->SetRange(range);
    scalarBar_->SetLookupTable(scalarBarTable_);
  }
  // Without any such surface the table is left as it was and the bar is hidden. The request in
  // `scalarBarVisible_` is kept, so the bar returns by itself once there are scalars to show.
  scalarBar_->SetVisibility(scalarBarVisible_ && any);
}

//------------------------------------------------------------------------------
void C3DScene::SetAxesVisible(bool visible)
{
  if (visible == axesVisible_)
  {
    return;
  }
  axesVisible_ = visible;
  axes_->SetVisibility(visible);
  if (visible)
  {
    renderer_->AddActor(axes_);
  }
  else
  {
    renderer_->RemoveActor(axes_);
  }
}

//------------------------------------------------------------------------------
void C3DScene::SetGradientBackgroundVisible(bool visible)
{
  gradientBackground_->SetVisibility(visible);
}

//------------------------------------------------------------------------------
void C3DScene::SetInfoText(const std::string& text, bool visible)
{
  infoText_->SetInput(text.c_str());
  infoText_->SetVisibility(visible);
}

//------------------------------------------------------------------------------
double C3DScene::GetAxesLength() const
{
  // UpdateAxesLength gives the three axes the same length, so the x axis speaks for all.
  double totalLength[3];
  axes_->GetTotalLength(totalLength);
  return totalLength[0];
}

//------------------------------------------------------------------------------
void C3DScene::UpdateAxesLength()
{
  // An empty scene keeps the last length, since a box without surfaces would make it zero.
  if (surfaces_.empty())
  {
    return;
  }
  // The box starts at the origin so that the axes, drawn from the origin, reach the surfaces.
  std::fill(std::begin(sceneBounds_), std::end(sceneBounds_), 0.0);
  for (const auto& surface : surfaces_)
  {
    vtkPolyData* polyData = surface->GetPolyData();
    if (polyData->GetNumberOfPoints() == 0)
    {
      continue;
    }
    double bounds[6];
    // These are bounds in the surface's own coordinates; where its actor has been moved to does
    // not count.
    polyData->GetBounds(bounds);
    for (int axis = 0; axis < 3; ++axis)
    {
      sceneBounds_[2 * axis] = std::min(sceneBounds_[2 * axis], bounds[2 * axis]);
      sceneBounds_[2 * axis + 1] = std::max(sceneBounds_[2 * axis + 1], bounds[2 * axis + 1]);
    }
  }
  const double largestExtent = std::max({ sceneBounds_[1] - sceneBounds_[0],
    sceneBounds_[3] - sceneBounds_[2], sceneBounds_[5] - sceneBounds_[4] });
  // With one surface from x = 10 to 40 and the other sides of the box shorter, the box runs from 0
  // to 40 in x and the axes get length 20.
  const double length = largestExtent / 2;
  axes_->SetTotalLength(length, length, length);
}

//------------------------------------------------------------------------------
void C3DScene::LoadColorFile(const std::string& folder)
{
  // The name is appended as it is, so `folder` must end with a separator.
  colorManager_.LoadColorFile(folder + kColorFileName);
}

//------------------------------------------------------------------------------
void C3DScene::ApplyColorPreset(int index)
{
  // An index out of range leaves the ranges alone, but the table is still rebuilt from them, which
  // discards colours set one by one.
  if (index >= 0 && index < kNumberOfColorPresets)
  {
    const ColorPreset& preset = kColorPresets[index];
    lookupTable_->SetHueRange(preset.hue[0], preset.hue[1]);
    lookupTable_->SetSaturationRange(preset.saturation[0], preset.saturation[1]);
    lookupTable_->SetValueRange(preset.value[0], preset.value[1]);
  }
  lookupTable_->ForceBuild();
}

//------------------------------------------------------------------------------
bool C3DScene::StartMarkerPainting(int index)
{
  if (!IsValidIndex(index))
  {
    return false;
  }
  CSurfaceObject& surface = *surfaces_[index];
  vtkPolyData* polyData = surface.GetPolyData();
  // Painting writes into the scalars, so a surface without any gets zeros, one per point. Existing
  // scalars are kept and painted over.
  if (!polyData->GetPointData()->GetScalars())
  {
    vtkNew<vtkDoubleArray> zeros;
    zeros->SetNumberOfValues(polyData->GetNumberOfPoints());
    zeros->FillValue(0);
    polyData->GetPointData()->SetScalars(zeros);
    surface.UpdateScalarDisplay();
  }

  vtkNew<vtkTransform> toWorld;
  // The brush centre is compared in world coordinates, so the points are moved by the actor's
  // matrix once, here. If the actor moves later, this must be called again.
  toWorld->SetMatrix(surface.GetActor()->GetMatrix());
  vtkNew<vtkPoints> worldPoints;
  if (polyData->GetPoints())
  {
    // The moved points keep their order, so an id found by the locator is also the id in the
    // surface.
    toWorld->TransformPoints(polyData->GetPoints(), worldPoints);
  }
  vtkNew<vtkPolyData> world;
  world->SetPoints(worldPoints);
  markerLocator_ = vtkSmartPointer<vtkPointLocator>::New();
  // The locator's reference keeps `world` alive after this method returns.
  markerLocator_->SetDataSet(world);
  markerLocator_->BuildLocator();
  return true;
}

//------------------------------------------------------------------------------
void C3DScene::StopMarkerPainting()
{
  // From here on PaintMarker finds no locator and returns 0.
  markerLocator_ = nullptr;
}

//------------------------------------------------------------------------------
int C3DScene::PaintMarker(int index, const double center[3], double radius)
{
  // Sets the marker value on the points within `radius` of `center`, both in world units, and
  // returns how many. `index` must be the surface last given to StartMarkerPainting, because the
  // locator holds that surface's points.
  vtkPolyData* polyData = GetPolyData(index);
  if (!polyData || !markerLocator_ || polyData->GetNumberOfPoints() == 0)
  {
    return 0;
  }
  vtkDataArray* scalars = polyData->GetPointData()->GetScalars();
  if (!scalars)
  {
    return 0;
  }
  vtkNew<vtkIdList> inside;
  markerLocator_->FindPointsWithinRadius(radius, center, inside);
  int painted = 0;
  for (vtkIdType i = 0; i < inside->GetNumberOfIds(); ++i)
  {
    const vtkIdType id = inside->GetId(i);
    if (id < scalars->GetNumberOfTuples())
    {
      scalars->SetComponent(id, 0, markerValue_);
      ++painted;
    }
  }
  if (painted == 0)
  {
    return 0;
  }
  // SetComponent does not mark the array as changed; without these calls the drawing could keep
  // the old colours.
  scalars->Modified();
  polyData->Modified();
  double range[2];
  surfaces_[index]->GetMapper()->GetScalarRange(range);
  // The range only grows, so that the painted value is not clamped to the end colour: a range of 0
  // to 1 and a marker of 3 give 0 to 3.
  if (markerValue_ < range[0] || markerValue_ > range[1])
  {
    range[0] = std::min(range[0], markerValue_);
    range[1] = std::max(range[1], markerValue_);
    surfaces_[index]->GetMapper()->SetScalarRange(range);
  }
  surfaces_[index]->UpdateScalarDisplay();
  return painted;
}

//------------------------------------------------------------------------------
std::unique_ptr<C3DScene> C3DScene::MakeWorkingCopy() const
{
  std::unique_ptr<C3DScene> copy(new C3DScene(WithoutColorFile{}));
  // Assigned into the copy's own object, so the pointers handed to its surfaces below refer to the
  // copy and not to this scene.
  copy->colorManager_ = colorManager_;
  copy->pointSize_ = pointSize_;
  copy->markerValue_ = markerValue_;
  copy->SetScalarBarVisible(scalarBarVisible_);
  copy->lastMirrorIndex_ = lastMirrorIndex_;
  copy->lastICPMatrix_ = lastICPMatrix_;
  // AdoptResults goes by this list to decide which existing surfaces to take over.
  copy->lastResults_ = lastResults_;
  for (const auto& surface : surfaces_)
  {
    // Bypasses AddSurface, so each surface keeps its index and the scalar bar is not switched on
    // for a scene where it was off.
    copy->surfaces_.push_back(surface->MakeCopy(copy->lookupTable_, &copy->colorManager_));
    copy->renderer_->AddActor(copy->surfaces_.back()->GetActor());
  }
  copy->UpdateAxesLength();
  copy->renderer_->GetActiveCamera()->DeepCopy(renderer_->GetActiveCamera());
  double origin[3];
  double normal[3];
  if (GetCutPlane(origin, normal))
  {
    copy->SetFixedCutPlane(origin, normal);
  }
  // These three let AdoptResults check that the copy came from this scene, that no surface was
  // added or removed since, and whether the operation switched the bar.
  copy->copiedFrom_ = this;
  copy->copiedAtVersion_ = structureVersion_;
  copy->copiedScalarBarVisible_ = scalarBarVisible_;
  return copy;
}

//------------------------------------------------------------------------------
bool C3DScene::AdoptResults(C3DScene& work, const std::string& command)
{
  // Taken before anything is added: indices below it are existing surfaces, those from it on are
  // new.
  const int count = GetNumberOfSurfaces();
  // Replacing goes by index, so both scenes must still agree on what each index means. The copy
  // may have gained surfaces but not have fewer. A copy already adopted has a null `copiedFrom_`
  // and is refused as well.
  if (work.copiedFrom_ != this || work.copiedAtVersion_ != structureVersion_ ||
    work.GetNumberOfSurfaces() < count)
  {
    kelvora::showError(command + " was not applied: the surfaces changed while it ran");
    return false;
  }
  // Replaced surfaces keep their records (the view's widgets and the properties dialog hold
  // them); added ones are appended in the order the operation added them.
  for (const int index : work.lastResults_)
  {
    // With three surfaces and results 1 and 3, surface 1 is taken over here and 3, being new, is
    // added in the loop below.
    if (index >= 0 && index < count)
    {
      surfaces_[static_cast<std::size_t>(index)]->TakeStateFrom(
        *work.surfaces_[static_cast<std::size_t>(index)]);
    }
  }
  for (int index = count; index < work.GetNumberOfSurfaces(); ++index)
  {
    // The copy's surfaces were made with its own table and colour manager, so they are copied
    // again with this scene's. AddSurface raises `structureVersion_`, so other working copies made
    // earlier are refused from then on.
    AddSurface(work.surfaces_[static_cast<std::size_t>(index)]
                 ->MakeCopy(lookupTable_, &colorManager_, true)
                 .release());
  }
  colorManager_ = work.colorManager_;
  // Applied only if the operation itself changed the setting; otherwise a switch made here while
  // it ran would be undone.
  if (work.scalarBarVisible_ != work.copiedScalarBarVisible_)
  {
    SetScalarBarVisible(work.scalarBarVisible_);
  }
  lastICPMatrix_ = work.lastICPMatrix_;
  lastMirrorIndex_ = work.lastMirrorIndex_;
  lastResults_ = work.lastResults_;
  UpdateAxesLength();
  // The copy's surfaces now share their data with this scene; it must not be used again.
  work.copiedFrom_ = nullptr;
  return true;
}
