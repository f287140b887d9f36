#pragma once

#include <QString>

#include "synthesis/MorseEncoder.h"

namespace ui {

// What the warning mark says of the characters of `text` that will not sound with `set`; empty when all sound.
// Each character is named once, in order of first appearance. Those that the punctuation set would send come
// first, followed by `punctuationChoice` in brackets (where to choose it); those that no choice sends follow, marked
// "never sent" where both kinds are named:
// "Will not sound: / (File → Send Punctuation and Prosigns); ä (never sent)".
QString SkippedCharactersWarning(const QString& text, synthesis::CharacterSet set, const QString& punctuationChoice);

}  // namespace ui
