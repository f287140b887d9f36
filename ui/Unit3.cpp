#include "ui/Unit3.h"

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

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent, kDialogFlags) {
  setWindowTitle("Help");
  setFixedSize(264, 282);
  setFont(WindowFont());

  Memo1 = new QPlainTextEdit(this);
  Memo1->setGeometry(rect());
  Memo1->setReadOnly(true);
  Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The lines were written for a memo that keeps its text a pixel or two from its border, not Qt's 4 px; and a
  // memo that wraps its lines has nothing to scroll sideways.
  Memo1->document()->setDocumentMargin(1);
  Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  QPalette tooltipColours = Memo1->palette();
  tooltipColours.setColor(QPalette::Base, tooltipColours.color(QPalette::ToolTipBase));
  tooltipColours.setColor(QPalette::Text, tooltipColours.color(QPalette::ToolTipText));
  Memo1->setPalette(tooltipColours);
  Memo1->setPlainText(kHelpLines.join('\n'));
  setObjectName("Form3");
  NameControl(*Memo1, "Memo1", "How to use Keyquill", "Help text");
}

}  // namespace ui
