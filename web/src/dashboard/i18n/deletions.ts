// Texts of the deletion log in the settings.
import type { Module } from "../lib/i18n.svelte";

const deletions: Module = {
  en: {
    settings: {
      deletions: {
        intro: "Every deletion of reports is logged here – by hand, by retention or with a project. The newest 200 entries.",
        when: "When",
        project: "Project",
        count: "Reports",
        reason: "Reason",
        by: "By",
        none: "Nothing deleted yet.",
        reasons: {
          manual: "deleted by hand",
          retention: "retention expired",
          project: "project deleted",
          sourcemaps: "Source maps (retention or manual)",
        },
      },
    },
  },
  de: {
    settings: {
      deletions: {
        intro: "Jede Löschung von Meldungen wird hier protokolliert – von Hand, durch Aufbewahrungsfrist oder mit einem Projekt. Die neuesten 200 Einträge.",
        when: "Wann",
        project: "Projekt",
        count: "Meldungen",
        reason: "Grund",
        by: "Von",
        none: "Noch nichts gelöscht.",
        reasons: {
          manual: "von Hand gelöscht",
          retention: "Aufbewahrungsfrist abgelaufen",
          project: "Projekt gelöscht",
          sourcemaps: "Source Maps (Frist oder von Hand)",
        },
      },
    },
  },
  fr: {
    settings: {
      deletions: {
        intro: "Chaque suppression de signalements est consignée ici – à la main, par durée de conservation ou avec un projet. Les 200 entrées les plus récentes.",
        when: "Quand",
        project: "Projet",
        count: "Signalements",
        reason: "Raison",
        by: "Par",
        none: "Rien n’a encore été supprimé.",
        reasons: {
          manual: "supprimé à la main",
          retention: "conservation expirée",
          project: "projet supprimé",
          sourcemaps: "Source maps (conservation ou manuel)",
        },
      },
    },
  },
  it: {
    settings: {
      deletions: {
        intro: "Ogni eliminazione di segnalazioni è registrata qui – a mano, per conservazione scaduta o con un progetto. Le 200 voci più recenti.",
        when: "Quando",
        project: "Progetto",
        count: "Segnalazioni",
        reason: "Motivo",
        by: "Da",
        none: "Ancora nulla eliminato.",
        reasons: {
          manual: "eliminate a mano",
          retention: "conservazione scaduta",
          project: "progetto eliminato",
          sourcemaps: "Source map (conservazione o a mano)",
        },
      },
    },
  },
  es: {
    settings: {
      deletions: {
        intro: "Cada eliminación de informes queda registrada aquí – a mano, por retención o con un proyecto. Las 200 entradas más recientes.",
        when: "Cuándo",
        project: "Proyecto",
        count: "Informes",
        reason: "Motivo",
        by: "Por",
        none: "Aún no se ha eliminado nada.",
        reasons: {
          manual: "eliminado a mano",
          retention: "retención vencida",
          project: "proyecto eliminado",
          sourcemaps: "Source maps (retención o manual)",
        },
      },
    },
  },
};
export default deletions;
