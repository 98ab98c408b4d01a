// Kelvora: one surface of the scene with its rendering objects and its one-level backup.
#include "CSurfaceObject.h"

#include "CColorManager.h"

#include <vtkActor.h>
#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMapper.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>
#include <vtkPolyDataMapper.h>
#include <vtkProperty.h>
#include <vtkScalarsToColors.h>
#include <vtkTexture.h>

namespace
{
// Lighting of every surface.
constexpr double kSpecular = 0.3;
constexpr double kSpecularPower = 20;
constexpr double kAmbient = 0.2;
constexpr double kDiffuse = 0.8;

/// Reads a mapper's lookup table without creating the default table that
/// vtkMapper::GetLookupTable() makes when none is set.
struct MapperLookupTable : vtkMapper
{
  // A derived class may name the protected member, and the resulting member pointer applies to any
  // vtkMapper. No object of this struct is ever created.
  static vtkScalarsToColors* Of(const vtkMapper* mapper)
  {
    return mapper->*(&MapperLookupTable::LookupTable);
  }
};

/// A copy of `source` that shares nothing with it (null stays null).
template <class T>
vtkSmartPointer<T> deepCopyOf(T* source)
{
  if (!source)
  {
    return nullptr;
  }
  auto copy = vtkSmartPointer<T>::New();
  copy->DeepCopy(source);
  return copy;
}
} // namespace

CSurfaceObject::CSurfaceObject(
  vtkScalarsToColors* lookupTable, CColorManager* colourSource, int pointSize)
  : lookupTable_(lookupTable)
  , colourSource_(colourSource)
  , pointSize_(pointSize)
{
}

CSurfaceObject::~CSurfaceObject() = default;

vtkPolyData* CSurfaceObject::GetPolyData() const
{
  return polyData_;
}

vtkPolyDataMapper* CSurfaceObject::GetMapper() const
{
  return mapper_;
}

vtkActor* CSurfaceObject::GetActor() const
{
  return actor_;
}

vtkTexture* CSurfaceObject::GetTexture() const
{
  return texture_;
}

// The deep copy makes the surface independent of the caller's arrays, which AdoptPolyData() alone
// would share. Null gives an empty surface that still has a mapper and an actor.
void CSurfaceObject::SetUpFromPolyData(vtkPolyData* polyData)
{
  auto copy = vtkSmartPointer<vtkPolyData>::New();
  if (polyData)
  {
    copy->DeepCopy(polyData);
  }
  AdoptPolyData(copy);
}

//------------------------------------------------------------------------------
void CSurfaceObject::AdoptPolyData(vtkPolyData* polyData)
{
  // The record gets its own vtkPolyData object, but the shallow copy shares the arrays with the
  // argument, so values changed in place show in both. Mapper and actor are new on each call;
  // pointers fetched earlier still refer to the old ones.
  polyData_ = vtkSmartPointer<vtkPolyData>::New();
  if (polyData)
  {
    polyData_->ShallowCopy(polyData);
  }

  mapper_ = vtkSmartPointer<vtkPolyDataMapper>::New();
  mapper_->SetInputData(polyData_);
  actor_ = vtkSmartPointer<vtkActor>::New();
  actor_->SetMapper(mapper_);

  // Takes one colour from the cycle per call, already scaled to the 0-1 range that vtkProperty
  // expects.
  CColorManager::Color color =
    colourSource_ ? colourSource_->NextColor(true) : CColorManager::Color{ 1, 1, 1 };
  vtkProperty* property = actor_->GetProperty();
  property->SetColor(color.data());
  property->SetSpecularColor(1, 1, 1);
  property->SetSpecular(kSpecular);
  property->SetSpecularPower(kSpecularPower);
  property->SetAmbient(kAmbient);
  property->SetDiffuse(kDiffuse);
  property->SetOpacity(1);
  property->SetPointSize(static_cast<float>(pointSize_));
  property->SetLineWidth(1);

  // Must follow the lighting set above, because scalars with three components replace it.
  UpdateScalarDisplay();
}

