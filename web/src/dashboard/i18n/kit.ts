// Texts of the UI kit: shared buttons, dialogs, theme and language controls.
import type { Module } from "../lib/i18n.svelte";

const kit: Module = {
  en: {
    common: {
      ok: "OK", cancel: "Cancel", close: "Close", save: "Save", create: "Create", delete: "Delete",
      copy: "Copy", copied: "Copied", name: "Name", loading: "Loading …",
    },
    dialog: { enterValue: "Please enter a value." },
    theme: { label: "Appearance", light: "Light", dark: "Dark", system: "System" },
    language: { label: "Language", auto: "Browser language" },
    color: { pick: "Pick your own color", hex: "Color as hex value" },
  },
  de: {
    common: {
      ok: "OK", cancel: "Abbrechen", close: "Schließen", save: "Speichern", create: "Anlegen", delete: "Löschen",
      copy: "Kopieren", copied: "Kopiert", name: "Name", loading: "Wird geladen …",
    },
    dialog: { enterValue: "Bitte gib einen Wert ein." },
    theme: { label: "Darstellung", light: "Hell", dark: "Dunkel", system: "System" },
    language: { label: "Sprache", auto: "Browsersprache" },
    color: { pick: "Eigene Farbe wählen", hex: "Farbe als Hex-Wert" },
  },
  fr: {
    common: {
      ok: "OK", cancel: "Annuler", close: "Fermer", save: "Enregistrer", create: "Créer", delete: "Supprimer",
      copy: "Copier", copied: "Copié", name: "Nom", loading: "Chargement …",
    },
    dialog: { enterValue: "Veuillez saisir une valeur." },
    theme: { label: "Apparence", light: "Clair", dark: "Sombre", system: "Système" },
    language: { label: "Langue", auto: "Langue du navigateur" },
    color: { pick: "Choisir votre propre couleur", hex: "Couleur en valeur hexadécimale" },
  },
  it: {
    common: {
      ok: "OK", cancel: "Annulla", close: "Chiudi", save: "Salva", create: "Crea", delete: "Elimina",
      copy: "Copia", copied: "Copiato", name: "Nome", loading: "Caricamento …",
    },
    dialog: { enterValue: "Inserisci un valore." },
    theme: { label: "Aspetto", light: "Chiaro", dark: "Scuro", system: "Sistema" },
    language: { label: "Lingua", auto: "Lingua del browser" },
    color: { pick: "Scegli un colore personalizzato", hex: "Colore come valore esadecimale" },
  },
  es: {
    common: {
      ok: "Aceptar", cancel: "Cancelar", close: "Cerrar", save: "Guardar", create: "Crear", delete: "Eliminar",
      copy: "Copiar", copied: "Copiado", name: "Nombre", loading: "Cargando …",
    },
    dialog: { enterValue: "Introduce un valor." },
    theme: { label: "Apariencia", light: "Claro", dark: "Oscuro", system: "Sistema" },
    language: { label: "Idioma", auto: "Idioma del navegador" },
    color: { pick: "Elegir tu propio color", hex: "Color como valor hexadecimal" },
  },
};
export default kit;
