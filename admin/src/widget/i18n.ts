// The widget's texts in its five languages.

export type Lang = "en" | "de" | "fr" | "it" | "es";
const LANGS: Lang[] = ["en", "de", "fr", "it", "es"];

// Taken anew for every dialog: the page may switch its language at run time.
export function pageLang(): Lang {
  const raw = (document.documentElement.getAttribute("lang") || "").toLowerCase().slice(0, 2);
  return (LANGS as string[]).includes(raw) ? (raw as Lang) : "en";
}

// Each key holds its text in the order of LANGS.
const TEXTS: Record<string, [string, string, string, string, string]> = {
  "button": ["Give feedback", "Feedback geben", "Donner un avis", "Lascia un feedback", "Enviar comentarios"],
  "selectHint": ["Drag a frame around the area you mean.", "Ziehen Sie einen Rahmen um den gemeinten Bereich.", "Tracez un cadre autour de la zone concernée.", "Trascina un riquadro attorno all'area che intendi.", "Arrastra un marco alrededor de la zona a la que te refieres."],
  "fullView": ["Whole view", "Ganze Ansicht", "Vue entière", "Vista intera", "Vista completa"],
  "noScreenshot": ["Without screenshot", "Ohne Bildschirmfoto", "Sans capture d'écran", "Senza screenshot", "Sin captura de pantalla"],
  "cancel": ["Cancel", "Abbrechen", "Annuler", "Annulla", "Cancelar"],
  "capturing": ["Taking screenshot …", "Bildschirmfoto wird erstellt …", "Capture d'écran en cours …", "Screenshot in corso …", "Tomando captura de pantalla …"],
  "captureFailed": ["The screenshot did not work – you can send your feedback without it.", "Das Bildschirmfoto hat nicht geklappt – Sie können Ihr Feedback ohne senden.", "La capture d'écran n'a pas fonctionné – vous pouvez envoyer votre avis sans elle.", "Lo screenshot non è riuscito – puoi inviare il feedback senza.", "La captura de pantalla no funcionó: puedes enviar tus comentarios sin ella."],
  "title": ["Give feedback", "Feedback geben", "Donner un avis", "Lascia un feedback", "Enviar comentarios"],
  "close": ["Close", "Schließen", "Fermer", "Chiudi", "Cerrar"],
  "preview": ["Screenshot", "Bildschirmfoto", "Capture d'écran", "Screenshot", "Captura de pantalla"],
  "retake": ["New screenshot", "Neues Bildschirmfoto", "Nouvelle capture", "Nuovo screenshot", "Nueva captura"],
  "removeShot": ["Remove", "Entfernen", "Retirer", "Rimuovi", "Quitar"],
  "shotHint": ["The screenshot shows the page as you see it – black out anything personal with “Mark” or send without a screenshot.", "Das Bildschirmfoto zeigt die Seite, wie Sie sie sehen – schwärzen Sie Persönliches mit „Markieren“ oder senden Sie ohne Bildschirmfoto.", "La capture montre la page telle que vous la voyez – masquez tout élément personnel avec « Annoter » ou envoyez sans capture.", "Lo screenshot mostra la pagina come la vedi – oscura i dati personali con “Segna” o invia senza screenshot.", "La captura muestra la página tal como la ves: tapa lo personal con «Marcar» o envía sin captura."],
  "name": ["Name", "Name", "Nom", "Nome", "Nombre"],
  "email": ["Email (optional)", "E-Mail (optional)", "E-mail (facultatif)", "E-mail (facoltativa)", "Correo electrónico (opcional)"],
  "kind": ["Kind", "Art", "Type", "Tipo", "Tipo"],
  "kind.bug": ["Bug", "Fehler", "Bug", "Bug", "Error"],
  "kind.idea": ["Idea", "Idee", "Idée", "Idea", "Idea"],
  "kind.question": ["Question", "Frage", "Question", "Domanda", "Pregunta"],
  "kind.praise": ["Praise", "Lob", "Compliment", "Elogio", "Elogio"],
  "comment": ["What do you mean?", "Was meinen Sie?", "Qu'aimeriez-vous nous dire ?", "Cosa intendi?", "¿Qué quieres decirnos?"],
  "commentPlaceholder": ["Describe what happened or what you would like …", "Beschreiben Sie, was passiert ist oder was Sie sich wünschen …", "Décrivez ce qui s'est passé ou ce que vous souhaitez …", "Descrivi cosa è successo o cosa desideri …", "Describe lo que pasó o lo que te gustaría …"],
  "required": ["Please fill in this field.", "Bitte füllen Sie dieses Feld aus.", "Veuillez remplir ce champ.", "Compila questo campo.", "Rellena este campo."],
  "emailInvalid": ["Please enter a valid email address.", "Bitte geben Sie eine gültige E-Mail-Adresse ein.", "Veuillez saisir une adresse e-mail valide.", "Inserisci un indirizzo e-mail valido.", "Introduce una dirección de correo válida."],
  "commentTooLong": ["At most {max} characters.", "Höchstens {max} Zeichen.", "{max} caractères au maximum.", "Al massimo {max} caratteri.", "Como máximo {max} caracteres."],
  "send": ["Send", "Senden", "Envoyer", "Invia", "Enviar"],
  "sending": ["Sending …", "Wird gesendet …", "Envoi …", "Invio …", "Enviando …"],
  "retry": ["Try again", "Erneut versuchen", "Réessayer", "Riprova", "Reintentar"],
  "errorGeneric": ["Sending did not work. Please try again.", "Das Senden hat nicht geklappt. Bitte versuchen Sie es erneut.", "L'envoi n'a pas fonctionné. Veuillez réessayer.", "L'invio non è riuscito. Riprova.", "El envío no funcionó. Inténtalo de nuevo."],
  "errorTooMany": ["Too many reports in a short time. Please try again in a few minutes.", "Zu viele Meldungen in kurzer Zeit. Bitte versuchen Sie es in ein paar Minuten erneut.", "Trop de signalements en peu de temps. Veuillez réessayer dans quelques minutes.", "Troppe segnalazioni in poco tempo. Riprova tra qualche minuto.", "Demasiados informes en poco tiempo. Inténtalo de nuevo en unos minutos."],
  "errorTooLarge": ["The screenshot is too large. Remove it or choose a smaller area.", "Das Bildschirmfoto ist zu groß. Entfernen Sie es oder wählen Sie einen kleineren Bereich.", "La capture est trop volumineuse. Retirez-la ou choisissez une zone plus petite.", "Lo screenshot è troppo grande. Rimuovilo o scegli un'area più piccola.", "La captura es demasiado grande. Quítala o elige una zona más pequeña."],
  "thanksTitle": ["Thank you!", "Vielen Dank!", "Merci !", "Grazie!", "¡Gracias!"],
  "thanksText": ["Your feedback has arrived.", "Ihr Feedback ist angekommen.", "Votre avis nous est parvenu.", "Il tuo feedback è arrivato.", "Tus comentarios han llegado."],
  "replayInclude": ["Include a recording of the last seconds", "Aufzeichnung der letzten Sekunden mitsenden", "Joindre un enregistrement des dernières secondes", "Includi una registrazione degli ultimi secondi", "Incluir una grabación de los últimos segundos"],
  "replayHint": ["Session replay of the page before you opened this form – inputs and marked areas are hidden. Untick to send without.", "Aufzeichnung der Seite, bevor Sie dieses Formular geöffnet haben – Eingaben und markierte Bereiche sind verborgen. Haken entfernen, um ohne zu senden.", "Enregistrement de la page avant l'ouverture de ce formulaire – les saisies et zones marquées sont masquées. Décochez pour envoyer sans.", "Registrazione della pagina prima dell'apertura di questo modulo – input e aree contrassegnate sono nascosti. Togli la spunta per inviare senza.", "Grabación de la página antes de abrir este formulario: las entradas y zonas marcadas están ocultas. Desmarca para enviar sin ella."],
  "privacy": ["Sent along: page address, browser, window size and – to help with debugging – recent console messages, errors, network addresses and clicks. Never your inputs or the contents of requests; password fields and marked areas are blacked out.", "Mitgesendet werden: Seitenadresse, Browser, Fenstergröße und – zur Fehlersuche – letzte Konsolenmeldungen, Fehler, Netzwerkadressen und Klicks. Nie Ihre Eingaben oder Inhalte von Anfragen; Passwortfelder und markierte Bereiche werden geschwärzt.", "Envoyés avec : adresse de la page, navigateur, taille de la fenêtre et – pour aider au débogage – messages récents de la console, erreurs, adresses réseau et clics. Jamais vos saisies ni le contenu des requêtes ; les champs de mot de passe et les zones marquées sont noircis.", "Inviati insieme: indirizzo della pagina, browser, dimensioni della finestra e – per aiutare il debug – messaggi recenti della console, errori, indirizzi di rete e clic. Mai i tuoi input o il contenuto delle richieste; i campi password e le aree contrassegnate vengono oscurati.", "Se envía: dirección de la página, navegador, tamaño de la ventana y, para ayudar a depurar, mensajes recientes de la consola, errores, direcciones de red y clics. Nunca tus entradas ni el contenido de las peticiones; los campos de contraseña y las zonas marcadas se tapan."],
  "taskNote": ["For test task “{title}”.", "Für die Testaufgabe „{title}“.", "Pour la tâche de test « {title} ».", "Per l'attività di test “{title}”.", "Para la tarea de prueba «{title}»."],
  "annotate.title": ["Mark the screenshot", "Bildschirmfoto markieren", "Annoter la capture", "Segna lo screenshot", "Marcar la captura"],
  "annotate.tools": ["Tools", "Werkzeuge", "Outils", "Strumenti", "Herramientas"],
  "annotate.rect": ["Frame", "Rahmen", "Cadre", "Riquadro", "Marco"],
  "annotate.arrow": ["Arrow", "Pfeil", "Flèche", "Freccia", "Flecha"],
  "annotate.text": ["Text", "Text", "Texte", "Testo", "Texto"],
  "annotate.blackout": ["Black out", "Schwärzen", "Noircir", "Oscura", "Tapar"],
  "annotate.color": ["Colour", "Farbe", "Couleur", "Colore", "Color"],
  "annotate.undo": ["Undo", "Rückgängig", "Annuler", "Annulla", "Deshacer"],
  "annotate.skip": ["Skip", "Überspringen", "Passer", "Salta", "Omitir"],
  "annotate.done": ["Done", "Fertig", "Terminé", "Fatto", "Listo"],
  "annotate.mark": ["Mark", "Markieren", "Annoter", "Segna", "Marcar"],
  "annotate.canvas": ["Screenshot – draw with the mouse or a finger; Enter inserts the current tool", "Bildschirmfoto – mit Maus oder Finger zeichnen; Enter fügt das aktuelle Werkzeug ein", "Capture – dessinez à la souris ou au doigt ; Entrée insère l'outil actuel", "Screenshot – disegna con il mouse o con un dito; Invio inserisce lo strumento attuale", "Captura: dibuja con el ratón o el dedo; Intro inserta la herramienta actual"],
  "annotate.textPlaceholder": ["Text …", "Text …", "Texte …", "Testo …", "Texto …"],
  "annotate.hint": ["Drag to draw. Keyboard: Enter inserts, arrow keys move, Shift + arrow keys resize, Ctrl+Z undoes. Black out covers permanently.", "Ziehen zum Zeichnen. Tastatur: Enter fügt ein, Pfeiltasten verschieben, Umschalt + Pfeiltasten ändern die Größe, Strg+Z macht rückgängig. Schwärzen deckt dauerhaft ab.", "Faites glisser pour dessiner. Clavier : Entrée insère, flèches déplacent, Maj + flèches redimensionnent, Ctrl+Z annule. Noircir couvre définitivement.", "Trascina per disegnare. Tastiera: Invio inserisce, frecce spostano, Maiusc + frecce ridimensionano, Ctrl+Z annulla. Oscura copre in modo permanente.", "Arrastra para dibujar. Teclado: Intro inserta, las flechas mueven, Mayús + flechas cambian el tamaño, Ctrl+Z deshace. Tapar cubre de forma permanente."],
};

export function t(key: string, lang: Lang = pageLang(), vars?: Record<string, string | number>): string {
  const row = TEXTS[key];
  let s = row ? row[LANGS.indexOf(lang)] || row[0] : key;
  if (vars) for (const [k, v] of Object.entries(vars)) s = s.split("{" + k + "}").join(String(v));
  return s;
}
