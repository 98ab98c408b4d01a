// Kelvora: the small dialogs of the main window.
#include "Dialogs.h"

#include "C3DScene.h"
#include "COperationDialog.h"
#include "InspectionReport.h"
#include "UserMessage.h"

#include <vtkDataArray.h>
#include <vtkPointData.h>
#include <vtkPolyData.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace
{
QDialogButtonBox* addButtons(QDialog* dialog, QVBoxLayout* layout, bool withCancel = true)
{
  auto* buttons = new QDialogButtonBox(
    withCancel ? QDialogButtonBox::Ok | QDialogButtonBox::Cancel : QDialogButtonBox::Ok, dialog);
  // accept is virtual, so a dialog that overrides it gets to check its input here although the
  // connection names QDialog.
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return buttons;
}
} // namespace

//------------------------------------------------------------------------------
void FillSurfaceList(QComboBox* list, const C3DScene& scene)
{
  // The position of an entry is the index of the surface in the scene, and the dialogs return
  // currentIndex as such. The visible number is one higher: surface 0 named "a.stl" reads "1 :
  // a.stl". Sorting or filtering the list would break this link.
  list->clear();
  for (int i = 0; i < scene.GetNumberOfSurfaces(); ++i)
  {
    list->addItem(QString::number(i + 1) + " : " + QString::fromStdString(scene.GetSurfaceName(i)));
  }
}

//------------------------------------------------------------------------------
bool ConfirmDiscard(const C3DScene& scene, const std::vector<int>& indices,
  const std::function<int(QDialog&)>& run, QWidget* parent)
{
  const std::vector<std::string> names = scene.UnsavedSurfaceNames(indices);
  // With nothing unsaved among the given surfaces there is no question to ask, and the caller may
  // go on.
  if (names.empty())
  {
    return true;
  }
  QString text = names.size() == 1
    ? QString("This surface was made or changed by a command and has not been saved:\n")
    : QString("These surfaces were made or changed by commands and have not been saved:\n");
  for (const std::string& name : names)
  {
    text += "\n    " + QString::fromStdString(name);
  }
  text += names.size() == 1 ? "\n\nDiscard it?" : "\n\nDiscard them?";
  QMessageBox box(QMessageBox::Warning, "Unsaved surfaces", text,
    QMessageBox::Discard | QMessageBox::Cancel, parent);
  // Pressing Enter without reading the question keeps the surfaces.
  box.setDefaultButton(QMessageBox::Cancel);
  // Only the Discard button gives consent; closing the box or pressing Escape counts as Cancel.
  // The box is shown through `run`, so the caller decides how it is executed.
  return run(box) == QMessageBox::Discard;
}

//------------------------------------------------------------------------------
CSaveFileDialog::CSaveFileDialog(const C3DScene& scene, QWidget* parent)
  : QDialog(parent)
{
  setWindowTitle("Save File");
  auto* layout = new QVBoxLayout(this);
  surfaces_ = new QComboBox(this);
  FillSurfaceList(surfaces_, scene);
  layout->addWidget(surfaces_);
  applyTransform_ = new QCheckBox("Apply Actor Transform", this);
  applyTransform_->setChecked(true);
  layout->addWidget(applyTransform_);
  ascii_ = new QRadioButton("Ascii", this);
  binary_ = new QRadioButton("Binary", this);
  // Binary at first: the compact form of STL and PCD files, which keeps every digit.
  binary_->setChecked(true);
  auto* fileType = new QButtonGroup(this);
  fileType->addButton(ascii_);
  fileType->addButton(binary_);
  layout->addWidget(ascii_);
  layout->addWidget(binary_);
  writeScalars_ = new QCheckBox("Write Scalars", this);
  writeNormals_ = new QCheckBox("Write Normals", this);
  // What the surface carries is kept unless a box is unticked.
  writeScalars_->setChecked(true);
  writeNormals_->setChecked(true);
  layout->addWidget(writeScalars_);
  layout->addWidget(writeNormals_);
  auto* note = new QLabel(
    "Ascii or Binary chooses the form of STL and PCD files. An unticked Write box leaves the "
    "scalars or normals out of the file, whatever its format.",
    this);
  note->setWordWrap(true);
  layout->addWidget(note);
  addButtons(this, layout);
}

int CSaveFileDialog::GetSurfaceIndex() const
{
  // The index in the scene as it was when the dialog was built, since the list is not refilled
  // later; -1 when there was no surface.
  return surfaces_->currentIndex();
}

bool CSaveFileDialog::GetApplyActorTransform() const
{
  return applyTransform_->isChecked();
}

bool CSaveFileDialog::GetBinary() const
{
  return binary_->isChecked();
}

bool CSaveFileDialog::GetAscii() const
{
  return ascii_->isChecked();
}

