/*
 * Edits a programme, a list of messages made of parts, on the working copy programme_, which
 * reaches the settings file once OK has accepted it. Opening reads the stored value; the buttons
 * and presets then change programme_ and rebuild the lists from it, through the chain
 * ShowProgramme, ShowMessages, ShowParts, then PartChosen and ShowPreview. List rows are therefore
 * used as indexes into programme_, which must hold at least one message. The preview turns the
 * selected message into sound and hands its key timeline to the painted widget. A ProgrammeError
 * caught on the way becomes text in the note at the foot of the dialog.
 */
#include "ui/Unit7.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "schedule/DurationText.h"
#include "settings/IniFile.h"
#include "settings/ProgrammeSetting.h"
#include "settings/SettingsFile.h"
#include "settings/SettingsTable.h"
#include "synthesis/ProgrammePresets.h"
#include "synthesis/ProgrammeSound.h"
#include "synthesis/WaveImage.h"
#include "ui/Application.h"
#include "ui/Controls.h"
#include "ui/SpinEdit.h"
#include "ui/WindowStyle.h"

namespace ui {
namespace {

// The kinds of part, as the written form begins them; "message" is the dialog's list of messages instead.
constexpr std::array<std::string_view, 8> kPartKinds = {"text", "carrier", "pause", "speed",
                                                        "level", "utc",     "file",  "hop"};

// A part in its written form, one line: "carrier 25000 ms".
std::string PartShown(const synthesis::Part& part) {
  // The braces wrap the part in a programme of one message of one part, because WrittenForm takes
  // whole programmes. The line break that ends the written part is dropped so that it does not
  // show in the list.
  std::string written = synthesis::WrittenForm({{{{part}}}});
  if (!written.empty() && written.back() == '\n') written.pop_back();
  return written;
}

// The programme in one line, its parts separated by "; ", as one settings value holds it. A part's text cannot hold
// a ";" or a line break: the written form reads both as the end of a part.
std::string OneLine(const synthesis::Programme& programme) {
  // "text VVV" and "carrier 25000 ms", each ended by a line break, become "text VVV; carrier 25000
  // ms; " and lose the trailing separator below. OKClick relies on ParseProgramme reading the
  // result back to an equal programme.
  std::string written = synthesis::WrittenForm(programme);
  std::string line;
  for (const char c : written) line += c == '\n' ? std::string("; ") : std::string(1, c);
  while (line.ends_with("; ")) line.resize(line.size() - 2);
  return line;
}

// A length in frames as seconds with one decimal: 12.34 seconds' worth of frames reads "12.3 s".
// The cast to double comes before the division, which would otherwise drop the fraction if the
// rate is an integer.
QString Seconds(std::int64_t frame_count) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(frame_count) / synthesis::kFramesPerSecond);
  return text;
}

// What the preview shows of a refusal that ParseProgramme made of one part alone, "part 1, ...": the part's place
// in the dialog instead.
QString Placed(const std::string& refusal, int part, int message, int messages) {
  // A view, so taking the prefix off copies nothing; refusal must outlive it, and the returned
  // QString holds its own copy. With part 3, message 2 and messages 4, "part 1, too long" becomes
  // "Part 3 of message 2, too long"; with a single message the "of message" piece is left out. A
  // refusal without the prefix is kept whole behind the place.
  std::string_view why = refusal;
  if (why.starts_with("part 1, ")) why.remove_prefix(std::string_view("part 1, ").size());
  QString place = QString("Part %1").arg(part);
  if (messages > 1) place += QString(" of message %1").arg(message);
  return place + ", " + QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size()));
}

}  // namespace

