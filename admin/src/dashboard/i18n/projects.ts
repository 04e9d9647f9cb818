// Texts of the project pages used so far by shared services.
import type { Module } from "../lib/i18n.svelte";

const projects: Module = {
  en: { projects: { embed: { copyFailed: "Could not copy – please select and copy the text." } } },
  de: { projects: { embed: { copyFailed: "Kopieren nicht möglich – bitte markiere den Text und kopiere ihn selbst." } } },
  fr: { projects: { embed: { copyFailed: "Copie impossible – veuillez sélectionner le texte et le copier." } } },
  it: { projects: { embed: { copyFailed: "Impossibile copiare – seleziona il testo e copialo manualmente." } } },
  es: { projects: { embed: { copyFailed: "No se ha podido copiar – selecciona el texto y cópialo." } } },
};
export default projects;