void CSurfaceObject::UpdateScalarDisplay()
{
  if (!polyData_ || !mapper_)
  {
    return;
  }
  vtkDataArray* scalars = polyData_->GetPointData()->GetScalars();
  bool showScalars = false;
  if (lookupTable_ && scalars)
  {
    double range[2];
    scalars->GetRange(range);
    // Constant scalars have no range to spread over the table; if every value is 5 the range is 5
    // to 5 and the surface keeps its plain colour.
    if (range[0] != range[1])
    {
      mapper_->SetScalarRange(range);
      mapper_->SetLookupTable(lookupTable_);
      showScalars = true;
    }
  }
  // Set in both cases, so a later call also switches the display off once the scalars have gone or
  // become constant.
  mapper_->SetScalarVisibility(showScalars);

  // Three components are taken as RGB colours, shown as they are: no lighting.
  if (scalars && scalars->GetNumberOfComponents() == 3)
  {
    vtkProperty* property = actor_->GetProperty();
    property->SetColor(1, 1, 1);
    property->SetSpecularColor(1, 1, 1);
    property->SetSpecular(0);
    property->SetSpecularPower(0);
    property->SetAmbient(1);
    property->SetDiffuse(0);
  }
}

void CSurfaceObject::SetTexture(vtkImageData* image)
{
  if (!actor_)
  {
    return;
  }
  // A new object and not a changed old one: CopyStateFrom() lets records share a texture, and the
  // others must keep theirs.
  texture_ = vtkSmartPointer<vtkTexture>::New();
  texture_->InterpolateOn();
  texture_->SetInputData(image);
  actor_->SetTexture(texture_);
  // White with full ambient light keeps the colour taken from the cycle from tinting the image.
  actor_->GetProperty()->SetColor(1, 1, 1);
  actor_->GetProperty()->SetAmbient(1);
}

void CSurfaceObject::MakeBackup()
{
  if (!polyData_ || !actor_)
  {
    return;
  }
  // Allocated once and reused; a further backup overwrites the previous one, so there is a single
  // level.
  if (!backupPolyData_)
  {
    backupPolyData_ = vtkSmartPointer<vtkPolyData>::New();
    backupMatrix_ = vtkSmartPointer<vtkMatrix4x4>::New();
  }
  backupPolyData_->DeepCopy(polyData_);
  // GetMatrix() gives the complete pose, with position, orientation, scale, origin and user matrix
  // already combined.
  backupMatrix_->DeepCopy(actor_->GetMatrix());
  backupName_ = name_;
  backupFileName_ = fileName_;
  hasBackup_ = true;
}

void CSurfaceObject::RestoreBackup()
{
  if (!hasBackup_)
  {
    return;
  }
  // Copies into the existing object, so the mapper stays connected to its input.
  polyData_->DeepCopy(backupPolyData_);
  // The actor matrix is computed from position, orientation, scale, origin and the user matrix and
  // would overwrite a plain copy into it at the next change. Reset the parts to identity and let
  // the user matrix carry the whole saved matrix instead.
  actor_->SetPosition(0, 0, 0);
  actor_->SetOrientation(0, 0, 0);
  actor_->SetScale(1, 1, 1);
  actor_->SetOrigin(0, 0, 0);
  actor_->SetUserMatrix(nullptr);
  // The actor gets its own matrix. If it held backupMatrix_, the next MakeBackup() would write
  // into the matrix that places the actor.
  vtkNew<vtkMatrix4x4> matrix;
  matrix->DeepCopy(backupMatrix_);
  actor_->SetUserMatrix(matrix);
  name_ = backupName_;
  fileName_ = backupFileName_;
  // Makes a second restore do nothing until a new backup is made; the backup objects stay for
  // reuse.
  hasBackup_ = false;
}

std::unique_ptr<CSurfaceObject> CSurfaceObject::MakeCopy(
  vtkScalarsToColors* lookupTable, CColorManager* colourSource, bool shareData) const
{
  // The colour source is only handed over. AdoptPolyData() is bypassed, so copying does not use up
  // a colour of the cycle.
  auto copy = std::make_unique<CSurfaceObject>(lookupTable, colourSource, pointSize_);
  copy->CopyStateFrom(*this, shareData);
  return copy;
}