// Takes whatever width the layout gives and keeps its height, since a timeline gains detail from
// width alone. At 24 pixels high the bars are 16 high, with 4 free above and below.
KeyingPicture::KeyingPicture(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(24);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Takes the timeline over and asks for a repaint, which Qt does later from the event loop.
// ShowPreview passes an empty one to wipe the picture when a message has nothing to show.
void KeyingPicture::SetTimeline(synthesis::Timeline timeline) {
  timeline_ = std::move(timeline);
  update();
}

void KeyingPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Base));
  // With no frames there is nothing to draw, and the scale below would divide by zero. The
  // background is already filled, so the old picture is gone.
  if (timeline_.frame_count <= 0) return;
  // Each key-down mark begins a bar that its key-up mark ends, scaled so that the whole sound fills the width; a bar
  // narrower than a pixel is drawn a pixel wide, so that no dot goes missing from a long programme's picture.
  const double pixelsPerFrame = static_cast<double>(width()) / static_cast<double>(timeline_.frame_count);
  const QColor bar = palette().color(QPalette::Text);
  // The frame of a key-down still waiting for its key-up; empty between bars. A second key-down in
  // a row replaces the first, and one that is never followed by a key-up draws nothing.
  std::optional<std::int64_t> down;
  for (const synthesis::KeyMark& mark : timeline_.marks) {
    if (mark.down) {
      down = mark.frame;
      continue;
    }
    // A key-up with no key-down before it has no start to draw from.
    if (!down) continue;
    // On a widget 400 pixels wide, 8000 frames give 0.05 pixels a frame: a mark from frame 1000 to
    // 1010 has left 50 and right 50, a width of 0 that the max below raises to 1.
    const int left = static_cast<int>(static_cast<double>(*down) * pixelsPerFrame);
    const int right = static_cast<int>(static_cast<double>(mark.frame) * pixelsPerFrame);
    painter.fillRect(QRect(left, 4, std::max(1, right - left), height() - 8), bar);
    down.reset();
  }
}

