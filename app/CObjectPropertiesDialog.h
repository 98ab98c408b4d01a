// Kelvora: the modeless "Object Properties" dialog, in which the user picks one surface and edits
// how it is shown.
#pragma once

#include <QDialog>

#include <functional>

class C3DScene;
class CSurfaceObject;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;

/// The smallest low end and the largest high end of the display (mapper) ranges of every surface
/// that has point scalars. False, and (0, 0), when no surface has scalars.
bool CommonDisplayRange(const C3DScene& scene, double range[2]);
/// The same over the ranges of the surfaces' point scalars.
bool CommonScalarRange(const C3DScene& scene, double range[2]);

/// "SyncronizeScalarRange": a low and a high end, filled by hand or from all surfaces ("Global
/// Min/Max over Color  Ranges" takes the display ranges, "Global  Min/Max over Scalar Ranges" the
/// ranges of the scalars). OK keeps the dialog open while the ends are not two numbers with the
/// low end not above the high end.
class CSyncronizeScalarRangeDialog : public QDialog
{
  Q_OBJECT

public:
  CSyncronizeScalarRangeDialog(const C3DScene& scene, const double initial[2], QWidget* parent);

  /// The two ends; valid after the dialog was accepted.
  void GetRange(double range[2]) const;
  QLineEdit* GetLowBox() const { return low_; }
  QLineEdit* GetHighBox() const { return high_; }
  /// The prompt of the last refused OK (empty when none was refused).
  QString GetLastPrompt() const { return lastPrompt_; }

  void accept() override;

private:
  void Fill(const double range[2]);

  QLineEdit* low_;
  QLineEdit* high_;
  QString lastPrompt_;
};

/// "Object Properties": representation and visibility, colour, lighting coefficients, opacity,
/// point size, line width, culling, interpolation and scalar colouring of the chosen surface, and
/// the buttons that reset its transform, remove its scalars or normals, delete it, or give every
/// surface one display range. Every change acts at once on the surface's actor, property or mapper.
///
/// The dialog is modeless and deletes itself when it is closed. It tells its owner about changes
/// through signals: Changed() after every change (redraw), SurfaceRemoved() after Delete. Its
/// owner calls RebuildList() whenever the scene may have changed. The controls carry object names
/// ("surfaces", "opacity", "view-scalars", ...) by which tests and scripts find them.
class CObjectPropertiesDialog : public QDialog
{
  Q_OBJECT

public:
  /// Runs a modal dialog (the colour chooser, "SyncronizeScalarRange") and returns its result.
  using DialogRunner = std::function<int(QDialog& dialog)>;

  /// Fills the list from `scene` (which must outlive the dialog) and shows the first surface.
  explicit CObjectPropertiesDialog(C3DScene& scene, QWidget* parent = nullptr);
  ~CObjectPropertiesDialog() override;

  void SetDialogRunner(DialogRunner runner) { dialogRunner_ = std::move(runner); }

  /// Refills the list from the scene. The surface that was selected stays selected when it is
  /// still in the scene (wherever it moved); otherwise the first surface is. Then refreshes.
  void RebuildList();
  /// Re-reads every control from the selected surface.
  void Refresh();

  /// Index of the edited surface; -1 when the scene is empty.
  int GetSelectedSurface() const;
  void SelectSurface(int index);

Q_SIGNALS:
  /// A display setting or the scene changed; the view should be redrawn.
  void Changed();
  /// Surface `index` was deleted from the scene (later indices have moved down by one).
  void SurfaceRemoved(int index);

protected:
  void keyPressEvent(QKeyEvent* event) override;

private:
  /// A slider with the text that shows its value.
  struct SliderRow
  {
    QSlider* slider = nullptr;
    QLabel* text = nullptr;
  };

  void BuildControls();
  SliderRow AddSlider(QGridLayout* grid, int row, const QString& label, const QString& name,
    int minimum, int maximum);
  /// Runs `change` on the actor of the selected surface, refreshes when `refresh`, and reports the
  /// change. Does nothing when no valid surface is selected.
  void ChangeSelected(const std::function<void(int index)>& change, bool refresh = true);

  void OnSelectionChanged();
  void OnRepresentation(int id);
  void OnColor();
  void OnSlider(QSlider* slider);
  void OnViewScalars();
  /// Applies the typed end of the display range (`end` 0 low, 1 high).
  void OnRangeEdited(int end);
  void OnCulling();
  void OnInterpolation(int id);
  void OnResetTransform();
  void OnRemoveScalars();
  void OnRemoveNormals();
  void OnDelete();
  void OnSyncronizeRange();
  void ShowSwatch(double red, double green, double blue);

  C3DScene& scene_;
  DialogRunner dialogRunner_;
  /// The surface whose settings the controls show; it is followed when indices shift.
  const CSurfaceObject* shown_ = nullptr;

  QComboBox* surfaces_ = nullptr;
  QPlainTextEdit* fileName_ = nullptr;
  QButtonGroup* representation_ = nullptr;
  QPushButton* color_ = nullptr;
  QLabel* swatch_ = nullptr;
  SliderRow opacity_;
  SliderRow ambient_;
  SliderRow diffuse_;
  SliderRow specular_;
  SliderRow specularPower_;
  SliderRow pointSize_;
  SliderRow lineWidth_;
  QCheckBox* viewScalars_ = nullptr;
  QLineEdit* rangeLow_ = nullptr;
  QLineEdit* rangeHigh_ = nullptr;
  QCheckBox* backfaceCulling_ = nullptr;
  QCheckBox* frontfaceCulling_ = nullptr;
  QButtonGroup* interpolation_ = nullptr;
};
