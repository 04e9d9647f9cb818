// A slot that is given no nodes shows its own content, and a slot given on
// into another component's slot shows what it was given. The renderer takes a
// slot's nodes from assignedNodes() as they come, which holds neither: a
// card's text passed through a frame component of its own was left out. For
// the time the page is cloned, each such slot hands its nodes flattened.

const sameNodes = (a: Node[], b: Node[]) => a.length === b.length && a.every((n, i) => n === b[i]);

// Returns what puts the slots back as they were.
export function flattenSlots(slots: HTMLSlotElement[]): () => void {
  const changed: HTMLSlotElement[] = [];
  for (const s of slots) {
    if (Object.prototype.hasOwnProperty.call(s, "assignedNodes")) continue;
    const flat = s.assignedNodes({ flatten: true });
    if (sameNodes(s.assignedNodes(), flat)) continue;
    const own = HTMLSlotElement.prototype.assignedNodes;
    Object.defineProperty(s, "assignedNodes", { configurable: true, value: (o?: AssignedNodesOptions) => own.call(s, o ?? { flatten: true }) });
    changed.push(s);
  }
  return () => {
    for (const s of changed) delete (s as { assignedNodes?: unknown }).assignedNodes;
  };
}