// Builds the controls first, then their handlers, names and layout, and fills them last through
// FormCreate. The sound settings are kept for the preview, which needs them to measure how long a
// message lasts and how it is keyed.
TForm7::TForm7(const synthesis::SoundSettings& sound, QWidget* parent)
    : QDialog(parent, kDialogFlags), sound_(sound) {
  setWindowTitle("Programme");
  setFont(WindowFont());
  resize(560, 520);

  SingleText = new QRadioButton("Send the &message of the main window", this);
  UseProgramme = new QRadioButton("Send a &programme, its messages in turn", this);

  MessageList1 = new QListWidget(this);
  MessageList1->setMaximumWidth(110);
  AddMessage = new QPushButton("Add messa&ge", this);
  RemoveMessage = new QPushButton("Remove m&essage", this);
  PartList1 = new QListWidget(this);
  PartKind1 = new QComboBox(this);
  // The list must hold the kinds exactly as the written form spells them: PartChosen picks an
  // entry by that text, and TypedPart puts the chosen entry in front of the value for
  // ParseProgramme.
  for (const std::string_view kind : kPartKinds) PartKind1->addItem(QString::fromUtf8(kind.data(), kind.size()));
  PartValue1 = new QLineEdit(this);
  PartValue1->setPlaceholderText("VVV DE DL0ABC; 25 s; 22 wpm; -10 dB; 14.100 MHz");
  AddPart = new QPushButton("&Add", this);
  ReplacePart = new QPushButton("&Replace", this);
  RemovePart = new QPushButton("Remo&ve", this);
  MoveUp = new QPushButton("&Up", this);
  MoveDown = new QPushButton("&Down", this);

  PresetCall = new QLineEdit(this);
  // The upper bound follows the table of chain stations, so the control allows one slot number per
  // station, and 0 besides.
  ChainSlot = new SpinEdit(0, static_cast<int>(synthesis::kHfChainStations.size()), this);
  LoadHfChain = new QPushButton("Load &HF chain", this);
  Locator = new QLineEdit(this);
  OddMinute = new QCheckBox("&Odd minutes", this);
  LoadVhf = new QPushButton("Load &VHF beacon", this);

  PresetNote = new QLabel(this);
  PresetNote->setWordWrap(true);
  Length1 = new QLabel(this);
  KeyingPicture1 = new KeyingPicture(this);
  ErrorNote = new QLabel(this);
  ErrorNote->setWordWrap(true);
  ErrorNote->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  OK = buttons->button(QDialogButtonBox::Ok);
  Cancel = buttons->button(QDialogButtonBox::Cancel);
  // OK runs OKClick rather than QDialog::accept, so that a refused programme can keep the dialog
  // open. Cancel goes straight to reject: the edits live in programme_ alone and are dropped with
  // the dialog.
  ConnectHandler(OK, &QPushButton::clicked, this, &TForm7::OKClick);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  ConnectHandler(AddPart, &QPushButton::clicked, this, &TForm7::AddPartClick);
  ConnectHandler(ReplacePart, &QPushButton::clicked, this, &TForm7::ReplacePartClick);
  ConnectHandler(RemovePart, &QPushButton::clicked, this, &TForm7::RemovePartClick);
  ConnectHandler(MoveUp, &QPushButton::clicked, this, &TForm7::MoveUpClick);
  ConnectHandler(MoveDown, &QPushButton::clicked, this, &TForm7::MoveDownClick);
  ConnectHandler(AddMessage, &QPushButton::clicked, this, &TForm7::AddMessageClick);
  ConnectHandler(RemoveMessage, &QPushButton::clicked, this, &TForm7::RemoveMessageClick);
  ConnectHandler(LoadHfChain, &QPushButton::clicked, this, &TForm7::LoadHfChainClick);
  ConnectHandler(LoadVhf, &QPushButton::clicked, this, &TForm7::LoadVhfClick);
  // One of the two radio buttons is enough to watch: they share a parent, so Qt makes them
  // exclusive and choosing either one toggles this one.
  ConnectHandler(UseProgramme, &QRadioButton::toggled, this, &TForm7::ChoiceChanged);
  // Choosing another message starts at its first part. The code that rebuilds the lists blocks
  // these two signals and calls the next step itself, so they report selections made outside a
  // rebuild.
  ConnectHandler(MessageList1, &QListWidget::currentRowChanged, this, [this] { ShowParts(0); });
  ConnectHandler(PartList1, &QListWidget::currentRowChanged, this, &TForm7::PartChosen);

  setObjectName("Form7");
  NameControl(*SingleText, "SingleText", "Send the one text typed in the main window, as without a programme");
  NameControl(*UseProgramme, "UseProgramme", "Send the programme below instead of the main window's text");
  NameControl(*MessageList1, "MessageList1", "The messages of the programme, sent one a transmission in turn",
              "Messages");
  NameControl(*AddMessage, "AddMessage", "Add a message after the last, sent in its turn");
  NameControl(*RemoveMessage, "RemoveMessage", "Remove the selected message and its parts");
  NameControl(*PartList1, "PartList1", "The parts of the selected message, sent one after another", "Parts");
  NameControl(*PartKind1, "PartKind1", "What the part does", "Kind of part");
  NameControl(*PartValue1, "PartValue1", "What follows the kind: the text, a length, a speed, a level, a frequency",
              "Part");
  NameControl(*AddPart, "AddPart", "Add the part typed after the last part of the message");
  NameControl(*ReplacePart, "ReplacePart", "Put the part typed in place of the selected part");
  NameControl(*RemovePart, "RemovePart", "Remove the selected part");
  NameControl(*MoveUp, "MoveUp", "Move the selected part one place earlier");
  NameControl(*MoveDown, "MoveDown", "Move the selected part one place later");
  NameControl(*PresetCall, "PresetCall", "The station's call sign, for either preset", "Call");
  NameControl(*ChainSlot, "ChainSlot", "The station's slot in the HF chain, 1 to 18; 0 for the one the chain gives it",
              "Chain slot");
  NameControl(*LoadHfChain, "LoadHfChain",
              "Put the International Beacon Project's programme for the call in place of the programme shown");
  NameControl(*Locator, "Locator", "The station's Maidenhead locator, as JO62QM", "Locator");
  NameControl(*OddMinute, "OddMinute", "The VHF beacon sends in the odd minutes rather than the even ones");
  NameControl(*LoadVhf, "LoadVhf",
              "Put the IARU Region 1 VHF beacon programme for the call and locator in place of the programme shown");
  NameControl(*PresetNote, "PresetNote", "", "Preset");
  NameControl(*Length1, "Length1", "", "Length");
  NameControl(*KeyingPicture1, "KeyingPicture1", "The selected message's keying: the key down as a bar",
              "Keying picture");
  NameControl(*ErrorNote, "ErrorNote", "", "Refused");
  NameControl(*OK, "OK", "Store this choice for the next transmission");
  NameControl(*Cancel, "Cancel", "Close without changing the programme");

  auto* messages = new QVBoxLayout;
  messages->addWidget(new QLabel("Messages:", this));
  messages->addWidget(MessageList1, 1);
  messages->addWidget(AddMessage);
  messages->addWidget(RemoveMessage);
  auto* partButtons = new QVBoxLayout;
  for (QPushButton* button : {AddPart, ReplacePart, RemovePart, MoveUp, MoveDown}) partButtons->addWidget(button);
  partButtons->addStretch(1);
  auto* parts = new QGridLayout;
  parts->addWidget(new QLabel("Parts of the message:", this), 0, 0, 1, 2);
  parts->addWidget(PartList1, 1, 0);
  parts->addLayout(partButtons, 1, 1);
  auto* typed = new QHBoxLayout;
  typed->addWidget(PartKind1);
  typed->addWidget(PartValue1, 1);
  parts->addLayout(typed, 2, 0, 1, 2);
  auto* editing = new QHBoxLayout;
  editing->addLayout(messages);
  editing->addLayout(parts, 1);

  auto* presets = new QGroupBox("Presets", this);
  auto* presetFields = new QGridLayout(presets);
  presetFields->addWidget(new QLabel("Call:", presets), 0, 0);
  presetFields->addWidget(PresetCall, 0, 1);
  presetFields->addWidget(new QLabel("Chain slot:", presets), 0, 2);
  presetFields->addWidget(ChainSlot, 0, 3);
  presetFields->addWidget(LoadHfChain, 0, 4);
  presetFields->addWidget(new QLabel("Locator:", presets), 1, 0);
  presetFields->addWidget(Locator, 1, 1);
  presetFields->addWidget(OddMinute, 1, 2, 1, 2);
  presetFields->addWidget(LoadVhf, 1, 4);
  presetFields->addWidget(PresetNote, 2, 0, 1, 5);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(SingleText);
  layout->addWidget(UseProgramme);
  // The stretch gives spare height to the lists, while the presets, the picture and the notes keep
  // the height they need.
  layout->addLayout(editing, 1);
  layout->addWidget(presets);
  layout->addWidget(Length1);
  layout->addWidget(KeyingPicture1);
  layout->addWidget(ErrorNote);
  layout->addWidget(buttons);

  // Must stay last: it fills and switches controls that have to exist by then.
  FormCreate();
}

