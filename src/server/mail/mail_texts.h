#pragma once
// The texts the server itself writes in five languages: the mails to testers
// and the unsubscribe pages. Everything else the server says is English.
#include <string>
#include <string_view>

namespace tvn {

struct MailTexts {
  std::string_view Hello, DoneSubject, DoneIntro, ReplySubject, ReplyIntro, YourReport, SeeWidget,
      Footer, TestSubject, TestBody, UnsubTitle, UnsubIntro, UnsubThis, UnsubAll, UnsubDone,
      UnsubDoneAll, UnsubInvalid, KnownSubject, KnownIntro, KnownFooter, UnsubThisKnown,
      UnsubDoneKnown;
};

// The texts of a language tag: lower-cased, cut before the first "-" or "_"
// after its first character; English when the language is not one of ours.
const MailTexts& mailTextsFor(std::string_view lang);
// The language code mailTextsFor settles on ("en" for any unknown tag).
std::string mailLangCode(std::string_view lang);

// The Hello text with the trimmed name in its place; without a name the
// punctuation follows the word directly.
std::string greeting(std::string_view hello, std::string_view name);

// Puts the arguments into "%s" (one) or "%[1]s"/"%[2]s" (two) placeholders.
std::string fillText(std::string_view text, std::string_view first, std::string_view second = {});

}  // namespace tvn
