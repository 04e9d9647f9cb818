/*
 * Checks the mail texts in five languages: a language tag picks a set of texts, and greeting and
 * fillText turn its templates into finished lines. Exact strings are compared, so rewording a
 * template can need a change here too. The last test walks a hand-written field list, which has to
 * grow with MailTexts for a new text to be covered.
 */
#include "server/mail/mail_texts.h"

#include <gtest/gtest.h>

namespace tvn {
namespace {

TEST(MailTexts, LanguageRule) {
  struct Case {
    const char* tag;
    const char* code;
  };
  // The part before the separator decides, in either letter case and with - or _. An empty first
  // part, as in "-de", gives English even though a known language follows.
  const Case cases[] = {{"fr-CA", "fr"}, {"de-AT", "de"}, {"DE_de", "de"}, {"it", "it"},
                        {"ES", "es"},    {"pt-BR", "en"}, {"", "en"},      {"-de", "en"},
                        {"en-GB", "en"}, {"d", "en"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(mailLangCode(c.tag), c.code);
    // Comparing addresses shows that both tags reach the same object, not merely equal texts.
    EXPECT_EQ(&mailTextsFor(c.tag), &mailTextsFor(c.code));
  }
  EXPECT_EQ(mailTextsFor("fr-CA").DoneSubject, "Votre retour sur %s a été traité");
}

TEST(MailTexts, GreetingLines) {
  struct Case {
    const char* lang;
    const char* line;
  };
  for (const Case& c : {Case{"en", "Hello,"}, Case{"de", "Hallo,"}, Case{"fr", "Bonjour,"},
                        Case{"it", "Ciao,"}, Case{"es", "Hola:"}}) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(greeting(mailTextsFor(c.lang).Hello, ""), c.line);
    // A blank name counts as no name, so no gap is left before the comma.
    EXPECT_EQ(greeting(mailTextsFor(c.lang).Hello, " \t"), c.line);
  }
  EXPECT_EQ(greeting(mailTextsFor("en").Hello, " Ann "), "Hello Ann,");
}

TEST(MailTexts, PlaceholdersByPosition) {
  EXPECT_EQ(fillText(mailTextsFor("de").KnownIntro, "Login hängt", "Shop"),
            "das Problem „Login hängt“ bei Shop, bei dem du „Betrifft mich auch“ angegeben hast, "
            "ist jetzt behoben.");
  EXPECT_EQ(fillText("%s and %s", "x"), "x and x");
  // An argument holding a placeholder stays as it is.
  EXPECT_EQ(fillText(mailTextsFor("en").KnownIntro, "%[2]s", "Shop"),
            "the issue “%[2]s” on Shop, which you marked with “Affects me too”, has now been "
            "resolved.");
}

TEST(MailTexts, EveryLanguageHasEveryText) {
  for (const char* lang : {"en", "de", "fr", "it", "es"}) {
    SCOPED_TRACE(lang);
    const MailTexts& t = mailTextsFor(lang);
    for (std::string_view v :
         {t.Hello,          t.DoneSubject,   t.DoneIntro,    t.ReplySubject, t.ReplyIntro,
          t.YourReport,     t.SeeWidget,     t.Footer,       t.TestSubject,  t.TestBody,
          t.UnsubTitle,     t.UnsubIntro,    t.UnsubThis,    t.UnsubAll,     t.UnsubDone,
          t.UnsubDoneAll,   t.UnsubInvalid,  t.KnownSubject, t.KnownIntro,   t.KnownFooter,
          t.UnsubThisKnown, t.UnsubDoneKnown})
      EXPECT_FALSE(v.empty());
    // Word order may differ between languages, so title and project name are placed by number and
    // both must appear.
    EXPECT_NE(t.KnownIntro.find("%[1]s"), std::string_view::npos);
    EXPECT_NE(t.KnownIntro.find("%[2]s"), std::string_view::npos);
  }
  EXPECT_EQ(mailTextsFor("it").SeeWidget,
            "Puoi vedere in qualsiasi momento lo stato delle tue segnalazioni nel widget di "
            "feedback sulla pagina («Le mie segnalazioni»).");
}

}  // namespace
}  // namespace tvn