// Loads the stored programme and picks the radio button to match: an empty setting means the main
// window's text, and anything else means a programme, even one that can no longer be read.
void TForm7::FormCreate() {
  const std::string stored = settings::Read(settings::IniFile(settings::SettingsPath()), settings::kProgramme);
  // Starts with one empty message rather than none, because SelectedMessage indexes the messages
  // without checking that there are any. It is also what remains when the stored value is refused,
  // as the assignment below then never happens.
  synthesis::Programme programme{{synthesis::Message{}}};
  QString note;
  if (!stored.empty()) {
    try {
      programme = settings::ProgrammeOfSetting(stored, settings::SettingsPath());
      if (settings::NamesAFile(stored))
        note = QString("The programme shown is read from %1, the file the Programme setting names; OK stores it in "
                       "the setting itself in place of the file's name, Cancel keeps the file.")
                   .arg(QString::fromStdString(stored));
    } catch (const synthesis::ProgrammeError& refusal) {
      note = QString("The stored programme cannot be sent: %1. OK stores the one made here in its place.")
                 .arg(QString::fromStdString(refusal.what()));
    }
  }
  // Comes before the radio button is set, so the list's buttons may be enabled wrongly at this
  // point; the ChoiceChanged call below settles them.
  ShowProgramme(std::move(programme));
  (stored.empty() ? SingleText : UseProgramme)->setChecked(true);
  // Called outright because UseProgramme starts unchecked: with SingleText chosen it never
  // toggles, no signal comes, and the programme's controls would stay enabled.
  ChoiceChanged();
  // Last, since the previews run above may have written a refusal of their own into the same note.
  ShowError(note);
}

