// Texts of the navigation frame.
import type { Module } from "../lib/i18n.svelte";

const app: Module = {
  en: {
    app: {
      nav: {
        feedback: "Feedback", tickets: "Tickets", errors: "Errors", releases: "Releases",
        tasks: "Test tasks", projects: "Projects", settings: "Settings", manual: "Manual",
      },
      signedInAs: "Signed in as",
      signOut: "Sign out",
      menu: { collapse: "Collapse menu", expand: "Expand menu" },
      badge: {
        newReports: "{{count}} new",
        ticketsOverdue: "{{count}} assigned to me, {{overdue}} overdue",
        tickets: "{{count}} assigned to me",
        errorsOpen: "{{count}} open error groups",
      },
      soon: "This area is not available in this version yet.",
      loadFailed: "This page could not be loaded. Reload the dashboard and try again.",
    },
  },
  de: {
    app: {
      nav: {
        feedback: "Feedback", tickets: "Tickets", errors: "Fehler", releases: "Releases",
        tasks: "Testaufgaben", projects: "Projekte", settings: "Einstellungen", manual: "Handbuch",
      },
      signedInAs: "Angemeldet als",
      signOut: "Abmelden",
      menu: { collapse: "Menü einklappen", expand: "Menü ausklappen" },
      badge: {
        newReports: "{{count}} neu",
        ticketsOverdue: "{{count}} mir zugewiesen, {{overdue}} überfällig",
        tickets: "{{count}} mir zugewiesen",
        errorsOpen: "{{count}} offene Fehlergruppen",
      },
      soon: "Dieser Bereich ist in dieser Version noch nicht verfügbar.",
      loadFailed: "Diese Seite konnte nicht geladen werden. Lade das Dashboard neu und versuch es noch einmal.",
    },
  },
  fr: {
    app: {
      nav: {
        feedback: "Retours", tickets: "Tickets", errors: "Erreurs", releases: "Versions",
        tasks: "Tâches de test", projects: "Projets", settings: "Paramètres", manual: "Manuel",
      },
      signedInAs: "Connecté en tant que",
      signOut: "Se déconnecter",
      menu: { collapse: "Réduire le menu", expand: "Développer le menu" },
      badge: {
        newReports: "{{count}} nouveaux",
        ticketsOverdue: "{{count}} qui me sont attribués, {{overdue}} en retard",
        tickets: "{{count}} qui me sont attribués",
        errorsOpen: "{{count}} groupes d’erreurs ouverts",
      },
      soon: "Cette section n’est pas encore disponible dans cette version.",
      loadFailed: "Cette page n’a pas pu être chargée. Rechargez le tableau de bord et réessayez.",
    },
  },
  it: {
    app: {
      nav: {
        feedback: "Feedback", tickets: "Ticket", errors: "Errori", releases: "Release",
        tasks: "Attività di test", projects: "Progetti", settings: "Impostazioni", manual: "Manuale",
      },
      signedInAs: "Accesso come",
      signOut: "Esci",
      menu: { collapse: "Comprimi menu", expand: "Espandi menu" },
      badge: {
        newReports: "{{count}} nuovi",
        ticketsOverdue: "{{count}} assegnati a me, {{overdue}} scaduti",
        tickets: "{{count}} assegnati a me",
        errorsOpen: "{{count}} gruppi di errori aperti",
      },
      soon: "Questa sezione non è ancora disponibile in questa versione.",
      loadFailed: "Impossibile caricare questa pagina. Ricarica la dashboard e riprova.",
    },
  },
  es: {
    app: {
      nav: {
        feedback: "Comentarios", tickets: "Tickets", errors: "Errores", releases: "Versiones",
        tasks: "Tareas de prueba", projects: "Proyectos", settings: "Ajustes", manual: "Manual",
      },
      signedInAs: "Sesión iniciada como",
      signOut: "Cerrar sesión",
      menu: { collapse: "Contraer menú", expand: "Expandir menú" },
      badge: {
        newReports: "{{count}} nuevos",
        ticketsOverdue: "{{count}} asignados a mí, {{overdue}} vencidos",
        tickets: "{{count}} asignados a mí",
        errorsOpen: "{{count}} grupos de errores abiertos",
      },
      soon: "Esta sección aún no está disponible en esta versión.",
      loadFailed: "No se pudo cargar esta página. Recarga el panel e inténtalo de nuevo.",
    },
  },
};
export default app;