void CSurfaceObject::TakeStateFrom(const CSurfaceObject& other)
{
  // Shares the data arrays with `other`. This record keeps its own lookup table and colour source,
  // which CopyStateFrom() does not replace.
  CopyStateFrom(other, true);
}

void CSurfaceObject::CopyStateFrom(const CSurfaceObject& other, bool shareData)
{
  name_ = other.name_;
  fileName_ = other.fileName_;
  unsaved_ = other.unsaved_;
  pointSize_ = other.pointSize_;
  if (!other.polyData_ || !other.mapper_ || !other.actor_)
  {
    return; // never set up: nothing to show
  }

  // Existing data, mapper and actor objects are filled again and not replaced, so pointers that
  // others hold to them stay valid.
  if (!polyData_)
  {
    polyData_ = vtkSmartPointer<vtkPolyData>::New();
  }
  if (shareData)
  {
    polyData_->ShallowCopy(other.polyData_);
  }
  else
  {
    polyData_->DeepCopy(other.polyData_);
  }
  if (!mapper_)
  {
    mapper_ = vtkSmartPointer<vtkPolyDataMapper>::New();
    // Connecting once is enough, because later copies go into the same polyData_ object.
    mapper_->SetInputData(polyData_);
  }
  if (!actor_)
  {
    actor_ = vtkSmartPointer<vtkActor>::New();
  }

  // The scalar display. Scalars coloured through the other scene's table are coloured through
  // this record's.
  vtkPolyDataMapper* from = other.mapper_;
  mapper_->SetScalarVisibility(from->GetScalarVisibility());
  mapper_->SetScalarRange(from->GetScalarRange());
  mapper_->SetUseLookupTableScalarRange(from->GetUseLookupTableScalarRange());
  mapper_->SetColorMode(from->GetColorMode());
  mapper_->SetScalarMode(from->GetScalarMode());
  mapper_->SetInterpolateScalarsBeforeMapping(from->GetInterpolateScalarsBeforeMapping());
  vtkScalarsToColors* table = MapperLookupTable::Of(from);
  // A table that is not the other record's own is passed on as it is and shared; null is passed on
  // as null.
  mapper_->SetLookupTable(table && table == other.lookupTable_ ? lookupTable_ : table);

  // Pose, visibility and texture; the property is copied, not shared, and the user matrix too.
  texture_ = other.texture_;
  // Has to come first: it also takes over the other actor's mapper, properties and user transform,
  // and the lines below replace these with this record's own. In the reverse order both actors
  // would share them, and recolouring one would recolour the other.
  actor_->ShallowCopy(other.actor_);
  actor_->SetMapper(mapper_);
  actor_->SetProperty(deepCopyOf(other.actor_->GetProperty()));
  actor_->SetBackfaceProperty(deepCopyOf(other.actor_->GetBackfaceProperty()));
  vtkMatrix4x4* userMatrix = other.actor_->GetUserMatrix();
  actor_->SetUserTransform(nullptr);
  actor_->SetUserMatrix(deepCopyOf(userMatrix));

  hasBackup_ = other.hasBackup_;
  backupName_ = other.backupName_;
  backupFileName_ = other.backupFileName_;
  // Dropped first, so no old backup of this record survives when `other` has none.
  backupPolyData_ = nullptr;
  backupMatrix_ = nullptr;
  if (other.backupPolyData_)
  {
    backupPolyData_ = vtkSmartPointer<vtkPolyData>::New();
    if (shareData)
    {
      backupPolyData_->ShallowCopy(other.backupPolyData_);
    }
    else
    {
      backupPolyData_->DeepCopy(other.backupPolyData_);
    }
    // Copied even when data is shared, since MakeBackup() writes into this matrix in place and
    // would otherwise change the pose saved by the other record.
    backupMatrix_ = deepCopyOf(other.backupMatrix_.GetPointer());
  }
}