// Enables or greys the programme's controls together. Switching them all on is too generous for
// Replace, Remove, Up, Down and Remove message, so ShowMessages runs afterwards and sets those by
// the selection. It keeps the current message but returns to its first part. Choosing the main
// window's text leaves programme_ as it is, so switching back loses no edits.
void TForm7::ChoiceChanged() {
  const bool programme = UseProgramme->isChecked();
  for (QWidget* control : std::initializer_list<QWidget*>{
           MessageList1, AddMessage, RemoveMessage, PartList1, PartKind1, PartValue1, AddPart, ReplacePart,
           RemovePart, MoveUp, MoveDown, PresetCall, ChainSlot, LoadHfChain, Locator, OddMinute, LoadVhf,
           KeyingPicture1})
    control->setEnabled(programme);
  // The buttons that depend on the selection as well.
  if (programme) ShowMessages(MessageList1->currentRow());
}

// With no row selected, where Qt gives -1, the first message stands in. The reference points into
// programme_.messages, so do not hold it across adding or removing a message or replacing the
// programme.
synthesis::Message& TForm7::SelectedMessage() {
  const int row = MessageList1->currentRow();
  return programme_.messages[static_cast<std::size_t>(row < 0 ? 0 : row)];
}

// Replaces the whole working copy without asking and selects its first message. The programme
// handed in needs at least one message.
void TForm7::ShowProgramme(synthesis::Programme programme) {
  programme_ = std::move(programme);
  ShowMessages(0);
}

void TForm7::ShowMessages(int selected) {
  {
    // Clearing and refilling the list changes the current row, which would run ShowParts on a
    // half-built list. The blocker ends with this scope, and ShowParts is then called once below.
    const QSignalBlocker quiet(MessageList1);
    MessageList1->clear();
    for (std::size_t m = 0; m < programme_.messages.size(); ++m)
      MessageList1->addItem(QString("Message %1").arg(m + 1));
    // The callers pass a row that exists. One outside the list would leave nothing selected, and
    // SelectedMessage would fall back to the first message.
    MessageList1->setCurrentRow(selected);
  }
  // The last message can never be removed, which keeps programme_ from becoming empty. The radio
  // button is asked as well, because this also runs while the programme's controls are greyed.
  RemoveMessage->setEnabled(UseProgramme->isChecked() && programme_.messages.size() > 1);
  ShowParts(0);
}

// Rebuilds the part list from the selected message, then refreshes what hangs on it: the buttons
// and fields, the length and the picture. The handlers that change parts end here, after the
// change.
void TForm7::ShowParts(int selected) {
  const synthesis::Message& message = SelectedMessage();
  {
    const QSignalBlocker quiet(PartList1);
    PartList1->clear();
    for (const synthesis::Part& part : message.parts) PartList1->addItem(QString::fromStdString(PartShown(part)));
    // The clamp lets callers pass a row that has just gone: after removing the third of three
    // parts, row 2 becomes 1. An empty message must skip it, as std::clamp with an upper bound of
    // -1 below its lower bound of 0 is undefined.
    if (!message.parts.empty())
      PartList1->setCurrentRow(std::clamp(selected, 0, static_cast<int>(message.parts.size()) - 1));
  }
  // The blocked signal would have called this, so it is called by hand; otherwise the buttons and
  // fields would still belong to the earlier selection.
  PartChosen();
  ShowPreview();
}

