// The recording player, loaded on demand as its own chunk: rrweb's replayer
// of the same release line as the widget's recorder.
import { Replayer } from "rrweb";
import "rrweb/dist/style.css";

export { Replayer };
