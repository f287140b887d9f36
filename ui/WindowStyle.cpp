#include "ui/WindowStyle.h"

#include <QFontDatabase>
#include <QString>
#include <QStringList>

namespace ui {
namespace {

// A family the font database lists, alone or as "Family [Foundry]" when several foundries make it.
bool Installed(const QStringList& families, const QString& family) {
  for (const QString& listed : families) {
    if (listed == family || listed.startsWith(family + " [")) return true;
  }
  return false;
}

}  // namespace

QFont WindowFont() {
  // The windows' pixel layout was drawn for "MS Sans Serif". Where it is missing, fontconfig's sans serif face,
  // DejaVu Sans, is about a sixth wider: the longest Help line takes 284 px of the memo's 258 and wraps, and
  // "Resume" and "Mins" outgrow their controls. DejaVu Sans Condensed (Debian's fonts-dejavu-extra) fits them:
  // that line takes 256 px. Where neither is installed, Qt takes fontconfig's sans serif face.
  // The face is asked for by the name it is installed under: a name Qt does not find costs a search through every
  // font on the desktop before any substitute is tried, while the main window is being made.
  static const QString family = [] {
    const QStringList families = QFontDatabase::families();
    for (const QString face : {"MS Sans Serif", "DejaVu Sans Condensed"}) {
      if (Installed(families, face)) return face;
    }
    return QString("MS Sans Serif");
  }();
  QFont font(family, 8);
  font.setStyleHint(QFont::SansSerif);
  return font;
}

}  // namespace ui