// Sets the four buttons that act on a selected part and copies that part into the fields. Up needs
// a part before it and Down one after it: with three parts, row 0 allows Down alone and row 2 Up
// alone.
void TForm7::PartChosen() {
  const int row = PartList1->currentRow();
  const bool programme = UseProgramme->isChecked();
  ReplacePart->setEnabled(programme && row >= 0);
  RemovePart->setEnabled(programme && row >= 0);
  MoveUp->setEnabled(programme && row > 0);
  MoveDown->setEnabled(programme && row >= 0 && row + 1 < PartList1->count());
  // With no part selected the fields keep their text, so what was typed can still be added to an
  // empty message.
  if (row < 0) return;
  // The selected part in the fields below, for Replace to take it back changed.
  const QString written = PartList1->item(row)->text();
  // Splits at the first space: "carrier 25000 ms" gives the kind "carrier" and the value "25000
  // ms", and later spaces stay in the value. A part written as a single word is all kind and
  // leaves the value empty.
  const qsizetype space = written.indexOf(' ');
  PartKind1->setCurrentText(space < 0 ? written : written.left(space));
  PartValue1->setText(space < 0 ? QString() : written.mid(space + 1));
}

// Parses the fields as a programme of one part. place is where the part will stand in its message,
// counted from 1, and is used just to word a refusal. On a refusal the note shows why, nullopt
// comes back and programme_ is untouched, so the callers simply return.
std::optional<synthesis::Part> TForm7::TypedPart(int place) {
  const int messages = static_cast<int>(programme_.messages.size());
  const int message = MessageList1->currentRow() + 1;
  const QString value = PartValue1->text().trimmed();
  // Checked before parsing: with a ";" the text would read as more than one part, and taking the
  // front one below would silently lose the rest.
  if (value.contains(';')) {
    ShowError(QString("A part holds no \";\", which would end it: add each part on its own"));
    return std::nullopt;
  }
  try {
    const synthesis::Programme one =
        synthesis::ParseProgramme((PartKind1->currentText() + " " + value).toStdString());
    // Clears an earlier refusal before the caller rebuilds the lists, so that a refusal from the
    // new preview is not wiped.
    ShowError({});
    return one.messages.front().parts.front();
  } catch (const synthesis::ProgrammeError& refusal) {
    ShowError(Placed(refusal.what(), place, message, messages));
    return std::nullopt;
  }
}

void TForm7::AddPartClick() {
  // The reference stays valid across TypedPart, which reads programme_ but does not change it.
  synthesis::Message& message = SelectedMessage();
  const std::optional<synthesis::Part> part = TypedPart(static_cast<int>(message.parts.size()) + 1);
  if (!part) return;
  message.parts.push_back(*part);
  ShowParts(static_cast<int>(message.parts.size()) - 1);
}

void TForm7::ReplacePartClick() {
  const int row = PartList1->currentRow();
  if (row < 0) return;
  const std::optional<synthesis::Part> part = TypedPart(row + 1);
  if (!part) return;
  // Rows and parts match one to one, so the row is the index. The message is looked up again here,
  // once the typed part is known to be good.
  SelectedMessage().parts[static_cast<std::size_t>(row)] = *part;
  ShowParts(row);
}

void TForm7::RemovePartClick() {
  const int row = PartList1->currentRow();
  if (row < 0) return;
  auto& parts = SelectedMessage().parts;
  parts.erase(parts.begin() + row);
  // The same row now holds the part that followed, so pressing Remove again goes on down the list;
  // after the last part, ShowParts steps back to the one before.
  ShowParts(row);
}

