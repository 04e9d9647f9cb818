// Texts of the sign-in and first-account setup page.
import type { Module } from "../lib/i18n.svelte";

const login: Module = {
  en: {
    login: {
      welcome: "Welcome to Talvenor. Create the first account – all accounts are administrators.",
      username: "User name",
      password: "Password",
      repeatPassword: "Repeat password",
      minLength: "At least 8 characters.",
      setupToken: "Setup code",
      setupTokenHint:
        "Protects a fresh instance: the code is in the server log (“setup code: …”) or is the value of TVN_SETUP_TOKEN.",
      signIn: "Sign in",
      createAccount: "Create account",
      mismatch: "The passwords do not match.",
    },
  },
  de: {
    login: {
      welcome: "Willkommen bei Talvenor. Leg das erste Konto an – alle Konten sind Administratoren.",
      username: "Benutzername",
      password: "Passwort",
      repeatPassword: "Passwort wiederholen",
      minLength: "Mindestens 8 Zeichen.",
      setupToken: "Einrichtungscode",
      setupTokenHint:
        "Schützt eine frische Instanz: Der Code steht im Server-Log („setup code: …“) oder ist der Wert von TVN_SETUP_TOKEN.",
      signIn: "Anmelden",
      createAccount: "Konto anlegen",
      mismatch: "Die Passwörter stimmen nicht überein.",
    },
  },
  fr: {
    login: {
      welcome: "Bienvenue dans Talvenor. Créez le premier compte – tous les comptes sont administrateurs.",
      username: "Nom d’utilisateur",
      password: "Mot de passe",
      repeatPassword: "Répéter le mot de passe",
      minLength: "Au moins 8 caractères.",
      setupToken: "Code de configuration",
      setupTokenHint:
        "Protège une nouvelle instance : le code figure dans le journal du serveur (« setup code: … ») ou correspond à la valeur de TVN_SETUP_TOKEN.",
      signIn: "Se connecter",
      createAccount: "Créer le compte",
      mismatch: "Les mots de passe ne correspondent pas.",
    },
  },
  it: {
    login: {
      welcome: "Benvenuto in Talvenor. Crea il primo account – tutti gli account sono amministratori.",
      username: "Nome utente",
      password: "Password",
      repeatPassword: "Ripeti la password",
      minLength: "Almeno 8 caratteri.",
      setupToken: "Codice di configurazione",
      setupTokenHint:
        "Protegge una nuova istanza: il codice si trova nel log del server («setup code: …») oppure è il valore di TVN_SETUP_TOKEN.",
      signIn: "Accedi",
      createAccount: "Crea account",
      mismatch: "Le password non coincidono.",
    },
  },
  es: {
    login: {
      welcome: "Te damos la bienvenida a Talvenor. Crea la primera cuenta – todas las cuentas son administradoras.",
      username: "Nombre de usuario",
      password: "Contraseña",
      repeatPassword: "Repetir contraseña",
      minLength: "Al menos 8 caracteres.",
      setupToken: "Código de configuración",
      setupTokenHint:
        "Protege una instancia nueva: el código está en el registro del servidor («setup code: …») o es el valor de TVN_SETUP_TOKEN.",
      signIn: "Iniciar sesión",
      createAccount: "Crear cuenta",
      mismatch: "Las contraseñas no coinciden.",
    },
  },
};
export default login;
