// The on-demand script screenshot.js: the page renderer and the markings
// editor, which a visitor needs only once they start a report.

import { captureArea } from "./capture";
import { openEditor } from "./editor";
import type { ScreenshotAPI } from "./load";

const api: ScreenshotAPI = { captureArea, openEditor };
(window as unknown as { __tvnScreenshot?: ScreenshotAPI }).__tvnScreenshot = api;
