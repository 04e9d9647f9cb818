/*
 * Holds the wording of the tester mails and of the unsubscribe pages in five languages and turns
 * it into text for one reader. A language tag is cut to its first part by mailLangCode, with
 * English for unknown ones, and mailTextsFor returns the matching set. The placeholders in that
 * set are filled by fillText, or by greeting for the Hello line, which also copes with an empty
 * name. The sets are compile-time constants, so the functions share no changing state.
 */
#include "server/mail/mail_texts.h"

#include <array>
#include <utility>

#include "base/utf8.h"

namespace tvn {
namespace {

// The sets name their fields in the order the struct declares them, which C++ requires of
// designated initialisers. Texts with one argument use %s; KnownIntro has two and numbers them,
// the title of the issue first and the site second, so a translation may swap them. The intros of
// the mails start in lower case because they carry on the sentence begun by the greeting.
constexpr MailTexts kEn{
    .Hello = "Hello %s,",
    .DoneSubject = "Your feedback on %s has been resolved",
    .DoneIntro = "thank you for your feedback on %s – it has now been resolved.",
    .ReplySubject = "Reply to your feedback on %s",
    .ReplyIntro = "the team behind %s has replied to your feedback:",
    .YourReport = "Your feedback:",
    .SeeWidget =
        "You can see the status of your reports at any time in the feedback widget on "
        "the page (“My reports”).",
    .Footer =
        "You are receiving this email because you entered your address when sending "
        "feedback. Unsubscribe:",
    .TestSubject = "Test from Talvenor",
    .TestBody = "Email delivery from Talvenor works.",
    .UnsubTitle = "Unsubscribe",
    .UnsubIntro = "Do you no longer want to receive emails about your feedback?",
    .UnsubThis = "Stop emails about this report",
    .UnsubAll = "Stop all emails from this project",
    .UnsubDone = "Done – you will no longer receive emails about this report.",
    .UnsubDoneAll = "Done – you will no longer receive emails from this project.",
    .UnsubInvalid = "This link is invalid or the report no longer exists.",
    .KnownSubject = "A known issue on %s has been resolved",
    .KnownIntro =
        "the issue “%[1]s” on %[2]s, which you marked with “Affects me too”, has now "
        "been resolved.",
    .KnownFooter =
        "You are receiving this email because you entered your address with “Affects "
        "me too”. Unsubscribe:",
    .UnsubThisKnown = "Stop emails about this issue",
    .UnsubDoneKnown = "Done – you will no longer receive emails about this issue.",
};

// Addresses the reader informally with "du"; new texts must keep to it. The names in quotation
// marks repeat labels the reader knows from the page, so they have to match the wording shown
// there.
constexpr MailTexts kDe{
    .Hello = "Hallo %s,",
    .DoneSubject = "Deine Meldung zu %s ist erledigt",
    .DoneIntro = "danke für dein Feedback zu %s – es ist jetzt erledigt.",
    .ReplySubject = "Antwort auf deine Meldung zu %s",
    .ReplyIntro = "das Team hinter %s hat auf deine Meldung geantwortet:",
    .YourReport = "Deine Meldung:",
    .SeeWidget =
        "Den Stand deiner Meldungen siehst du jederzeit im Feedback-Widget auf der Seite "
        "(„Meine Meldungen“).",
    .Footer =
        "Du bekommst diese Mail, weil du beim Feedback deine Adresse angegeben hast. "
        "Abmelden:",
    .TestSubject = "Test von Talvenor",
    .TestBody = "Der E-Mail-Versand von Talvenor funktioniert.",
    .UnsubTitle = "Abmelden",
    .UnsubIntro = "Möchtest du keine Mails mehr zu deinem Feedback bekommen?",
    .UnsubThis = "Keine Mails mehr zu dieser Meldung",
    .UnsubAll = "Keine Mails mehr von diesem Projekt",
    .UnsubDone = "Erledigt – du bekommst keine Mails mehr zu dieser Meldung.",
    .UnsubDoneAll = "Erledigt – du bekommst keine Mails mehr von diesem Projekt.",
    .UnsubInvalid = "Dieser Link ist ungültig oder die Meldung gibt es nicht mehr.",
    .KnownSubject = "Ein bekanntes Problem bei %s ist behoben",
    .KnownIntro =
        "das Problem „%[1]s“ bei %[2]s, bei dem du „Betrifft mich auch“ angegeben hast, "
        "ist jetzt behoben.",
    .KnownFooter =
        "Du bekommst diese Mail, weil du bei „Betrifft mich auch“ deine Adresse "
        "angegeben hast. Abmelden:",
    .UnsubThisKnown = "Keine Mails mehr zu diesem Problem",
    .UnsubDoneKnown = "Erledigt – du bekommst keine Mails mehr zu diesem Problem.",
};

// Addresses the reader formally with "vous", unlike the German, Italian and Spanish sets. Here a
// space belongs before a colon; the clean-up in greeting does not touch it, as it sees only the
// Hello text.
constexpr MailTexts kFr{
    .Hello = "Bonjour %s,",
    .DoneSubject = "Votre retour sur %s a été traité",
    .DoneIntro = "merci pour votre retour sur %s – il a maintenant été traité.",
    .ReplySubject = "Réponse à votre retour sur %s",
    .ReplyIntro = "l’équipe de %s a répondu à votre retour :",
    .YourReport = "Votre retour :",
    .SeeWidget =
        "Vous pouvez suivre l’état de vos signalements à tout moment dans le widget de "
        "feedback de la page (« Mes signalements »).",
    .Footer =
        "Vous recevez cet e-mail car vous avez indiqué votre adresse en envoyant un retour. "
        "Se désabonner :",
    .TestSubject = "Test d’Talvenor",
    .TestBody = "L’envoi d’e-mails d’Talvenor fonctionne.",
    .UnsubTitle = "Se désabonner",
    .UnsubIntro = "Vous ne souhaitez plus recevoir d’e-mails au sujet de votre retour ?",
    .UnsubThis = "Plus d’e-mails pour ce signalement",
    .UnsubAll = "Plus d’e-mails de ce projet",
    .UnsubDone = "C’est fait – vous ne recevrez plus d’e-mails pour ce signalement.",
    .UnsubDoneAll = "C’est fait – vous ne recevrez plus d’e-mails de ce projet.",
    .UnsubInvalid = "Ce lien n’est pas valide ou le signalement n’existe plus.",
    .KnownSubject = "Un problème connu sur %s a été résolu",
    .KnownIntro =
        "le problème « %[1]s » sur %[2]s, pour lequel vous avez indiqué « Moi aussi », "
        "a maintenant été résolu.",
    .KnownFooter =
        "Vous recevez cet e-mail car vous avez indiqué votre adresse avec « Moi "
        "aussi ». Se désabonner :",
    .UnsubThisKnown = "Plus d’e-mails pour ce problème",
    .UnsubDoneKnown = "C’est fait – vous ne recevrez plus d’e-mails pour ce problème.",
};

// Addresses the reader informally with "tu".
constexpr MailTexts kIt{
    .Hello = "Ciao %s,",
    .DoneSubject = "La tua segnalazione su %s è stata risolta",
    .DoneIntro = "grazie per il tuo feedback su %s – ora è stato risolto.",
    .ReplySubject = "Risposta alla tua segnalazione su %s",
    .ReplyIntro = "il team di %s ha risposto alla tua segnalazione:",
    .YourReport = "La tua segnalazione:",
    .SeeWidget =
        "Puoi vedere in qualsiasi momento lo stato delle tue segnalazioni nel widget di "
        "feedback sulla pagina («Le mie segnalazioni»).",
    .Footer =
        "Ricevi questa e-mail perché hai indicato il tuo indirizzo inviando il feedback. "
        "Annulla l’iscrizione:",
    .TestSubject = "Test da Talvenor",
    .TestBody = "L’invio di e-mail di Talvenor funziona.",
    .UnsubTitle = "Annulla iscrizione",
    .UnsubIntro = "Non vuoi più ricevere e-mail sul tuo feedback?",
    .UnsubThis = "Nessuna e-mail per questa segnalazione",
    .UnsubAll = "Nessuna e-mail da questo progetto",
    .UnsubDone = "Fatto – non riceverai più e-mail su questa segnalazione.",
    .UnsubDoneAll = "Fatto – non riceverai più e-mail da questo progetto.",
    .UnsubInvalid = "Questo link non è valido o la segnalazione non esiste più.",
    .KnownSubject = "Un problema noto su %s è stato risolto",
    .KnownIntro =
        "il problema «%[1]s» su %[2]s, per cui hai indicato «Riguarda anche me», ora è "
        "stato risolto.",
    .KnownFooter =
        "Ricevi questa e-mail perché hai indicato il tuo indirizzo con «Riguarda anche "
        "me». Annulla l’iscrizione:",
    .UnsubThisKnown = "Nessuna e-mail per questo problema",
    .UnsubDoneKnown = "Fatto – non riceverai più e-mail su questo problema.",
};

// Addresses the reader informally as well. Hello ends in a colon here, not a comma, which is why
// greeting has to tidy up both marks.
constexpr MailTexts kEs{
    .Hello = "Hola %s:",
    .DoneSubject = "Tu reporte sobre %s está resuelto",
    .DoneIntro = "gracias por tu feedback sobre %s: ya está resuelto.",
    .ReplySubject = "Respuesta a tu reporte sobre %s",
    .ReplyIntro = "el equipo de %s ha respondido a tu reporte:",
    .YourReport = "Tu reporte:",
    .SeeWidget =
        "Puedes ver el estado de tus reportes en cualquier momento en el widget de "
        "feedback de la página («Mis reportes»).",
    .Footer =
        "Recibes este correo porque indicaste tu dirección al enviar el feedback. Darte de "
        "baja:",
    .TestSubject = "Prueba de Talvenor",
    .TestBody = "El envío de correos de Talvenor funciona.",
    .UnsubTitle = "Darse de baja",
    .UnsubIntro = "¿Ya no quieres recibir correos sobre tu feedback?",
    .UnsubThis = "No más correos sobre este reporte",
    .UnsubAll = "No más correos de este proyecto",
    .UnsubDone = "Listo: ya no recibirás correos sobre este reporte.",
    .UnsubDoneAll = "Listo: ya no recibirás correos de este proyecto.",
    .UnsubInvalid = "Este enlace no es válido o el reporte ya no existe.",
    .KnownSubject = "Un problema conocido en %s está resuelto",
    .KnownIntro =
        "el problema «%[1]s» en %[2]s, en el que indicaste «A mí también me pasa», ya "
        "está resuelto.",
    .KnownFooter =
        "Recibes este correo porque indicaste tu dirección con «A mí también me pasa». "
        "Darte de baja:",
    .UnsubThisKnown = "No más correos sobre este problema",
    .UnsubDoneKnown = "Listo: ya no recibirás correos sobre este problema.",
};

// A new language needs its set, an entry here and a larger array size. Its name must be in lower
// case and without "-" or "_": mailLangCode lowers and cuts the tag before comparing, so an entry
// "pt-br" would never be found. The sets live as long as the program, so pointers and references
// to them stay valid.
constexpr std::array<std::pair<std::string_view, const MailTexts*>, 5> kByLang{{
    {"en", &kEn},
    {"de", &kDe},
    {"fr", &kFr},
    {"it", &kIt},
    {"es", &kEs},
}};

// The search goes on behind each replacement, so inserted text is not searched again: replacing "
// ," by "," takes only one of two spaces before a comma. The text searched for must not be empty,
// or the loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

}  // namespace

// Returns a name from kByLang whatever comes in: "de-AT" gives "de", while "pt_BR" is cut to "pt",
// which has no entry, and gives "en".
std::string mailLangCode(std::string_view lang) {
  // Lowering comes first because the names in the table are compared byte by byte. A separator at
  // the very start is not cut at; such a tag matches no entry and ends up as English, as does an
  // empty one.
  std::string code = utf8::lower(lang);
  if (const auto cut = code.find_first_of("-_"); cut != std::string::npos && cut > 0)
    code.resize(cut);
  for (const auto& [name, texts] : kByLang)
    if (code == name) return code;
  return "en";
}

// The reference points to a constant set, so the caller may keep it and must not expect a copy.
const MailTexts& mailTextsFor(std::string_view lang) {
  const std::string code = mailLangCode(lang);
  for (const auto& [name, texts] : kByLang)
    if (code == name) return *texts;
  // Not reached while "en" is in the table, since mailLangCode returns only names found there or
  // "en".
  return kEn;
}

// Fills %s and %[1]s with first and %[2]s with second. With "Login %s" and "Shop", the text "%[1]s
// on %[2]s" becomes "Login %s on Shop".
std::string fillText(std::string_view text, std::string_view first, std::string_view second) {
  // One pass, so an argument that itself holds a placeholder stays as it is.
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // Every %s takes the first argument, not the next one in turn, so a text with two different
    // values needs the numbered forms.
    if (text.substr(i).starts_with("%s")) {
      out += first;
      i += 2;
    } else if (text.substr(i).starts_with("%[1]s")) {
      out += first;
      i += 5;
    } else if (text.substr(i).starts_with("%[2]s")) {
      out += second;
      i += 5;
    } else {
      // Anything else is copied byte by byte, including a lone "%" or an unknown form such as
      // "%d". Multi-byte UTF-8 characters come through whole, because the placeholders are pure
      // ASCII and cannot match inside one.
      out += text[i++];
    }
  }
  return out;
}

std::string greeting(std::string_view hello, std::string_view name) {
  const std::string_view trimmed = utf8::trimSpace(name);
  std::string out = fillText(hello, trimmed);
  // An empty or blank name leaves a gap before the punctuation: "Hello %s," becomes "Hello ," and
  // then "Hello,", and "Hola %s:" ends as "Hola:". This is done only without a name, so that a
  // name which itself contains " ," or " :" is not altered.
  if (trimmed.empty()) {
    replaceAll(out, " ,", ",");
    replaceAll(out, " :", ":");
  }
  return out;
}

}  // namespace tvn
