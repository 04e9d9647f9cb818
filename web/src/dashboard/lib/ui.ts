// The shared services every page imports.
export { api, ApiError } from "./api";
export { t, errorText, formatTime, formatNumber, setLocale, language } from "./i18n.svelte";
export { toast, toastError } from "./notices.svelte";
export { askConfirm, askValue } from "./dialogs.svelte";
export { copyText } from "./clipboard";
export { refreshCounts } from "./counts.svelte";
export { readPref, writePref } from "./prefs";
export { route, routeHref, goTo, navigate } from "./route.svelte";
