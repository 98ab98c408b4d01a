// Kelvora: the dialog of a processing command, built from its description in the operation
// catalogue.
#pragma once

#include "OperationCatalogue.h"

#include <QDialog>

#include <map>
#include <vector>

class C3DScene;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

/// The text a number box shows for `value`: whole numbers in full, others in as few digits as
/// read back exactly; always with a decimal point.
QString DialogNumberText(double value);

/// Reads the number typed in a box: surrounding blanks are ignored and a decimal comma is taken
/// for a decimal point ("0,5" is 0.5). False for anything else, and for infinite or undefined
/// values.
bool ParseDialogNumber(const QString& text, double& value);
/// Shows a measured value (an estimate) in a box in a short form, at most six significant digits;
/// while the box still shows that text, ReadDialogNumber gives the exact value.
void SetDialogMeasuredNumber(QLineEdit* box, double value);
/// The number of a box: the exact measured value while its short text is left alone, else the
/// text read as ParseDialogNumber reads it.
bool ReadDialogNumber(const QLineEdit* box, double& value);

/// Shows one row per field of the description with its default: surface lists (preselected
/// entries), check boxes, option buttons and number boxes. OK checks every number against its
/// range and keeps the dialog open with a prompt when one does not fit.
class COperationDialog : public QDialog
{
  Q_OBJECT

public:
  COperationDialog(const kelvora::OperationDescription& description, const C3DScene& scene,
    QWidget* parent = nullptr);

  /// The values of the fields (a surface list without a selection gives -1).
  kelvora::OperationValues GetValues() const;

  // Widget access for tests and callers that preset values.
  QComboBox* GetSurfaceList(const std::string& option) const;
  QCheckBox* GetCheckBox(const std::string& option) const;
  QLineEdit* GetNumberBox(const std::string& option, int component = 0) const;
  QButtonGroup* GetChoice(const std::string& option) const;
  /// The button that fills a number box with an estimate (null when the field has none).
  QPushButton* GetEstimateButton(const std::string& option) const;
  /// The prompt of the last refused OK (empty when none was refused).
  QString GetLastPrompt() const { return lastPrompt_; }

  void accept() override;

private:
  void FillScalarRange(int index);
  void FillEstimate(const kelvora::OperationField& field);

  const kelvora::OperationDescription& description_;
  const C3DScene& scene_;
  std::map<std::string, QComboBox*> surfaceLists_;
  std::map<std::string, QCheckBox*> checkBoxes_;
  std::map<std::string, QButtonGroup*> choices_;
  std::map<std::string, std::vector<QLineEdit*>> numberBoxes_;
  std::map<std::string, QPushButton*> estimateButtons_;
  QString lastPrompt_;
};

/// "ICP": source, target and the surface the transform goes to, the apply mode ("Copy of Source
/// Surface" preselected), the registration settings and the error option.
class ICPDialog : public COperationDialog
{
  Q_OBJECT

public:
  explicit ICPDialog(const C3DScene& scene, QWidget* parent = nullptr);
};

/// "Remeshing": the surface, "Replace source with results", "Use scalars as local target edge
/// lengths" and the uniform target edge length (0: the surface's own average), with the
/// "Estimate Average Length" button that fills the length from the selected surface.
class CRemeshDialog : public COperationDialog
{
  Q_OBJECT

public:
  explicit CRemeshDialog(const C3DScene& scene, QWidget* parent = nullptr);
};