bool CSaveFileDialog::GetWriteScalars() const
{
  return writeScalars_->isChecked();
}

bool CSaveFileDialog::GetWriteNormals() const
{
  return writeNormals_->isChecked();
}

//------------------------------------------------------------------------------
CSurfaceValuesDialog::CSurfaceValuesDialog(const C3DScene& scene, int index, QWidget* parent)
  : QDialog(parent)
  , scene_(scene)
{
  setWindowTitle("Surface Values");
  auto* layout = new QVBoxLayout(this);
  surfaces_ = new QComboBox(this);
  FillSurfaceList(surfaces_, scene);
  layout->addWidget(surfaces_);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setMinimumSize(420, 320);
  layout->addWidget(text_);
  QDialogButtonBox* buttons = addButtons(this, layout, false);
  // The action role puts the button in the same row as OK without closing the dialog when it is
  // clicked.
  reportButton_ = buttons->addButton("Write Inspection Report...", QDialogButtonBox::ActionRole);
  // Hidden until SetReportAction provides something to run.
  reportButton_->setVisible(false);
  connect(reportButton_, &QPushButton::clicked, this,
    [this]
    {
      // The action is looked up at the moment of the click, so one that is set after construction
      // takes effect.
      if (reportAction_)
      {
        reportAction_();
      }
    });
  surfaces_->setCurrentIndex(index);
  // The first text is shown by a direct call, because setCurrentIndex sends no signal when the
  // index is already current, as index 0 is after filling the list. Connecting afterwards avoids
  // showing another index twice.
  ShowSurface(index);
  connect(surfaces_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
    &CSurfaceValuesDialog::ShowSurface);
}

void CSurfaceValuesDialog::ShowSurface(int index)
{
  QString text = QString::fromStdString(scene_.GetStatisticsText(index));
  // CR LF pairs become plain line feeds, the line ends that GetText returns as well.
  text.replace("\r\n", "\n");
  text_->setPlainText(text);
}

QString CSurfaceValuesDialog::GetText() const
{
  return text_->toPlainText();
}

void CSurfaceValuesDialog::SetReportAction(std::function<void()> action)
{
  reportAction_ = std::move(action);
  // Passing an empty function hides the button again.
  reportButton_->setVisible(static_cast<bool>(reportAction_));
}

//------------------------------------------------------------------------------
CInspectionReportDialog::CInspectionReportDialog(const C3DScene& scene, int compared, int target,
  std::function<QString()> chooseFolder, QWidget* parent)
  : QDialog(parent)
  , scene_(scene)
{
  setWindowTitle("Inspection Report");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  compared_ = new QComboBox(this);
  FillSurfaceList(compared_, scene);
  // The preselected indices must count surfaces as the scene does, since the lists follow its
  // order.
  compared_->setCurrentIndex(compared);
  form->addRow("Compared surface (distances as scalars):", compared_);
  target_ = new QComboBox(this);
  FillSurfaceList(target_, scene);
  target_->setCurrentIndex(target);
  form->addRow("Compared with:", target_);
  tolerance_ = new QLineEdit(this);
  tolerance_->setPlaceholderText("none: colours span 3 x RMS");
  form->addRow("Tolerance (+-):", tolerance_);
  views_ = new QLineEdit(QString::fromStdString("front,left,top,isometric"), this);
  form->addRow("Views:", views_);
  folder_ = new QLineEdit(this);
  auto* browse = new QPushButton("Browse...", this);
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder_);
  folderRow->addWidget(browse);
  form->addRow("Report folder:", folderRow);
  connect(browse, &QPushButton::clicked, this,
    [this, chooseFolder]
    {
      // A missing chooser or a cancelled choice gives an empty string, which leaves the folder
      // typed so far in place.
      const QString folder = chooseFolder ? chooseFolder() : QString();
      if (!folder.isEmpty())
      {
        folder_->setText(folder);
      }
    });
  layout->addLayout(form);
  auto* note = new QLabel("The folder is replaced once the whole report is written: "
                          "report.html, histogram.png, heatmap_VIEW.png, distances.csv and "
                          "summary.json.",
    this);
  note->setWordWrap(true);
  layout->addWidget(note);
  addButtons(this, layout);
}

int CInspectionReportDialog::GetComparedIndex() const
{
  return compared_->currentIndex();
}

int CInspectionReportDialog::GetTargetIndex() const
{
  return target_->currentIndex();
}

