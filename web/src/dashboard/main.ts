// First, so that its requests go out before the rest is evaluated.
import "./lib/start_requests";
import { mount } from "svelte";
import App from "./App.svelte";
import { addTranslations, setOfferedLocales, initLocale } from "./lib/i18n.svelte";
import { initTheme } from "./lib/theme.svelte";
import { startRouting } from "./lib/route.svelte";
import kit from "./i18n/kit";
import app from "./i18n/app";
import errors from "./i18n/errors";
import login from "./i18n/login";
import feedback from "./i18n/feedback";
import "./app.css";

addTranslations(kit, app, errors, login, feedback);
setOfferedLocales(["en", "de", "fr", "it", "es"]);
initLocale();
initTheme("tvn-theme");
startRouting();

const target = document.getElementById("app");
if (target) mount(App, { target });
