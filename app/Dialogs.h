// Kelvora: the small dialogs of the main window.
#pragma once

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class C3DScene;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

/// Fills a surface list: one entry per surface in scene order, "index + 1 : name".
void FillSurfaceList(QComboBox* list, const C3DScene& scene);

/// Before surfaces `indices` are discarded: true when none of them was made or changed by a
/// command and not saved since, or when the user, asked in a message box naming those, chose to
/// discard them. The box is shown through `run` (QDialog::exec, or a test's answer).
bool ConfirmDiscard(const C3DScene& scene, const std::vector<int>& indices,
  const std::function<int(QDialog&)>& run, QWidget* parent);

/// "Save File": which surface to save and how.
class CSaveFileDialog : public QDialog
{
  Q_OBJECT

public:
  explicit CSaveFileDialog(const C3DScene& scene, QWidget* parent = nullptr);

  int GetSurfaceIndex() const;
  bool GetApplyActorTransform() const;
  /// STL: true only when "Binary" is selected (neither choice counts as ASCII).
  bool GetBinary() const;
  /// PCD: true only when "Ascii" is selected (neither choice keeps the binary form).
  bool GetAscii() const;
  bool GetWriteScalars() const;
  bool GetWriteNormals() const;

private:
  QComboBox* surfaces_;
  QCheckBox* applyTransform_;
  QRadioButton* ascii_;
  QRadioButton* binary_;
  QCheckBox* writeScalars_;
  QCheckBox* writeNormals_;
};

/// "Surface Values": the statistics report of the chosen surface. After a comparison it also
/// offers "Write Inspection Report..." (SetReportAction).
class CSurfaceValuesDialog : public QDialog
{
  Q_OBJECT

public:
  CSurfaceValuesDialog(const C3DScene& scene, int index, QWidget* parent = nullptr);
  QString GetText() const;
  QComboBox* GetSurfaceList() const { return surfaces_; }
  /// Shows the report button, which calls `action` (the dialog stays open).
  void SetReportAction(std::function<void()> action);
  QPushButton* GetReportButton() const { return reportButton_; }

private:
  void ShowSurface(int index);

  const C3DScene& scene_;
  QComboBox* surfaces_;
  QPlainTextEdit* text_;
  QPushButton* reportButton_;
  std::function<void()> reportAction_;
};

/// "Inspection Report": the compared surface (with distances as its point scalars), the surface
/// it was compared with, the tolerance (empty: none), the views and the report folder. OK keeps
/// the dialog open, with a warning, while a value is unusable.
class CInspectionReportDialog : public QDialog
{
  Q_OBJECT

public:
  /// `chooseFolder` asks for a folder (the Browse button); an empty answer changes nothing.
  CInspectionReportDialog(const C3DScene& scene, int compared, int target,
    std::function<QString()> chooseFolder, QWidget* parent = nullptr);

  int GetComparedIndex() const;
  int GetTargetIndex() const;
  std::optional<double> GetTolerance() const;
  std::vector<std::string> GetViews() const;
  std::string GetFolder() const;

  QComboBox* GetComparedList() const { return compared_; }
  QComboBox* GetTargetList() const { return target_; }
  QLineEdit* GetToleranceBox() const { return tolerance_; }
  QLineEdit* GetViewsBox() const { return views_; }
  QLineEdit* GetFolderBox() const { return folder_; }

  void accept() override;

private:
  const C3DScene& scene_;
  QComboBox* compared_;
  QComboBox* target_;
  QLineEdit* tolerance_;
  QLineEdit* views_;
  QLineEdit* folder_;
};

/// "Annotate and Manipulate": picks one surface.
class CSurfaceChoiceDialog : public QDialog
{
  Q_OBJECT

public:
  explicit CSurfaceChoiceDialog(const C3DScene& scene, QWidget* parent = nullptr);
  int GetSurfaceIndex() const;

private:
  QComboBox* surfaces_;
};

/// "Set Marker Sphere Value": one number, shown and read as in the processing dialogs (a
/// decimal point, a decimal comma accepted). OK keeps the dialog open while the text is not a
/// number.
class CMarkerValueDialog : public QDialog
{
  Q_OBJECT

public:
  CMarkerValueDialog(double value, QWidget* parent = nullptr);
  double GetValue() const;
  QLineEdit* GetValueBox() const { return value_; }

  void accept() override;

private:
  QLineEdit* value_;
  double initial_;
};
