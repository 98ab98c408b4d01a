// Kelvora: one surface of the scene with its rendering objects and its one-level backup.
#pragma once

#include <vtkSmartPointer.h>

#include <memory>
#include <string>

class CColorManager;
class vtkActor;
class vtkImageData;
class vtkMatrix4x4;
class vtkPolyData;
class vtkPolyDataMapper;
class vtkScalarsToColors;
class vtkTexture;

/// A surface record: its name, the file it came from, its own copy of the poly data, the mapper,
/// actor and optional texture that show it, and a one-level undo copy.
///
/// A record is constructed empty and becomes usable after SetUpFromPolyData(). The lookup table
/// and the colour source are borrowed from the scene and must outlive the record.
class CSurfaceObject
{
public:
  CSurfaceObject(vtkScalarsToColors* lookupTable, CColorManager* colourSource, int pointSize);
  ~CSurfaceObject();
  CSurfaceObject(const CSurfaceObject&) = delete;
  CSurfaceObject& operator=(const CSurfaceObject&) = delete;

  /// Copies `polyData` into the record (the caller keeps its own object; null gives an empty
  /// surface), creates the mapper and
  /// the actor, takes the next colour of the cycle and applies the fixed display set-up.
  void SetUpFromPolyData(vtkPolyData* polyData);
  /// The same for a surface nothing else holds or changes (one just read from a file): its arrays
  /// are taken over instead of copied.
  void AdoptPolyData(vtkPolyData* polyData);

  /// Re-applies the scalar display rule after the point scalars changed: a non-degenerate scalar
  /// range colours the surface through the lookup table; three-component scalars are shown as
  /// unlit RGB colours.
  void UpdateScalarDisplay();

  /// Attaches a texture made from `image`; the actor becomes white and fully ambient.
  void SetTexture(vtkImageData* image);

  /// A record that shows the same surface: its own poly data and backup (deep copies, or sharing
  /// this record's arrays with `shareData`), its own mapper and actor with the same pose,
  /// property, visibility and scalar display, the same texture (shared: neither side changes it),
  /// name and file name. Where this record colours scalars through its scene's lookup table the
  /// copy uses `lookupTable`; further colours come from `colourSource`. With `shareData` this
  /// record must not change its poly data afterwards.
  std::unique_ptr<CSurfaceObject> MakeCopy(
    vtkScalarsToColors* lookupTable, CColorManager* colourSource, bool shareData = false) const;
  /// Makes this record show what `other` shows (poly data, name, file name, pose, property,
  /// visibility, scalar display, texture and backup) while keeping its own poly data object,
  /// mapper, actor, lookup table and colour source. The poly data shares `other`'s arrays;
  /// `other` must not change them afterwards.
  void TakeStateFrom(const CSurfaceObject& other);

  /// Copies the poly data, actor matrix, name and file name into the backup.
  void MakeBackup();
  /// Restores the backup if there is one, and forgets it.
  void RestoreBackup();
  bool HasBackup() const { return hasBackup_; }

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::string& GetFileName() const { return fileName_; }
  void SetFileName(const std::string& fileName) { fileName_ = fileName; }
  /// True for a surface a command made or changed that has not been saved since: closing it
  /// loses work. The scene sets it for results and clears it when the surface is saved.
  bool IsUnsaved() const { return unsaved_; }
  void SetUnsaved(bool unsaved) { unsaved_ = unsaved; }

  vtkPolyData* GetPolyData() const;
  vtkPolyDataMapper* GetMapper() const;
  vtkActor* GetActor() const;
  vtkTexture* GetTexture() const;
  int GetPointSize() const { return pointSize_; }

private:
  /// Everything TakeStateFrom and MakeCopy carry over; creates the rendering objects this record
  /// lacks.
  void CopyStateFrom(const CSurfaceObject& other, bool shareData);

  std::string name_;
  std::string fileName_;
  bool unsaved_ = false;
  vtkSmartPointer<vtkPolyData> polyData_;
  vtkSmartPointer<vtkPolyDataMapper> mapper_;
  vtkSmartPointer<vtkTexture> texture_;
  vtkSmartPointer<vtkActor> actor_;
  vtkScalarsToColors* lookupTable_ = nullptr;
  CColorManager* colourSource_ = nullptr;

  vtkSmartPointer<vtkPolyData> backupPolyData_;
  vtkSmartPointer<vtkMatrix4x4> backupMatrix_;
  std::string backupName_;
  std::string backupFileName_;
  bool hasBackup_ = false;

  int pointSize_ = 1;
};