void TForm7::MoveUpClick() {
  const int row = PartList1->currentRow();
  if (row <= 0) return;
  auto& parts = SelectedMessage().parts;
  std::swap(parts[static_cast<std::size_t>(row)], parts[static_cast<std::size_t>(row - 1)]);
  // The selection follows the moved part, so repeated presses carry it further up; at row 0 the
  // check above stops it.
  ShowParts(row - 1);
}

void TForm7::MoveDownClick() {
  const int row = PartList1->currentRow();
  auto& parts = SelectedMessage().parts;
  // The size is cast to int so that the comparison stays signed, as row can be -1.
  if (row < 0 || row + 1 >= static_cast<int>(parts.size())) return;
  std::swap(parts[static_cast<std::size_t>(row)], parts[static_cast<std::size_t>(row + 1)]);
  ShowParts(row + 1);
}

void TForm7::AddMessageClick() {
  // The new message has no parts. The preview says so, and OKClick refuses to store the programme
  // until it has one or is removed.
  programme_.messages.emplace_back();
  ShowMessages(static_cast<int>(programme_.messages.size()) - 1);
}

void TForm7::RemoveMessageClick() {
  if (programme_.messages.size() < 2) return;
  const int row = MessageList1->currentRow();
  programme_.messages.erase(programme_.messages.begin() + row);
  // The message that moves into the gap is selected, or the new last one: removing row 2 of three
  // leaves rows 0 and 1, and min(2, 1) gives 1.
  ShowMessages(std::min(row, static_cast<int>(programme_.messages.size()) - 1));
}

void TForm7::LoadHfChainClick() {
  try {
    // A refused call or slot throws before anything is shown, so the programme being edited
    // survives a failed load.
    const synthesis::Preset chain =
        synthesis::HfChainPreset(PresetCall->text().trimmed().toStdString(), ChainSlot->ValueInRange());
    // Shows the programme cut down to its first band, while the warning is worded from the uncut
    // chain, which still has the bands that are left out.
    ShowPreset(synthesis::OnFirstBandOnly(chain),
               " " + QString::fromStdString(settings::Capitalized(synthesis::FirstBandOnlyWarning(
                   chain, "band hops need a rig that Keyquill keys through CAT, which the window cannot do yet "
                          "(keyquill-beacon can)"))) + ".");
  } catch (const synthesis::ProgrammeError& refusal) {
    ShowError(QString::fromStdString(refusal.what()));
  }
}

void TForm7::LoadVhfClick() {
  try {
    const std::string locator = Locator->text().trimmed().toStdString();
    // Checked ahead of building the preset, so a refused locator leaves the programme shown as it
    // was.
    synthesis::CheckLocator(locator);
    ShowPreset(synthesis::VhfPreset(PresetCall->text().trimmed().toStdString(), locator, OddMinute->isChecked()),
               {});
  } catch (const synthesis::ProgrammeError& refusal) {
    ShowError(QString::fromStdString(refusal.what()));
  }
}

// Puts a preset in the editor and tells the user which schedule it needs. Neither is stored here:
// the programme waits for OK, and the schedule has to be entered in its own dialog. more is added
// to the note as it stands, so the caller supplies the leading space.
void TForm7::ShowPreset(const synthesis::Preset& preset, const QString& more) {
  ShowProgramme(preset.programme);
  ShowError({});
  // The window sends on the schedule that File → Schedule... stores, which the preset's must become.
  const auto duration = [](std::int32_t seconds) {
    return QString::fromStdString(schedule::FormatDuration(std::chrono::seconds(seconds)));
  };
  // Names the first of the preset's offsets, so the list must not be empty.
  PresetNote->setText(QString("Send it on the clock (File → Schedule...): period %1, offset %2, slot %3.")
                          .arg(duration(preset.schedule.cycle_s), duration(preset.schedule.offsets_s.front()),
                               duration(preset.schedule.slot_s)) +
                      more);
  PresetNote->setAccessibleDescription(PresetNote->text());
}

