import { untrack } from "svelte";
import { route } from "./route.svelte";

// A list's search field. What is typed goes out 300 ms after the last key;
// the field also follows the address's q (links, the back button), and a
// search still waiting is dropped when the address moves on first.
// Made while a component initialises: its effects end with the component.
export class SearchField {
  text = $state(route.query.q ?? "");
  #send: (q: string) => void;
  #typing: ReturnType<typeof setTimeout> | undefined;

  constructor(send: (q: string) => void) {
    this.#send = send;
    $effect(() => {
      const q = route.query.q ?? "";
      untrack(() => {
        clearTimeout(this.#typing);
        if (this.text.trim() !== q) this.text = q;
      });
    });
    $effect(() => () => clearTimeout(this.#typing));
  }

  typed() {
    clearTimeout(this.#typing);
    this.#typing = setTimeout(() => this.#send(this.text.trim()), 300);
  }
}
