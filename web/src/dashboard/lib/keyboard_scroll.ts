// A box whose content scrolls sideways (code, commands) takes the keyboard
// focus as a named region, so the arrow keys can scroll it; while its content
// fits it stays out of the tab order.
export function keyboardScroll(node: HTMLElement, label: string) {
  let name = label;
  const check = () => {
    if (node.scrollWidth > node.clientWidth) {
      node.tabIndex = 0;
      node.setAttribute("role", "region");
      node.setAttribute("aria-label", name);
    } else {
      for (const a of ["tabindex", "role", "aria-label"]) node.removeAttribute(a);
    }
  };
  const resized = new ResizeObserver(check);
  resized.observe(node);
  const changed = new MutationObserver(check);
  changed.observe(node, { childList: true, characterData: true, subtree: true });
  check();
  return {
    update(next: string) {
      name = next;
      check();
    },
    destroy() {
      resized.disconnect();
      changed.disconnect();
    },
  };
}
