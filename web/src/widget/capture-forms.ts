// A control shows its current state, which lives in the element's properties:
// a choice made, a box ticked or a text typed since the page was loaded, or
// set by a script, is not in the markup. The picture is drawn from the
// clone's markup, so that state is written into the clone's attributes. (The
// renderer itself copies an input's value.)

function mark(clone: Element, name: string, on: boolean): void {
  if (on) clone.setAttribute(name, "");
  else clone.removeAttribute(name);
}

// pairs: each page element with its clone.
export function carryFormState(pairs: Map<Element, HTMLElement>): void {
  for (const [orig, clone] of pairs) {
    if (orig.localName === "option") mark(clone, "selected", (orig as HTMLOptionElement).selected);
    else if (orig.localName === "textarea") clone.textContent = (orig as HTMLTextAreaElement).value;
    else if (orig.localName === "input") {
      const input = orig as HTMLInputElement;
      if (input.type === "checkbox" || input.type === "radio") mark(clone, "checked", input.checked);
    }
  }
}
