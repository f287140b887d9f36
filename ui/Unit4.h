#pragma once

#include <QDialog>

#include <vector>

#include "audio/Devices.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace ui {

// The Sound Output dialog: the devices the beacon can be played through, the system default first, with the stored
// choice selected (a stored name that audio::IsOutputDeviceName refuses is shown but cannot be selected). OK stores
// the selected device as the Device setting; Cancel and the title bar store nothing.
// It is made afresh, with the devices listed afresh, each time it is opened: sound cards come and go.
class TForm4 : public QDialog {
  Q_OBJECT

 public:
  TForm4(const std::vector<audio::OutputDevice>& devices, QWidget* parent);  // hidden; ends with FormCreate

  QLabel* Label1;
  QListWidget* ListBox1;  // "description — name" shown, the name as the item's data (empty for the system default)
  QPushButton* OK;
  QPushButton* Cancel;

  void FormCreate();
  void OKClick();

 private:
  QListWidgetItem* AddDevice(const QString& text, const QString& name);
};

}  // namespace ui
