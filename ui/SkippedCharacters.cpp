#include "ui/SkippedCharacters.h"

#include <QStringList>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "synthesis/MessageText.h"

namespace ui {

QString SkippedCharactersWarning(const QString& text, synthesis::CharacterSet set, const QString& punctuationChoice) {
  using synthesis::CharacterSet;
  const synthesis::MessageText message = synthesis::FromUtf8(text.toStdString());
  std::string sentWithPunctuation;
  std::string neverSent;
  if (set == CharacterSet::WithPunctuation) {
    neverSent = synthesis::SkippedCharacterList(message, set);
  } else {
    // Without punctuation every skipped span is one character. One that sounds once punctuation is chosen ("/", or
    // the brackets of "<AR>") is named with that choice, even where it also stands in a "<XY>" that never sounds:
    // choosing it then names that "<XY>".
    const std::vector<synthesis::TextSpan> skipped = synthesis::SkippedCharacters(message.bytes, set);
    const std::vector<synthesis::TextSpan> stillSkipped =
        synthesis::SkippedCharacters(message.bytes, CharacterSet::WithPunctuation);
    std::set<std::string> sentByTheChoice;
    for (const synthesis::TextSpan& span : skipped) {
      const bool stillSkippedThere = std::any_of(stillSkipped.begin(), stillSkipped.end(), [&](const auto& still) {
        return still.first <= span.first && span.first < still.first + still.length;
      });
      if (!stillSkippedThere) sentByTheChoice.insert(message.characters[span.first]);
    }
    // Each kind as a text of its own, so that it is named as every skipped character is.
    synthesis::MessageText sentText;
    synthesis::MessageText neverSentText;
    for (const synthesis::TextSpan& span : skipped) {
      const bool sent = sentByTheChoice.contains(message.characters[span.first]);
      synthesis::MessageText& kind = sent ? sentText : neverSentText;
      kind.bytes += message.bytes[span.first];
      kind.characters.push_back(message.characters[span.first]);
    }
    sentWithPunctuation = synthesis::SkippedCharacterList(sentText, set);
    neverSent = synthesis::SkippedCharacterList(neverSentText, set);
  }

  QStringList kinds;
  if (!sentWithPunctuation.empty())
    kinds << QString::fromStdString(sentWithPunctuation) + " (" + punctuationChoice + ")";
  if (!neverSent.empty())
    kinds << QString::fromStdString(neverSent) + (sentWithPunctuation.empty() ? "" : " (never sent)");
  return kinds.isEmpty() ? QString() : "Will not sound: " + kinds.join("; ");
}

}  // namespace ui
