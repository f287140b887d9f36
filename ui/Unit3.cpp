#include "ui/Unit3.h"

#include <QEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QStringList>

#include "ui/Controls.h"
#include "ui/WindowStyle.h"

namespace ui {
namespace {

// One entry per line; the blanks at the ends of some lines are part of the text.
const QStringList kHelpLines = {
    "",
    "Keyquill is used to generate WAVE files of up to",
    "40 characters in length. Type in the text to be",
    "converted and then click the 'Start' button.",
    "",
    "Use the \"Configure\" menu to set the Morse tone",
    "and speed and to adjust the volume of the ",
    "soundcard left and right channels.  After making ",
    "any changes, use the Start button to update ",
    "the WAVE file.",
    "",
    "The primary purpose of Keyquill is to serve as a",
    "beacon or CW Ident so the sound is repeated at the",
    "set interval (1 - 180 minutes).",
    "",
    "",
    "Keyquill 1.2, December 2026, by its developers.",
    "Bug reports: the Keyquill issue tracker.",
    "",
};

// A memo in the tooltip's colours, a pair that every desktop theme, dark ones too, makes readable together: text and
// background are taken from that pair in every colour group, and taken again whenever the palette changes, as when
// the desktop switches to a dark theme while the program runs.
class TooltipColouredMemo : public QPlainTextEdit {
 public:
  explicit TooltipColouredMemo(QWidget* parent) : QPlainTextEdit(parent) { TakeTooltipColours(); }

 protected:
  void changeEvent(QEvent* event) override {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) TakeTooltipColours();
  }

 private:
  // Setting the colours it already has changes nothing, so the palette change this makes ends here.
  void TakeTooltipColours() {
    QPalette colours = palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      colours.setColor(group, QPalette::Base, colours.color(group, QPalette::ToolTipBase));
      colours.setColor(group, QPalette::Text, colours.color(group, QPalette::ToolTipText));
    }
    setPalette(colours);
  }
};

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent, kDialogFlags) {
  setWindowTitle("Help");
  setFixedSize(264, 282);
  setFont(WindowFont());

  Memo1 = new TooltipColouredMemo(this);
  Memo1->setGeometry(rect());
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The lines were written for a memo that keeps its text a pixel or two from its border, not Qt's 4 px; and a
  // memo that wraps its lines has nothing to scroll sideways.
  Memo1->document()->setDocumentMargin(1);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo1->setPlainText(kHelpLines.join('\n'));
  setObjectName("Form3");
  NameControl(*Memo1, "Memo1", "How to use Keyquill", "Help text");
}

}  // namespace ui
