#pragma once

#include <QDialog>
#include <QWidget>

#include <optional>
#include <string>

#include "synthesis/Programme.h"
#include "synthesis/ProgrammePresets.h"
#include "synthesis/Sound.h"
#include "synthesis/WaveBuilder.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace ui {

class SpinEdit;

// The keying of a sound drawn as a strip as wide as the widget: the key down as a bar, the key up as a gap, the
// whole sound from its first frame to its last.
class KeyingPicture : public QWidget {
  Q_OBJECT

 public:
  explicit KeyingPicture(QWidget* parent);
  void SetTimeline(synthesis::Timeline timeline);
  const synthesis::Timeline& Shown() const { return timeline_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  synthesis::Timeline timeline_;
};

// The Programme dialog: whether the beacon sends the main window's message (one text, the default) or a programme,
// and the programme, message by message, part by part (synthesis/Programme.h). A part is written as the programme
// file writes it, its kind chosen and the rest typed ("25 s" for a carrier); the HF chain's and the IARU VHF
// beacons' programmes can be loaded in place of the one shown, the HF chain's on its first band only, as
// keyquill-beacon sends it, and the schedule each is sent on is said, for the Schedule dialog. The preview shows
// the selected message's length and its keying, at the sound that Configure sets. A Programme setting that names a
// file is shown as the file holds it. OK stores the programme in one line as the Programme setting (or an empty one
// for the message); a part or a programme that cannot be sent is refused in the dialog, naming it, and
// nothing is stored. Cancel and the title bar store nothing.
class TForm7 : public QDialog {
  Q_OBJECT

 public:
  // Hidden; ends with FormCreate. `sound`: the sound the preview is measured and drawn at.
  TForm7(const synthesis::SoundSettings& sound, QWidget* parent);

  QRadioButton* SingleText;
  QRadioButton* UseProgramme;
  QListWidget* MessageList1;  // "Message 1", "Message 2": the messages sent in turn
  QPushButton* AddMessage;
  QPushButton* RemoveMessage;
  QListWidget* PartList1;  // the selected message's parts in their written form
  QComboBox* PartKind1;    // text, speed, carrier, pause, level, utc, file, hop
  QLineEdit* PartValue1;   // what follows the kind: "VVV DE DL0ABC", "22 wpm", "25 s"
  QPushButton* AddPart;
  QPushButton* ReplacePart;
  QPushButton* RemovePart;
  QPushButton* MoveUp;
  QPushButton* MoveDown;
  QLineEdit* PresetCall;
  SpinEdit* ChainSlot;  // 0: the slot the chain gives the call
  QPushButton* LoadHfChain;
  QLineEdit* Locator;
  QCheckBox* OddMinute;
  QPushButton* LoadVhf;
  QLabel* PresetNote;  // what of a preset loaded is sent, and the schedule it is sent on
  QLabel* Length1;
  KeyingPicture* KeyingPicture1;
  QLabel* ErrorNote;  // what was refused, and why
  QPushButton* OK;
  QPushButton* Cancel;

  void FormCreate();
  void OKClick();
  void AddPartClick();
  void ReplacePartClick();
  void RemovePartClick();
  void MoveUpClick();
  void MoveDownClick();
  void AddMessageClick();
  void RemoveMessageClick();
  void LoadHfChainClick();
  void LoadVhfClick();

  // The programme as the dialog holds it.
  const synthesis::Programme& Shown() const { return programme_; }

 private:
  // The part that the kind and the value spell, to go at `place` (from 1) in the message; nothing, said in
  // ErrorNote with that place, for one that is refused.
  std::optional<synthesis::Part> TypedPart(int place);
  void ShowProgramme(synthesis::Programme programme);
  void ShowMessages(int selected);
  void ShowParts(int selected);
  void PartChosen();
  void ShowPreview();
  void ShowError(const QString& text);
  // Shows the preset's programme, and says what schedule it needs and what else the keeper must do.
  void ShowPreset(const synthesis::Preset& preset, const QString& more);
  void ChoiceChanged();
  synthesis::Message& SelectedMessage();

  synthesis::SoundSettings sound_;
  synthesis::Programme programme_{{synthesis::Message{}}};  // at least one message, perhaps without parts
};

}  // namespace ui