std::optional<double> CInspectionReportDialog::GetTolerance() const
{
  double value = 0;
  // Blank text means that no tolerance is wanted, and unreadable text gives the same result. The
  // sign is not tested here but in accept, so the value is known to be above 0 once OK has gone
  // through.
  if (tolerance_->text().trimmed().isEmpty() || !ParseDialogNumber(tolerance_->text(), value))
  {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> CInspectionReportDialog::GetViews() const
{
  std::vector<std::string> views;
  std::string problem;
  // Text that cannot be parsed falls back to the default views. After a successful OK the same
  // text has already been parsed without a problem, so the typed views are returned.
  return kelvora::ParseReportViews(views_->text().toStdString(), views, problem)
    ? views
    : kelvora::DefaultReportViews();
}

std::string CInspectionReportDialog::GetFolder() const
{
  // Blanks around the path are dropped, so a box holding just blanks counts as empty in accept.
  return folder_->text().trimmed().toStdString();
}

void CInspectionReportDialog::accept()
{
  // Shows the reason and, for a text box, selects its content for retyping. The surface checks
  // pass null because no text box is at fault. Each caller returns afterwards, which keeps the
  // dialog open.
  const auto refuse = [](QLineEdit* box, const std::string& text)
  {
    kelvora::showUserMessage(kelvora::MessageSeverity::Warning, text);
    if (box)
    {
      box->setFocus();
      box->selectAll();
    }
  };
  vtkPolyData* compared = scene_.GetPolyData(GetComparedIndex());
  vtkDataArray* scalars = compared ? compared->GetPointData()->GetScalars() : nullptr;
  // Distances are expected as one double per point. Scalars of another type, such as float, or
  // with several components, such as RGB colours, are therefore refused like missing ones. The
  // null test has to come first.
  if (!scalars || !scalars->IsA("vtkDoubleArray") || scalars->GetNumberOfComponents() != 1)
  {
    refuse(nullptr, "The compared surface carries no distances; compare it first.");
    return;
  }
  if (GetComparedIndex() == GetTargetIndex())
  {
    refuse(nullptr, "Please choose the surface it was compared with.");
    return;
  }
  double tolerance = 0;
  // Blank text skips the check. "0,5" passes as 0.5, while "0", "-1" and "abc" are refused.
  if (!tolerance_->text().trimmed().isEmpty() &&
    (!ParseDialogNumber(tolerance_->text(), tolerance) || !(tolerance > 0)))
  {
    refuse(tolerance_, "Please enter a tolerance greater than 0, or none.");
    return;
  }
  std::vector<std::string> views;
  std::string problem;
  // The parsed list is dropped here, as GetViews parses the text again; what counts is the result
  // and the reason left in `problem`.
  if (!kelvora::ParseReportViews(views_->text().toStdString(), views, problem))
  {
    refuse(views_, "Views: " + problem + ".");
    return;
  }
  // An empty folder gets its own prompt before the folder itself is examined.
  if (GetFolder().empty())
  {
    refuse(folder_, "Please choose the report folder.");
    return;
  }
  // `problem` is reused for the folder; an empty string means that there is no objection to it.
  problem = kelvora::ReportFolderProblem(GetFolder());
  if (!problem.empty())
  {
    refuse(folder_, "Could not write file " + GetFolder() + ": " + problem);
    return;
  }
  QDialog::accept();
}

//------------------------------------------------------------------------------
CSurfaceChoiceDialog::CSurfaceChoiceDialog(const C3DScene& scene, QWidget* parent)
  : QDialog(parent)
{
  setWindowTitle("Annotate and Manipulate");
  auto* layout = new QVBoxLayout(this);
  surfaces_ = new QComboBox(this);
  FillSurfaceList(surfaces_, scene);
  layout->addWidget(surfaces_);
  addButtons(this, layout);
}

int CSurfaceChoiceDialog::GetSurfaceIndex() const
{
  return surfaces_->currentIndex();
}

//------------------------------------------------------------------------------
CMarkerValueDialog::CMarkerValueDialog(double value, QWidget* parent)
  : QDialog(parent)
  , initial_(value)
{
  setWindowTitle("Set Marker Sphere Value");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  // The text reads back as exactly the same double, so pressing OK without typing does not alter
  // the marker's value.
  value_ = new QLineEdit(DialogNumberText(value), this);
  form->addRow("Marker value:", value_);
  layout->addLayout(form);
  addButtons(this, layout);
}

double CMarkerValueDialog::GetValue() const
{
  double value = 0;
  // While the box holds no number, the value that the dialog was opened with is returned.
  return ParseDialogNumber(value_->text(), value) ? value : initial_;
}

void CMarkerValueDialog::accept()
{
  double value = 0;
  // The parsed number is used just for the check; GetValue reads the box again after the dialog
  // has closed.
  if (!ParseDialogNumber(value_->text(), value))
  {
    kelvora::showUserMessage(kelvora::MessageSeverity::Warning, "Please enter a number.");
    value_->setFocus();
    value_->selectAll();
    return;
  }
  QDialog::accept();
}