// Measures the selected message by building its sound, so the length and picture come from the
// same synthesis code and settings rather than from an estimate. It runs after each rebuild of the
// part list.
void TForm7::ShowPreview() {
  const synthesis::Message& message = SelectedMessage();
  const QString subject = programme_.messages.size() > 1
                              ? QString("Message %1 of %2").arg(MessageList1->currentRow() + 1).arg(
                                    programme_.messages.size())
                              : QString("The programme");
  // An empty message is a normal stage of editing, so it gets a plain hint instead of a refusal,
  // and no sound is built from it.
  if (message.parts.empty()) {
    Length1->setText(subject + " has no parts yet: add one");
    KeyingPicture1->SetTimeline({});
    return;
  }
  try {
    // Live fields as they would read now; a stale file's fixed text is what the preview measures then.
    std::vector<synthesis::FieldNote> notes;
    // Fields are filled in with the current time, so the length of a message with live fields can
    // differ from one preview to the next. What is collected in notes is not shown here.
    const synthesis::ProgrammeSound sound(
        synthesis::ResolveFields(message, std::chrono::system_clock::now(), sound_.characters, notes), sound_);
    Length1->setText(subject + " lasts " + Seconds(sound.FrameCount()));
    KeyingPicture1->SetTimeline(sound.KeyTimeline());
  } catch (const synthesis::ProgrammeError& refusal) {
    Length1->setText(subject + " cannot be sent");
    // Without this the picture would still show the keying of the message before.
    KeyingPicture1->SetTimeline({});
    ShowError(QString::fromStdString(refusal.what()));
  }
  Length1->setAccessibleDescription(Length1->text());
}

void TForm7::ShowError(const QString& text) {
  ErrorNote->setText(text);
  // Empty text hides the label, so it takes no room in the layout; this is how the other methods
  // clear a message.
  ErrorNote->setVisible(!text.isEmpty());
  // Read out after the line's name; selectable, so that it can be copied.
  ErrorNote->setAccessibleDescription(text);
}

// Checks everything before closing: each refusal returns ahead of accept, which leaves the dialog
// open with its edits. With the main window's text chosen, value stays empty and overwrites a
// stored programme, which FormCreate then reads as that choice.
void TForm7::OKClick() {
  std::string value;
  if (UseProgramme->isChecked()) {
    // Read back as the main window and keyquill-beacon will read it, so that what is stored is what is sent.
    for (std::size_t m = 0; m < programme_.messages.size(); ++m) {
      // Looked for before the programme is written out, so that the refusal can name the message.
      // The first empty one is reported.
      if (!programme_.messages[m].parts.empty()) continue;
      ShowError(programme_.messages.size() > 1
                    ? QString("Message %1 has no parts: add one, or remove the message").arg(m + 1)
                    : QString("The programme has no parts: add one, or choose the message of the main window"));
      return;
    }
    value = OneLine(programme_);
    try {
      // Compares the parsed line with the programme in memory, so a part that the one-line form
      // would change or split is refused instead of being stored differently. The throw lands in
      // the catch below, like a refusal by the parser itself.
      if (synthesis::ParseProgramme(value) != programme_)
        throw synthesis::ProgrammeError("the programme does not read back as it is shown");
      synthesis::CheckFieldFiles(programme_);
    } catch (const synthesis::ProgrammeError& refusal) {
      ShowError(QString::fromStdString(refusal.what()));
      return;
    }
  }
  // Closed first, then written: a write that fails (the error box tells) cannot keep the dialog open.
  accept();
  ShowingFailures([&value] {
    settings::IniFile ini(settings::SettingsPath());
    settings::Write(ini, settings::kProgramme, value);
  });
}

}  // namespace ui
