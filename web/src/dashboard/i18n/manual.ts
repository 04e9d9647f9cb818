// Texts of the manual page and of the assistant set-up in the API-token settings.
import type { Module } from "../lib/i18n.svelte";

const manual: Module = {
  en: {
    manual: { chapters: "Chapters", contents: "Contents of this chapter" },
    settings: {
      mcp: {
        title: "MCP for AI assistants",
        intro:
          "Talvenor provides its reports, tickets and errors as an MCP server. Your AI assistant (Claude Code, Claude Desktop or any MCP client) then reads a report itself, finds the cause in your code and updates the ticket. Sign-in uses an API token from the list above.",
        url: "Server address",
        placeholder: "Replace <TOKEN> with a token from above – right after creating a token it is filled in here.",
        claudeCode: "Claude Code (terminal)",
        claudeCodeHint: "Run once in the project folder; add --scope user to use it in all projects.",
        historyHint:
          "The command line carries the token, so your shell keeps it in its history. Start the line with a space if your shell leaves such lines out, or delete the entry afterwards.",
        json: "Project file .mcp.json and other clients (Streamable HTTP)",
        jsonHint:
          "Clients that support remote MCP servers with headers, e.g. Cursor or a .mcp.json in the repository – never commit the token, use an environment variable instead.",
        desktop: "Claude Desktop (configuration file, via mcp-remote)",
        desktopHint: "Settings → Developer → Edit config; needs Node.js. Restart Claude Desktop afterwards.",
        rights:
          "Read-only tokens see only reading tools (reports, screenshots, tickets, errors, releases, test tasks). Read-and-write tokens can also create, move and comment tickets, add internal notes and set statuses – never reply to testers, send emails or delete.",
        privacy:
          "Privacy: whoever has a token gives their assistant access to comments, screenshots and context data of all projects. Session recordings, tester email addresses and identify IDs are never delivered via MCP.",
        manual: "Manual: MCP",
      },
    },
  },
  de: {
    manual: { chapters: "Kapitel", contents: "Inhalt dieses Kapitels" },
    settings: {
      mcp: {
        title: "MCP für KI-Assistenten",
        intro:
          "Talvenor stellt seine Meldungen, Tickets und Fehler als MCP-Server bereit. Dein KI-Assistent (Claude Code, Claude Desktop oder ein anderer MCP-Client) liest dann selbst eine Meldung, findet die Ursache in deinem Code und aktualisiert das Ticket. Die Anmeldung erfolgt mit einem API-Token aus der Liste oben.",
        url: "Serveradresse",
        placeholder:
          "Ersetze <TOKEN> durch ein Token von oben – direkt nach dem Anlegen eines Tokens wird es hier eingesetzt.",
        claudeCode: "Claude Code (Terminal)",
        claudeCodeHint: "Einmal im Projektordner ausführen; mit --scope user gilt es in allen Projekten.",
        historyHint:
          "Die Befehlszeile enthält das Token, daher bewahrt deine Shell es in ihrer Historie auf. Beginne die Zeile mit einem Leerzeichen, wenn deine Shell solche Zeilen auslässt, oder lösche den Eintrag danach.",
        json: "Projektdatei .mcp.json und andere Clients (Streamable HTTP)",
        jsonHint:
          "Clients, die entfernte MCP-Server mit Headern unterstützen, z. B. Cursor oder eine .mcp.json im Repository – das Token nie committen, stattdessen eine Umgebungsvariable verwenden.",
        desktop: "Claude Desktop (Konfigurationsdatei, über mcp-remote)",
        desktopHint:
          "Einstellungen → Entwickler → Konfiguration bearbeiten; braucht Node.js. Danach Claude Desktop neu starten.",
        rights:
          "Lese-Tokens sehen nur Lesewerkzeuge (Meldungen, Screenshots, Tickets, Fehler, Releases, Testaufträge). Tokens zum Lesen und Schreiben können außerdem Tickets anlegen, verschieben und kommentieren, interne Notizen ergänzen und Status setzen – aber nie Testern antworten, E-Mails senden oder löschen.",
        privacy:
          "Datenschutz: Wer ein Token hat, gibt seinem Assistenten Zugriff auf Kommentare, Screenshots und Kontextdaten aller Projekte. Sitzungsaufzeichnungen, E-Mail-Adressen von Testern und Identify-IDs werden nie über MCP herausgegeben.",
        manual: "Handbuch: MCP",
      },
    },
  },
  fr: {
    manual: { chapters: "Chapitres", contents: "Contenu de ce chapitre" },
    settings: {
      mcp: {
        title: "MCP pour assistants IA",
        intro:
          "Talvenor met ses signalements, tickets et erreurs à disposition sous forme de serveur MCP. Votre assistant IA (Claude Code, Claude Desktop ou tout client MCP) lit alors lui-même un signalement, trouve la cause dans votre code et met le ticket à jour. La connexion se fait avec un jeton d’API de la liste ci-dessus.",
        url: "Adresse du serveur",
        placeholder:
          "Remplacez <TOKEN> par un jeton de la liste ci-dessus – juste après la création d’un jeton, il est inséré ici.",
        claudeCode: "Claude Code (terminal)",
        claudeCodeHint: "À exécuter une fois dans le dossier du projet ; ajoutez --scope user pour l’utiliser dans tous les projets.",
        historyHint:
          "La ligne de commande contient le jeton : votre shell le conserve donc dans son historique. Commencez la ligne par une espace si votre shell ignore de telles lignes, ou supprimez l’entrée ensuite.",
        json: "Fichier de projet .mcp.json et autres clients (Streamable HTTP)",
        jsonHint:
          "Clients qui prennent en charge les serveurs MCP distants avec en-têtes, p. ex. Cursor ou un .mcp.json dans le dépôt – ne commitez jamais le jeton, utilisez plutôt une variable d’environnement.",
        desktop: "Claude Desktop (fichier de configuration, via mcp-remote)",
        desktopHint:
          "Réglages → Développeur → Modifier la configuration ; nécessite Node.js. Redémarrez ensuite Claude Desktop.",
        rights:
          "Les jetons en lecture seule ne voient que les outils de lecture (signalements, captures, tickets, erreurs, versions, missions de test). Les jetons en lecture et écriture peuvent aussi créer, déplacer et commenter des tickets, ajouter des notes internes et changer des statuts – jamais répondre aux testeurs, envoyer des e-mails ni supprimer.",
        privacy:
          "Confidentialité : qui détient un jeton donne à son assistant l’accès aux commentaires, captures et données de contexte de tous les projets. Les enregistrements de session, les adresses e-mail des testeurs et les identifiants identify ne sont jamais transmis via MCP.",
        manual: "Manuel : MCP",
      },
    },
  },
  it: {
    manual: { chapters: "Capitoli", contents: "Contenuto di questo capitolo" },
    settings: {
      mcp: {
        title: "MCP per assistenti IA",
        intro:
          "Talvenor mette a disposizione segnalazioni, ticket ed errori come server MCP. Il tuo assistente IA (Claude Code, Claude Desktop o qualsiasi client MCP) legge così da solo una segnalazione, trova la causa nel tuo codice e aggiorna il ticket. L’accesso avviene con un token API dell’elenco qui sopra.",
        url: "Indirizzo del server",
        placeholder:
          "Sostituisci <TOKEN> con un token dell’elenco qui sopra – subito dopo la creazione di un token viene inserito qui.",
        claudeCode: "Claude Code (terminale)",
        claudeCodeHint: "Da eseguire una volta nella cartella del progetto; aggiungi --scope user per usarlo in tutti i progetti.",
        historyHint:
          "La riga di comando contiene il token, quindi la shell lo conserva nella sua cronologia. Inizia la riga con uno spazio se la tua shell tralascia tali righe, oppure elimina la voce dopo.",
        json: "File di progetto .mcp.json e altri client (Streamable HTTP)",
        jsonHint:
          "Client che supportano server MCP remoti con intestazioni, p. es. Cursor o un .mcp.json nel repository – non fare mai commit del token, usa invece una variabile d’ambiente.",
        desktop: "Claude Desktop (file di configurazione, tramite mcp-remote)",
        desktopHint:
          "Impostazioni → Sviluppatore → Modifica configurazione; richiede Node.js. Poi riavvia Claude Desktop.",
        rights:
          "I token di sola lettura vedono solo gli strumenti di lettura (segnalazioni, screenshot, ticket, errori, rilasci, incarichi di test). I token di lettura e scrittura possono anche creare, spostare e commentare ticket, aggiungere note interne e impostare stati – mai rispondere ai tester, inviare e-mail o eliminare.",
        privacy:
          "Privacy: chi possiede un token dà al proprio assistente accesso a commenti, screenshot e dati di contesto di tutti i progetti. Registrazioni delle sessioni, indirizzi e-mail dei tester e ID di identify non vengono mai forniti tramite MCP.",
        manual: "Manuale: MCP",
      },
    },
  },
  es: {
    manual: { chapters: "Capítulos", contents: "Contenido de este capítulo" },
    settings: {
      mcp: {
        title: "MCP para asistentes de IA",
        intro:
          "Talvenor ofrece sus reportes, tickets y errores como servidor MCP. Tu asistente de IA (Claude Code, Claude Desktop o cualquier cliente MCP) lee entonces un reporte por sí mismo, encuentra la causa en tu código y actualiza el ticket. El acceso usa un token de API de la lista de arriba.",
        url: "Dirección del servidor",
        placeholder:
          "Sustituye <TOKEN> por un token de la lista de arriba – justo después de crear un token se inserta aquí.",
        claudeCode: "Claude Code (terminal)",
        claudeCodeHint: "Ejecútalo una vez en la carpeta del proyecto; añade --scope user para usarlo en todos los proyectos.",
        historyHint:
          "La línea de comandos contiene el token, así que tu shell lo guarda en su historial. Empieza la línea con un espacio si tu shell omite esas líneas, o borra la entrada después.",
        json: "Archivo de proyecto .mcp.json y otros clientes (Streamable HTTP)",
        jsonHint:
          "Clientes que admiten servidores MCP remotos con cabeceras, p. ej. Cursor o un .mcp.json en el repositorio – nunca hagas commit del token, usa una variable de entorno.",
        desktop: "Claude Desktop (archivo de configuración, mediante mcp-remote)",
        desktopHint:
          "Configuración → Desarrollador → Editar configuración; requiere Node.js. Después reinicia Claude Desktop.",
        rights:
          "Los tokens de solo lectura ven únicamente herramientas de lectura (reportes, capturas, tickets, errores, versiones, tareas de prueba). Los tokens de lectura y escritura también pueden crear, mover y comentar tickets, añadir notas internas y cambiar estados – nunca responder a testers, enviar correos ni eliminar.",
        privacy:
          "Privacidad: quien tiene un token da a su asistente acceso a comentarios, capturas y datos de contexto de todos los proyectos. Las grabaciones de sesión, las direcciones de correo de los testers y los ID de identify nunca se entregan por MCP.",
        manual: "Manual: MCP",
      },
    },
  },
};

export default manual;
